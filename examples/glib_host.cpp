// An example host on a GLib main loop: its Dispatcher runs every handler and request callback
// on the loop's own thread (Delivery::ON_HOST_LOOP), and the loop watches the Dispatcher's
// descriptor with g_unix_fd_add. It asks the bus, with a timeout, whether it is running itself
// and prints the answer when the loop delivers it; a failure (for instance a bus that cannot be
// reached, or no answer in time) is printed the same way.
//
// Exit status: 0 when the answer came on the loop's thread, 2 when a failure came instead,
// 1 when nothing came or no dispatcher could be made.
#include <glib-unix.h>
#include <glib.h>

#include <TesralMessageLib.hpp>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>

namespace {

// Lives on the main loop's thread: the Dispatcher calls it only from Dispatch there.
class LoopHost {
public:
    explicit LoopHost(GMainLoop* loop) : m_loop(loop), m_loopThread(std::this_thread::get_id()) {}

    const char* Where() const {
        return std::this_thread::get_id() == m_loopThread ? "on the main loop"
                                                          : "off the main loop";
    }

    void Answered(std::unique_ptr<tesral::IsAppRunningMessage> answer, std::exception_ptr failure) {
        if (answer) {
            std::printf("answer %s: is glib-host running? %s\n", Where(),
                        answer->GetResult() ? "yes" : "no");
            Finish(std::this_thread::get_id() == m_loopThread ? 0 : 1);
            return;
        }
        try {
            std::rethrow_exception(failure);
        } catch (const tesral::Error& error) {  // TimeoutError included
            std::printf("error %s: %s\n", Where(), error.what());
        }
        Finish(2);
    }

    void Error(tesral::ErrorMessage& error) {
        std::printf("error %s: %s\n", Where(),
                    tesral::Text(error, &tesral::ErrorMessage::GetErrorSize,
                                 &tesral::ErrorMessage::GetError)
                        .c_str());
        Finish(2);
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

gboolean OnDispatcherReadable(gint, GIOCondition, gpointer dispatcher) {
    static_cast<tesral::Dispatcher*>(dispatcher)->Dispatch();
    return G_SOURCE_CONTINUE;
}

}  // namespace

int main() {
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    LoopHost host(loop);
    int code = 1;
    try {
        tesral::Dispatcher dispatcher(
            "GLIB", nullptr, [&](tesral::ErrorMessage& error) { host.Error(error); },
            tesral::Dispatcher::Delivery::ON_HOST_LOOP);
        const guint watch =
            g_unix_fd_add(dispatcher.Fd(), G_IO_IN, &OnDispatcherReadable, &dispatcher);
        // The answer, the failure or the timeout: exactly one of them, on the loop.
        dispatcher.IsAppRunning(
            "glib-host",
            [&](std::unique_ptr<tesral::IsAppRunningMessage> answer, std::exception_ptr failure) {
                host.Answered(std::move(answer), failure);
            },
            std::chrono::seconds(10));
        g_main_loop_run(loop);
        g_source_remove(watch);
        code = host.Code();
        // The dispatcher goes first: after that nothing is called any more.
    } catch (const tesral::Error& error) {
        std::printf("%s\n", error.what());
    }
    g_main_loop_unref(loop);
    return code;
}
