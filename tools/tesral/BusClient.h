// tesral's participation in the bus: the process's one dispatcher, created with this object as
// both its message and its error listener, and a queue of what the bus delivered, which the
// command's thread waits on. Messages arrive on the service library's delivery thread, and the
// library's reports of a send that the service library refused (no bus) on the library's own
// report thread; either way they are cloned into the queue, so they outlive the delivery.
//
// Such a report is an error message, and so is the service library's report of a request it
// could not deliver (no router, no answer), with a negative fault code (the library's own
// report says its code in its text). Neither is the bus's answer: they end the wait with
// status 4 for a refusal (too large, a text the bus cannot carry, refused by the router),
// otherwise 3.
//
// Waiting has no limit of its own: the command's Watchdog ends the process when the time is
// up, which also covers library calls that block. Owned by one command on the thread that
// creates it, which is the only one that sends; the destructor deletes the dispatcher, after
// which nothing is delivered.
#ifndef TESRAL_TOOL_BUS_CLIENT_H
#define TESRAL_TOOL_BUS_CLIENT_H

#include <TesralMessageLib.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tesral_tool {

// One delivery: when it arrived and the message, the client's own copy.
struct Received {
    std::chrono::system_clock::time_point time;
    std::unique_ptr<orvix::tesral::api::TesralMessage> message;
};

// One endpoint-list answer: this process's endpoint and every endpoint listed, in order.
struct Directory {
    orvix::tesral::api::EndPoint self;
    std::vector<orvix::tesral::api::EndPoint> entries;
};

class BusClient : public orvix::tesral::api::ITesralMessageListener {
public:
    // Checks the Prerequisites and creates the dispatcher under appId; throws ToolError with
    // status 3 when that cannot be done.
    explicit BusClient(const std::string& appId);
    BusClient(const BusClient&) = delete;
    BusClient& operator=(const BusClient&) = delete;
    ~BusClient() override;

    orvix::tesral::api::ITesralMessageDispatcher& Dispatcher() { return *m_dispatcher; }

    // Sends the message, then waits for a round trip to the router, by which time the library
    // has reported a send it could not make; throws ToolError (status 3 or 4) for that.
    void Send(const orvix::tesral::api::TesralMessage& message);

    // Asks for the endpoint list and waits for the answer. Its arrival also shows that the
    // router is there and takes what this process sends. The router also pushes the list when
    // it changes, and a pushed list ends a pending refresh too; one pushed before the router
    // had this request names this process with the application id it knew then, so the
    // request is repeated (a few times at most) until the list names this process with its own.
    Directory Refresh();

    // Waits for the next delivery that `wanted` accepts and drops the ones before it. An error
    // message answers every question: it is never dropped but thrown as a ToolError, status 4
    // for the bus's refusal, 3 for a request that could not be sent or delivered.
    Received WaitFor(const std::function<bool(const orvix::tesral::api::TesralMessage&)>& wanted);
    // Waits for the next delivery, whatever it is; a send that failed is thrown as above.
    Received Next();

    void HandleMessage(orvix::tesral::api::TesralMessage& message) override;

private:
    static void OnRefreshed(void* context);
    // Under m_mutex: throws the failure of a send, when one was reported.
    void ThrowSendFailureLocked() const;

    const std::thread::id m_sendingThread = std::this_thread::get_id();
    const std::string m_appId;
    orvix::tesral::api::ITesralMessageDispatcher* m_dispatcher = nullptr;
    std::mutex m_mutex;
    std::condition_variable m_arrived;
    std::deque<Received> m_queue;
    std::string m_sendFailure;
    int m_sendFailureStatus = 0;
    bool m_refreshed = false;
    Directory m_directory;
};

}  // namespace tesral_tool

#endif  // TESRAL_TOOL_BUS_CLIENT_H
