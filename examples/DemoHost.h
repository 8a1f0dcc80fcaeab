// What the two example hosts have in common: the dispatcher's life, the transcript, and the
// steps that the main thread waits for while the delivery thread marks them done. A demo derives
// from it, receives its messages in Receive (on the delivery thread) and converses in Converse
// (on the main thread, which calls Run once). The dispatcher belongs to Run: it is created before
// Converse and deleted after it, so that no delivery outlives the demo.
#ifndef TESRAL_EXAMPLES_DEMO_HOST_H
#define TESRAL_EXAMPLES_DEMO_HOST_H

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "TesralMessageLib.h"

namespace tesral_demo {

class DemoHost : public orvix::tesral::api::ITesralMessageListener {
public:
    // Creates the dispatcher as `appId`, converses and deletes the dispatcher; returns the exit
    // code of the program.
    int Run();

    // Reports the errors the bus sends; every other message goes to Receive.
    void HandleMessage(orvix::tesral::api::TesralMessage& message) final;

protected:
    // The message types the two demos exchange: quibbet's greeting to everyone, its note to kebolt
    // alone, and kebolt's reply to the note's source.
    static constexpr const char* HELLO = "tesral.HostMessage.demo.hello";
    static constexpr const char* NOTE = "tesral.SuiteMessage.demo.note";
    static constexpr const char* REPLY = "tesral.SuiteMessage.demo.reply";

    // `name` labels this host's lines of the transcript.
    DemoHost(const std::string& appId, const std::string& name);

    virtual void Receive(orvix::tesral::api::TesralMessage& message) = 0;
    virtual int Converse() = 0;

    // Valid while Converse runs.
    orvix::tesral::api::ITesralMessageDispatcher& Dispatcher() const { return *m_dispatcher; }

    // Prints one line of the transcript; lines of both threads never mix.
    void Say(const std::string& line);
    void Done(const std::string& step);
    // Waits up to 10 s until every one of `steps` is done.
    bool WaitFor(const std::vector<std::string>& steps);
    // Refreshes the endpoint directory until `lookup` finds the peer in it, for up to 15 s;
    // `lookup` reads the directory and returns what it found there.
    bool FindPeer(const std::function<std::vector<orvix::tesral::api::EndPoint>()>& lookup,
                  orvix::tesral::api::EndPoint* peer);

    // A text that the library hands out as size and fill calls.
    template <typename Size, typename Fill>
    static std::string Text(Size size, Fill fill) {
        std::vector<char> buffer(static_cast<size_t>(size()) + 1, '\0');
        fill(buffer.data());
        return std::string(buffer.data());
    }
    static std::string IdOf(const orvix::tesral::api::EndPoint& endPoint);

private:
    static void OnRefreshed(void* self);
    void Forget(const std::string& step);

    std::string m_appId;
    std::string m_name;
    orvix::tesral::api::ITesralMessageDispatcher* m_dispatcher = nullptr;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::set<std::string> m_done;
};

}  // namespace tesral_demo

#endif  // TESRAL_EXAMPLES_DEMO_HOST_H
