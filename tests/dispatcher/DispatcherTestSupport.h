// Helpers of the dispatcher tests: access to the loopback service library that the client
// opened, a recording listener, bounded waits and the bodies that the bus would send.
#ifndef TESRAL_TESTS_DISPATCHER_TEST_SUPPORT_H
#define TESRAL_TESTS_DISPATCHER_TEST_SUPPORT_H

#include <TesralMessageLib.h>
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "LoopbackServiceLib.h"

namespace dispatcher_test {

using namespace orvix::tesral::api;

// Deliver passes this id to the library, so it must equal the one the client registers under;
// otherwise deliveries reach nobody.
constexpr const char* SERVICE_ID = "com.orvix.zarn.TesralMessage";
// Upper limit of the waits below. A wait ends as soon as its condition holds, so only a failing
// one takes the full ten seconds.
constexpr std::chrono::seconds BOUND{10};

using Dispatcher = std::unique_ptr<ITesralMessageDispatcher>;

// The loopback library as the client opened it, or null while the client has not opened it.
inline const LoopbackControl* Loaded() {
    // RTLD_NOLOAD yields a handle only if the library is already in the process. The helper thus
    // never loads it itself and sees the very instance, with its records, that the client uses.
    void* handle = ::dlopen(TESRAL_TEST_SERVICE_LIBRARY, RTLD_NOW | RTLD_NOLOAD);
    if (handle == nullptr) return nullptr;
    auto control = reinterpret_cast<loopback_control_t>(::dlsym(handle, "loopback_control"));
    // The result comes from inside the library, so it is usable only while the client keeps the
    // library open.
    const LoopbackControl* result = control != nullptr ? control() : nullptr;
    ::dlclose(handle);  // only drops the reference taken just now; the client keeps its own
    return result;
}

// Must return a reference, so with no library there is nothing to go on with: the failure is
// recorded and the whole test program ends.
inline const LoopbackControl& Lib() {
    const LoopbackControl* control = Loaded();
    if (control == nullptr) {
        ADD_FAILURE() << "the client has not opened " << TESRAL_TEST_SERVICE_LIBRARY;
        std::abort();
    }
    return *control;
}

// Building a std::string from null is undefined, and the marker keeps a null field distinct from
// an empty one in comparisons.
inline std::string Text(const char* text) {
    return text != nullptr ? text : "<null>";
}

// Owns copies of the texts, so a test can keep events after the library's records change.
struct SentEvent {
    std::string serviceId, type, appId, auxText1, data;
    int32_t scope = -1;
};

inline std::vector<SentEvent> SentEvents() {
    std::vector<SentEvent> events;
    const LoopbackControl& lib = Lib();
    for (size_t i = 0; i < lib.eventCount(); ++i) {
        LoopbackEvent raw{};
        // A return of 0 means that there is no event at this index, so the copy stops with what it
        // has.
        if (lib.event(i, &raw) == 0) break;
        events.push_back({Text(raw.serviceId), Text(raw.type), Text(raw.appId), Text(raw.auxText1),
                          Text(raw.data), raw.scope});
    }
    return events;
}

// Returns how many registrations the message reached: 0 before the client registers or after the
// dispatcher is destroyed, 1 otherwise in these tests.
inline size_t Deliver(const std::string& type, const std::string& data,
                      const std::string& appId = "PEER") {
    return Lib().deliver(SERVICE_ID, type.c_str(), appId.c_str(), data.c_str());
}

template <typename Predicate>
bool WaitUntil(Predicate predicate, std::chrono::milliseconds bound = BOUND) {
    // The steady clock keeps the limit right when the system time is changed. The predicate is
    // tested before the clock, so a condition that already holds succeeds even with a bound of 0.
    const auto end = std::chrono::steady_clock::now() + bound;
    while (!predicate()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// A one-shot gate between threads.
class Gate {
public:
    void Open() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_open = true;
        m_changed.notify_all();
    }
    // The predicate covers a gate opened before the wait began as well as spurious wakeups.
    // Returns false if the gate is still closed after BOUND, so callers should check the result.
    bool Wait() {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, BOUND, [this] { return m_open; });
    }
    bool IsOpen() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_open;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_open = false;
};

struct Received {
    std::string type, appId, data;
    MessageScope scope;
};

inline std::string TypeOf(const TesralMessage& message) {
    // The extra zero byte ends the text even if GetType writes just GetTypeSize() characters. The
    // helpers below do the same.
    std::vector<char> buffer(message.GetTypeSize() + 1, '\0');
    message.GetType(buffer.data());
    return buffer.data();
}

inline std::string AppIdOf(const TesralMessage& message) {
    std::vector<char> buffer(message.GetAppIdSize() + 1, '\0');
    message.GetAppId(buffer.data());
    return buffer.data();
}

inline std::string DataOf(const TesralMessage& message) {
    std::vector<char> buffer(message.GetDataSize() + 1, '\0');
    message.GetData(buffer.data());
    // Read as a C string, so data with a zero byte inside would be cut there.
    return buffer.data();
}

inline std::string IdOf(const EndPoint& endPoint) {
    std::vector<char> buffer(endPoint.GetIdSize() + 1, '\0');
    endPoint.GetId(buffer.data());
    return buffer.data();
}

inline std::string AppIdOf(const EndPoint& endPoint) {
    std::vector<char> buffer(endPoint.GetAppIdSize() + 1, '\0');
    endPoint.GetAppId(buffer.data());
    return buffer.data();
}

// Records what it receives; `onMessage`, when set before the first delivery, runs after the
// record is taken, outside the recorder's lock.
class RecordingListener : public ITesralMessageListener {
public:
    void HandleMessage(TesralMessage& message) override {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_received.push_back(
                {TypeOf(message), AppIdOf(message), DataOf(message), message.GetScope()});
            m_changed.notify_all();
        }
        // The lock is released by now, so onMessage may call Count() or All(); std::mutex is not
        // recursive and would deadlock otherwise. A thread in WaitForCount can wake before
        // onMessage has finished.
        if (onMessage) onMessage(message);
    }

