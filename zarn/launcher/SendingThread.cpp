#include "SendingThread.h"

#include <sched.h>

#include <utility>

namespace zarn {
namespace launcher {

SendingThread::SendingThread(Round round, Due due, std::chrono::microseconds spin)
    : m_round(std::move(round)), m_due(std::move(due)), m_spin(spin) {
    m_thread = std::thread(&SendingThread::Run, this);
}

SendingThread::~SendingThread() {
    {
        std::lock_guard<std::mutex> lock(m_sleepMutex);
        m_stop.store(true);
    }
    m_wake.notify_one();
    m_thread.join();
}

void SendingThread::Poke() {
    m_pending.store(true);
    Wake();
}

void SendingThread::Hold() {
    m_held.store(true);
    Wake();
}

void SendingThread::Wake() {
    // Paired with Run's going to sleep: either this sees it asleep and wakes it, or it sees
    // the poke before it sleeps.
    if (m_sleeping.load()) {
        std::lock_guard<std::mutex> lock(m_sleepMutex);
        m_wake.notify_one();
    }
}

void SendingThread::Run() {
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(m_sleepMutex);
            m_sleeping.store(true);
            m_wake.wait(lock,
                        [this] { return m_stop.load() || m_pending.load() || m_held.load(); });
            if (m_stop.load()) {
                return;
            }
            m_sleeping.store(false);
        }
        auto lastWork = std::chrono::steady_clock::now();
        while (!m_stop.load()) {
            const bool poked = m_pending.exchange(false);
            if (poked || (m_held.load() && m_due())) {
                // A round takes all that waits, held frames too; those held from now on are
                // for a later one.
                m_held.store(false);
                while (m_round() && !m_stop.load()) {
                }
                lastWork = std::chrono::steady_clock::now();
                continue;
            }
            if (!m_held.load() && std::chrono::steady_clock::now() - lastWork >= m_spin) {
                break;
            }
            sched_yield();  // a thread that wants this core comes first
        }
    }
}

}  // namespace launcher
}  // namespace zarn
