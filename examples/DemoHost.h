// What the two example hosts have in common: the dispatcher's life, the transcript, and the
// steps that the main thread waits for while the delivery thread marks them done. A demo derives
// from it, receives its messages in Receive (on the delivery thread) and converses in Converse
// (on the main thread, which calls Run once). The dispatcher belongs to Run: it is created before
// Converse and deleted after it, so that no delivery outlives the demo.
#ifndef TESRAL_EXAMPLES_DEMO_HOST_H
#define TESRAL_EXAMPLES_DEMO_HOST_H

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "TesralMessageLib.hpp"

namespace tesral_demo {

class DemoHost {
public:
    virtual ~DemoHost() = default;

    // Creates the dispatcher as `appId`, converses and deletes the dispatcher; returns the exit
    // code of the program.
    int Run();

protected:
    // The message types the two demos exchange: quibbet's greeting to everyone, its note to kebolt
    // alone, and kebolt's reply to the note's source.
    static constexpr const char* HELLO = "tesral.HostMessage.demo.hello";
    static constexpr const char* NOTE = "tesral.SuiteMessage.demo.note";
    static constexpr const char* REPLY = "tesral.SuiteMessage.demo.reply";

    // `name` labels this host's lines of the transcript.
    DemoHost(const std::string& appId, const std::string& name);

    // Every message that no request of the demo took; errors are printed by DemoHost.
    virtual void Receive(tesral::TesralMessage& message) = 0;
    virtual int Converse() = 0;

    // Valid while Converse runs.
    tesral::Dispatcher& Dispatcher() const { return *m_dispatcher; }

    // Prints one line of the transcript; lines of both threads never mix.
    void Say(const std::string& line);
    void Done(const std::string& step);
    // Waits up to 10 s until every one of `steps` is done.
    bool WaitFor(const std::vector<std::string>& steps);
    // Refreshes the endpoint directory until `lookup` finds the peer in it, for up to 15 s;
    // `lookup` reads the directory and returns what it found there.
    bool FindPeer(const std::function<std::vector<tesral::EndPoint>()>& lookup,
                  tesral::EndPoint* peer);
    // Says the answer of a request, or that none came, and marks `step` done when one came.
    template <typename Answer>
    tesral::Dispatcher::Reply<Answer> Report(const std::string& step,
                                             std::function<std::string(const Answer&)> describe) {
        return [this, step, describe](std::unique_ptr<Answer> answer) {
            if (!answer) {
                Say("no answer for " + step);
                return;
            }
            Say(describe(*answer));
            Done(step);
        };
    }

private:
    void Forget(const std::string& step);

    std::string m_appId;
    std::string m_name;
    std::unique_ptr<tesral::Dispatcher> m_dispatcher;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::set<std::string> m_done;
};

}  // namespace tesral_demo

#endif  // TESRAL_EXAMPLES_DEMO_HOST_H
