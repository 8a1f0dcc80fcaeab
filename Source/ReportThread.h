// Delivers the reports that the library makes itself (a send the service library refused) away
// from the host's call that caused them, so that a host holding its own lock while it sends
// never meets its error listener inside Send. A thread runs only while reports wait: the first
// report starts it, and it ends once the queue is empty.
//
// Owned by the dispatcher. Post may be called from any thread, the report thread included;
// Stop from any thread but the report thread waits until the reports already posted have been
// delivered and the thread has ended.
#ifndef TESRAL_REPORT_THREAD_H
#define TESRAL_REPORT_THREAD_H

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace orvix {
namespace tesral {
namespace impl {

class ReportThread {
public:
    using Deliver = std::function<void(const std::string& report)>;

    explicit ReportThread(Deliver deliver);
    ~ReportThread();
    ReportThread(const ReportThread&) = delete;
    ReportThread& operator=(const ReportThread&) = delete;

    // Queues the report; it is delivered in posting order. After Stop it is dropped.
    void Post(std::string report);
    // Delivers what waits, then ends the thread; from the report thread itself it only stops
    // further posts (the thread ends on its own once the current delivery returns).
    void Stop();
    // True on a report thread, while it delivers.
    static bool OnReportThread();

private:
    // Shared with the thread, which may outlive a Stop called on it.
    struct Shared {
        Deliver deliver;
        std::mutex mutex;
        std::deque<std::string> waiting;
        bool running = false;
        bool stopped = false;
    };

    static void Run(const std::shared_ptr<Shared>& shared);

    std::shared_ptr<Shared> m_shared;
    std::thread m_thread;
    std::mutex m_threadMutex;  // guards m_thread, never held while delivering
};

}  // namespace impl
}  // namespace tesral
}  // namespace orvix

#endif  // TESRAL_REPORT_THREAD_H