    size_t Count() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_received.size();
    }
    // Returns a copy, which later deliveries do not change.
    std::vector<Received> All() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_received;
    }
    std::vector<std::string> Types() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::vector<std::string> types;
        for (const Received& received : m_received) types.push_back(received.type);
        return types;
    }
    // Succeeds at count or more, so a surplus message does not show here; an exact number needs
    // Count() as well. Returns false after BOUND.
    bool WaitForCount(size_t count) const {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, BOUND, [&] { return m_received.size() >= count; });
    }

    std::function<void(TesralMessage&)> onMessage;

private:
    // Mutable because the const readers have to lock it too.
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    std::vector<Received> m_received;
};

// Bodies as the answering side writes them.
inline std::string EndPointXml(const std::string& id, const std::string& appId) {
    // The values go in without escaping, so they must not contain markup characters such as "<" or
    // "&".
    return "<endPoint><endPointId>" + id + "</endPointId><appId>" + appId + "</appId></endPoint>";
}

// `source` becomes the self endpoint and `list` the directory, in the same order. An empty list
// still writes an empty endPoints element, which is a readable answer with a self endpoint, unlike
// a broken body.
inline std::string EndPointsAnswer(const std::pair<std::string, std::string>& source,
                                   const std::vector<std::pair<std::string, std::string>>& list) {
    std::string body = "<data><result><source>" + EndPointXml(source.first, source.second) +
                       "</source><endPoints>";
    for (const auto& entry : list) body += EndPointXml(entry.first, entry.second);
    return body + "</endPoints></result></data>";
}

// "hi" as the payload codec writes it.
constexpr const char* HOST_BODY =
    "<data><payload>aGk=\n</payload><payloadEncoding>BASE64</payloadEncoding></data>";
constexpr const char* HOST_TYPE = "tesral.HostMessage.chat";
constexpr const char* ERROR_BODY =
    "<data><error>Disk full</error><fault><code>28</code></fault></data>";
// Messages of this type go to the error listeners, not to the ordinary message listeners.
constexpr const char* ERROR_TYPE = "tesral.ErrorMessage";
// Request and answer share this type: RequestsSent counts it among the sent events, and Answer
// delivers it.
constexpr const char* END_POINTS_TYPE = "tesral.GetEndPoints";

}  // namespace dispatcher_test

#endif  // TESRAL_TESTS_DISPATCHER_TEST_SUPPORT_H
