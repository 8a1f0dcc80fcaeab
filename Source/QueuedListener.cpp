#include <fcntl.h>
#include <unistd.h>

#include <TesralMessageLib.hpp>
#include <cerrno>
#include <deque>
#include <system_error>

namespace tesral {

// The queue and a pipe whose read end is the readable descriptor: one byte sits in the pipe
// exactly while the queue is not empty, written when the first message arrives and read when
// the last one leaves, both under the queue's mutex.
struct QueuedListener::State {
    ITesralMessageListener& target;
    std::size_t capacity;
    int readEnd = -1;
    int writeEnd = -1;
    mutable std::mutex mutex;
    std::deque<std::unique_ptr<TesralMessage>> waiting;
    uint64_t dropped = 0;
    bool destroyed = false;  // the listener went while a Dispatch of it was running

    State(ITesralMessageListener& t, std::size_t c) : target(t), capacity(c > 0 ? c : 1) {}
    ~State() {
        if (readEnd >= 0) ::close(readEnd);
        if (writeEnd >= 0) ::close(writeEnd);
    }

    void Signal() const {
        const char token = 1;
        while (::write(writeEnd, &token, 1) < 0 && errno == EINTR) {
        }
    }

    void Unsignal() const {
        char token;
        while (::read(readEnd, &token, 1) < 0 && errno == EINTR) {
        }
    }
};

namespace {

void MakePipe(int ends[2]) {
    if (::pipe(ends) != 0) throw std::system_error(errno, std::generic_category(), "pipe");
    for (int i = 0; i < 2; ++i) {
        ::fcntl(ends[i], F_SETFD, FD_CLOEXEC);
        ::fcntl(ends[i], F_SETFL, ::fcntl(ends[i], F_GETFL) | O_NONBLOCK);
    }
}

}  // namespace

QueuedListener::QueuedListener(ITesralMessageListener& target, std::size_t capacity)
    : m_state(new State(target, capacity)) {
    int ends[2];
    MakePipe(ends);
    m_state->readEnd = ends[0];
    m_state->writeEnd = ends[1];
}

QueuedListener::~QueuedListener() {
    // A Dispatch running on this thread (the target deleting this listener) holds the state
    // and stops once the target returns.
    std::lock_guard<std::mutex> lock(m_state->mutex);
    m_state->destroyed = true;
    m_state->waiting.clear();
}

void QueuedListener::HandleMessage(TesralMessage& message) {
    // Cloned before the lock: the copy may be large, and the queue's lock is short.
    std::unique_ptr<TesralMessage> copy(message.Clone());
    std::unique_ptr<TesralMessage> oldest;
    std::lock_guard<std::mutex> lock(m_state->mutex);
    if (m_state->waiting.size() >= m_state->capacity) {
        oldest = std::move(m_state->waiting.front());
        m_state->waiting.pop_front();
        ++m_state->dropped;
    }
    const bool wasEmpty = m_state->waiting.empty();
    m_state->waiting.push_back(std::move(copy));
    if (wasEmpty) m_state->Signal();
}

int QueuedListener::Fd() const {
    return m_state->readEnd;
}

std::size_t QueuedListener::Dispatch(std::size_t max) {
    // Kept by this call: the target may delete the listener from inside HandleMessage.
    const std::shared_ptr<State> state = m_state;
    std::size_t handed = 0;
    while (handed < max) {
        std::unique_ptr<TesralMessage> next;
        {
            std::lock_guard<std::mutex> lock(state->mutex);
            if (state->destroyed || state->waiting.empty()) break;
            next = std::move(state->waiting.front());
            state->waiting.pop_front();
            if (state->waiting.empty()) state->Unsignal();
        }
        state->target.HandleMessage(*next);
        ++handed;
    }
    return handed;
}

uint64_t QueuedListener::Dropped() const {
    std::lock_guard<std::mutex> lock(m_state->mutex);
    return m_state->dropped;
}

}  // namespace tesral
