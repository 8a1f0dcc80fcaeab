#include "DemoHost.h"

#include <chrono>
#include <cstdio>
#include <thread>

using namespace orvix::tesral::api;

namespace tesral_demo {

DemoHost::DemoHost(const std::string& appId, const std::string& name)
    : m_appId(appId), m_name(name) {}

int DemoHost::Run() {
    m_dispatcher = ITesralMessageDispatcher::Create(m_appId.c_str(), this, this);
    if (!m_dispatcher) {
        Say("cannot reach the service library; is it built and installed?");
        return 1;
    }
    int code = Converse();
    delete m_dispatcher;
    m_dispatcher = nullptr;
    return code;
}

void DemoHost::HandleMessage(TesralMessage& message) {
    if (auto* error = dynamic_cast<ErrorMessage*>(&message)) {
        Say("the bus reported an error: " +
            Text([&] { return error->GetErrorSize(); }, [&](char* b) { error->GetError(b); }));
    } else {
        Receive(message);
    }
}

std::string DemoHost::IdOf(const EndPoint& endPoint) {
    return Text([&] { return endPoint.GetIdSize(); }, [&](char* b) { endPoint.GetId(b); });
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
    return m_changed.wait_for(lock, std::chrono::seconds(10), [&] {
        for (const std::string& step : steps) {
            if (!m_done.count(step)) return false;
        }
        return true;
    });
}

void DemoHost::OnRefreshed(void* self) {
    static_cast<DemoHost*>(self)->Done("refresh");
}

bool DemoHost::FindPeer(const std::function<std::vector<EndPoint>()>& lookup, EndPoint* peer) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (std::chrono::steady_clock::now() < deadline) {
        Forget("refresh");
        m_dispatcher->RefreshEndPoints(&DemoHost::OnRefreshed, this);
        if (!WaitFor({"refresh"})) continue;
        std::vector<EndPoint> found = lookup();
        if (!found.empty()) {
            *peer = found.front();
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    return false;
}

}  // namespace tesral_demo
