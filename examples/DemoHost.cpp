/*
 * Named steps in a mutex-guarded set link the two threads: Done adds a step and wakes the waiter,
 * WaitFor sleeps until the set holds all it was given, and Forget removes a step so that it can be
 * awaited afresh. FindPeer polls the directory with these three. Say takes the same non-recursive
 * mutex, so a caller must not already hold it.
 */
#include "DemoHost.h"

#include <chrono>
#include <cstdio>
#include <thread>

namespace tesral_demo {

DemoHost::DemoHost(const std::string& appId, const std::string& name)
    : m_appId(appId), m_name(name) {}

int DemoHost::Run() {
    try {
        m_dispatcher.reset(new tesral::Dispatcher(
            m_appId, [this](tesral::TesralMessage& message) { Receive(message); },
            [this](tesral::ErrorMessage& error) {
                Say("the bus reported an error: " +
                    tesral::Text(error, &tesral::ErrorMessage::GetErrorSize,
                                 &tesral::ErrorMessage::GetError));
            }));
    } catch (const tesral::Error& error) {
        Say(error.what());
        return 1;
    }
    int code = Converse();
    // Destroyed while the derived object still exists, since the handlers capture this and call
    // its Receive.
    m_dispatcher.reset();
    return code;
}

void DemoHost::Say(const std::string& line) {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::printf("%-7s | %s\n", m_name.c_str(), line.c_str());
    std::fflush(stdout);
}

void DemoHost::Done(const std::string& step) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_done.insert(step);
    m_changed.notify_all();
}

void DemoHost::Forget(const std::string& step) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_done.erase(step);
}

bool DemoHost::WaitFor(const std::vector<std::string>& steps) {
    std::unique_lock<std::mutex> lock(m_mutex);
    // The predicate is tested before sleeping, so steps done earlier count; a timeout returns
    // false.
    return m_changed.wait_for(lock, std::chrono::seconds(10), [&] {
        for (const std::string& step : steps) {
            if (!m_done.count(step)) return false;
        }
        return true;
    });
}

bool DemoHost::FindPeer(const std::function<std::vector<tesral::EndPoint>()>& lookup,
                        tesral::EndPoint* peer) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (std::chrono::steady_clock::now() < deadline) {
        // Otherwise the previous round's mark would end the wait before this refresh is answered.
        Forget("refresh");
        m_dispatcher->RefreshEndPoints([this] { Done("refresh"); });
        // An unanswered round has already waited 10 s, so it skips the pause below.
        if (!WaitFor({"refresh"})) continue;
        std::vector<tesral::EndPoint> found = lookup();
        if (!found.empty()) {
            *peer = found.front();
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    return false;
}

}  // namespace tesral_demo
