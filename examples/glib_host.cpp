// An example host on a GLib main loop: every message and error reaches it on the loop's own
// thread through a QueuedListener, whose descriptor the loop watches with g_unix_fd_add. It
// asks the bus whether it is running itself and prints the answer when the loop delivers it;
// an error (for instance a bus that cannot be reached) is printed the same way.
//
// Exit status: 0 when the answer came on the loop's thread, 2 when an error came instead,
// 1 when nothing came within 10 s or no dispatcher could be made.
#include <glib-unix.h>
#include <glib.h>

#include <TesralMessageLib.hpp>
#include <cstdio>
#include <string>
#include <thread>

namespace {

// Runs on the main loop's thread only: Dispatch calls it there.
class LoopHost : public tesral::ITesralMessageListener {
public:
    explicit LoopHost(GMainLoop* loop) : m_loop(loop), m_loopThread(std::this_thread::get_id()) {}

    void HandleMessage(tesral::TesralMessage& message) override {
        const char* where =
            std::this_thread::get_id() == m_loopThread ? "on the main loop" : "off the main loop";
        if (auto* error = dynamic_cast<tesral::ErrorMessage*>(&message)) {
            std::printf("error %s: %s\n", where,
                        tesral::Text(*error, &tesral::ErrorMessage::GetErrorSize,
                                     &tesral::ErrorMessage::GetError)
                            .c_str());
            Finish(2);
        } else if (auto* running = dynamic_cast<tesral::IsAppRunningMessage*>(&message)) {
            std::printf("answer %s: is glib-host running? %s\n", where,
                        running->GetResult() ? "yes" : "no");
            Finish(std::this_thread::get_id() == m_loopThread ? 0 : 1);
        }
    }

    void Finish(int code) {
        std::fflush(stdout);
        m_code = code;
        g_main_loop_quit(m_loop);
    }

    int Code() const { return m_code; }

private:
    GMainLoop* m_loop;
    std::thread::id m_loopThread;
    int m_code = 1;
};

gboolean OnQueueReadable(gint, GIOCondition, gpointer queue) {
    static_cast<tesral::QueuedListener*>(queue)->Dispatch();
    return G_SOURCE_CONTINUE;
}

gboolean OnTimeout(gpointer host) {
    std::printf("no answer within 10 s\n");
    static_cast<LoopHost*>(host)->Finish(1);
    return G_SOURCE_REMOVE;
}

}  // namespace

int main() {
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    LoopHost host(loop);
    tesral::QueuedListener queue(host);
    // The fd is watched before the dispatcher exists, so that nothing it delivers waits unseen.
    g_unix_fd_add(queue.Fd(), G_IO_IN, &OnQueueReadable, &queue);
    g_timeout_add_seconds(10, &OnTimeout, &host);
    try {
        // Both handlers only queue: they run on the delivery thread.
        tesral::Dispatcher dispatcher(
            "GLIB", [&](tesral::TesralMessage& message) { queue.HandleMessage(message); },
            [&](tesral::ErrorMessage& error) { queue.HandleMessage(error); });
        // The answer is a message of the question's type and reaches onMessage, hence the loop.
        dispatcher.Raw().IsAppRunning("glib-host");
        g_main_loop_run(loop);
        // The dispatcher goes first: after that nothing is queued any more.
    } catch (const tesral::Error& error) {
        std::printf("%s\n", error.what());
        g_main_loop_unref(loop);
        return 1;
    }
    g_main_loop_unref(loop);
    return host.Code();
}
