// The launcher's one delivery thread: it waits on the bus socket and on an eventfd (for
// wake-ups and stop) without any lock, has its DeliverySource pump the bus under the source's
// lock, and calls the host's callbacks without the lock, one event after another in the order
// the bus delivered them. Owned by the Launcher and driven from any thread under its lock;
// Join is called without it.
#ifndef ZARN_LAUNCHER_DELIVERYTHREAD_H
#define ZARN_LAUNCHER_DELIVERYTHREAD_H

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "DeliverySource.h"
#include "UniqueHandle.h"

namespace zarn {
namespace launcher {

class DeliveryThread {
public:
    // How long the thread looks for more traffic before it sleeps, when the last of it came
    // within as long, unless TESRAL_SPIN_US (0 to 10000 microseconds; 0 never looks) says
    // otherwise.
    static const std::chrono::microseconds SPIN;

    // Starts the thread. Throws std::system_error when no eventfd or thread can be made.
    explicit DeliveryThread(DeliverySource& source);
    // SPIN, or what TESRAL_SPIN_US asks for when it holds a number in range.
    static std::chrono::microseconds SpinFromEnvironment();
    // Stops and joins a thread that was not joined yet (lets it go when called on it).
    ~DeliveryThread();
    DeliveryThread(const DeliveryThread&) = delete;
    DeliveryThread& operator=(const DeliveryThread&) = delete;

    // Makes the thread pump again soon, for messages that another thread read off the socket
    // into the connection's queue while the delivery thread was waiting.
    void Wake() noexcept;
    // From now on no callback starts. Call it under the source's lock.
    void RequestStop() noexcept;
    bool IsCurrentThread() const;
    // After RequestStop: waits for the thread to end (never from the thread itself; a thread
    // stopped from its own callback ends on its own once the callback returns).
    void Join();

private:
    // Shared with the thread, so that the thread keeps what it uses however long it runs.
    struct Shared {
        std::atomic<bool> stop{false};
        UniqueFd eventFd;
    };

    static void Run(const std::shared_ptr<Shared>& shared, DeliverySource* source,
                    std::chrono::microseconds spin);

    std::shared_ptr<Shared> m_shared;
    std::thread m_thread;
};

}  // namespace launcher
}  // namespace zarn

#endif  // ZARN_LAUNCHER_DELIVERYTHREAD_H
