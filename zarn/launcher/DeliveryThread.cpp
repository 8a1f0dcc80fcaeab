#include "DeliveryThread.h"

#include <poll.h>
#include <sched.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <system_error>

#include "DecimalText.h"

namespace zarn {
namespace launcher {

namespace {

// Traffic that came moments after the last of it usually goes on: looking for the next message
// for a moment spares the wake-up of a sleeping thread, which costs the sender more than the
// message itself (a round trip takes a third of the time, a sender reaches ten receivers four
// times as fast). Only a wait that ended within the spin leads to the next one, so sparse
// traffic costs nothing; a stream of more than a few thousand messages a second costs the
// receiver the core it reads on, which TESRAL_SPIN_US=0 gives back at the price of the wake-ups.
int Spin(std::vector<pollfd>& fds, std::chrono::steady_clock::time_point until) {
    for (;;) {
        const int ready = poll(fds.data(), fds.size(), 0);
        if (ready != 0 || std::chrono::steady_clock::now() >= until) return ready;
        sched_yield();  // a thread that wants this core comes first
    }
}

}  // namespace

const std::chrono::microseconds DeliveryThread::SPIN(200);

std::chrono::microseconds DeliveryThread::SpinFromEnvironment() {
    unsigned long long value = 0;
    if (!DecimalText::Read(std::getenv("TESRAL_SPIN_US"), value) || value > 10000) return SPIN;
    return std::chrono::microseconds(static_cast<std::chrono::microseconds::rep>(value));
}

DeliveryThread::DeliveryThread(DeliverySource& source) : m_shared(std::make_shared<Shared>()) {
    m_shared->eventFd.Reset(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!m_shared->eventFd) {
        throw std::system_error(errno, std::generic_category(), "eventfd");
    }
    m_thread = std::thread(&DeliveryThread::Run, m_shared, &source, SpinFromEnvironment());
}

DeliveryThread::~DeliveryThread() {
    if (m_thread.joinable()) {
        RequestStop();
        if (IsCurrentThread()) {
            m_thread.detach();
        } else {
            m_thread.join();
        }
    }
}

void DeliveryThread::Wake() noexcept {
    uint64_t one = 1;
    // A full counter still wakes the thread, so a failed write loses nothing.
    ssize_t written = write(m_shared->eventFd.Get(), &one, sizeof one);
    (void)written;
}

void DeliveryThread::RequestStop() noexcept {
    m_shared->stop.store(true);
    Wake();
}

bool DeliveryThread::IsCurrentThread() const {
    return m_thread.get_id() == std::this_thread::get_id();
}

void DeliveryThread::Join() {
    if (m_thread.joinable()) {
        m_thread.join();
    }
}

void DeliveryThread::Run(const std::shared_ptr<Shared>& shared, DeliverySource* source,
                         std::chrono::microseconds spin) {
    std::vector<PendingEvent> batch;
    std::vector<pollfd> fds;
    DeliverySource::PollPlan plan;
    std::chrono::steady_clock::duration lastWait = spin;
    for (;;) {
        plan.fd = -1;
        plan.events = 0;
        plan.timeoutMs = -1;
        plan.again = false;
        plan.busPauseMs = 0;
        bool alive = source->Pump(shared->stop, batch, plan);
        for (PendingEvent& event : batch) {
            if (shared->stop.load()) {
                break;
            }
            event.Deliver();
        }
        batch.clear();  // frees whatever was not delivered
        if (!alive || shared->stop.load()) {
            return;
        }
        plan.polled = false;
        if (plan.again) {
            continue;
        }
        fds.clear();
        fds.push_back(pollfd{plan.fd, plan.events, 0});
        fds.push_back(pollfd{shared->eventFd.Get(), POLLIN, 0});
        fds.insert(fds.end(), plan.more.begin(), plan.more.end());
        int timeoutMs = plan.timeoutMs;
        if (plan.busPauseMs > 0) {
            fds[0].fd = -1;  // poll skips it
            if (timeoutMs < 0 || timeoutMs > plan.busPauseMs) {
                timeoutMs = plan.busPauseMs;
            }
        }
        const auto waitStart = std::chrono::steady_clock::now();
        int ready = lastWait < spin && timeoutMs != 0 ? Spin(fds, waitStart + spin) : 0;
        if (ready == 0) ready = poll(fds.data(), fds.size(), timeoutMs);
        lastWait = ready > 0 ? std::chrono::steady_clock::now() - waitStart : spin;
        if (ready < 0 && errno != EINTR) {
            // Only a shortage of memory gets here; wait a little rather than spin.
            poll(nullptr, 0, 10);
            continue;
        }
        if (ready < 0) {
            continue;  // interrupted: the next Pump reads everything
        }
        plan.polled = true;
        plan.revents = fds[0].revents;
        plan.woken = ready == 0 || (fds[1].revents & POLLIN) != 0;
        for (size_t i = 0; i < plan.more.size(); ++i) {
            plan.more[i].revents = fds[i + 2].revents;
        }
        if ((fds[1].revents & POLLIN) != 0) {
            uint64_t count;
            ssize_t got = read(shared->eventFd.Get(), &count, sizeof count);
            (void)got;
        }
    }
}

}  // namespace launcher
}  // namespace zarn
