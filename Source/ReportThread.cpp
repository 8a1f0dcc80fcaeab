#include "ReportThread.h"

#include <exception>
#include <utility>

#include "Diagnostics.h"

namespace orvix {
namespace tesral {
namespace impl {

namespace {

thread_local bool t_reporting = false;

}  // namespace

ReportThread::ReportThread(Deliver deliver) : m_shared(std::make_shared<Shared>()) {
    m_shared->deliver = std::move(deliver);
}

ReportThread::~ReportThread() {
    Stop();
}

bool ReportThread::OnReportThread() {
    return t_reporting;
}

void ReportThread::Post(std::string report) {
    std::lock_guard<std::mutex> threadLock(m_threadMutex);
    {
        std::lock_guard<std::mutex> lock(m_shared->mutex);
        if (m_shared->stopped) return;
        m_shared->waiting.push_back(std::move(report));
        if (m_shared->running) return;  // the running thread takes it
        m_shared->running = true;
    }
    // The previous thread has said it ends (running false) and touches nothing more; joining it
    // waits only for its exit. On that thread itself running is true, so this is never reached.
    if (m_thread.joinable()) m_thread.join();
    try {
        m_thread = std::thread(&ReportThread::Run, m_shared);
    } catch (const std::exception& error) {
        // No thread: the report is not lost, it goes with the next one that can start.
        std::lock_guard<std::mutex> lock(m_shared->mutex);
        m_shared->running = false;
        Diagnostics::Warning(std::string("cannot start the report thread: ") + error.what());
    }
}

void ReportThread::Run(const std::shared_ptr<Shared>& shared) {
    t_reporting = true;
    for (;;) {
        std::string report;
        {
            std::lock_guard<std::mutex> lock(shared->mutex);
            if (shared->waiting.empty()) {
                shared->running = false;
                return;
            }
            report = std::move(shared->waiting.front());
            shared->waiting.pop_front();
        }
        try {
            shared->deliver(report);
        } catch (...) {
            Diagnostics::Warning("a report could not be delivered");
        }
    }
}

void ReportThread::Stop() {
    for (;;) {
        std::thread thread;
        {
            std::lock_guard<std::mutex> threadLock(m_threadMutex);
            std::lock_guard<std::mutex> lock(m_shared->mutex);
            if (m_shared->stopped) return;
            if (m_thread.get_id() == std::this_thread::get_id()) {
                // Called from a delivery: nothing more is taken, and the thread cannot wait for
                // itself; it ends on its own once the delivery returns.
                m_shared->stopped = true;
                m_shared->waiting.clear();
                m_thread.detach();
                return;
            }
            if (!m_thread.joinable()) {
                m_shared->stopped = true;
                m_shared->waiting.clear();
                return;
            }
            thread = std::move(m_thread);
        }
        // What was posted so far is still delivered; a post made meanwhile starts a thread that
        // the next round waits for.
        thread.join();
    }
}

}  // namespace impl
}  // namespace tesral
}  // namespace orvix
