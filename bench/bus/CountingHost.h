// A host for the reliability scripts, run as its own process (bench_counting_host APPID): one
// dispatcher, driven by one command per line on stdin, answering with one line on stdout.
//   stream COUNT RATE BYTES        sends COUNT numbered host messages of BYTES bytes at RATE
//                                  per second (0: as fast as it can)
//   stream-for SECONDS RATE BYTES  the same for SECONDS
//        -> "streamed SENT seconds S max-send-ms M" (M: the longest a single Send took)
//   refresh    -> "endpoints N" once the router answered
//   report     -> "report APPID received=R duplicated=D reordered=O end=E gaps=G min=M
//                  windows=W mean=A" per sender (E: one more than the highest number, M and A
//                  per second over whole one-second windows), then "errors N LOST"
//   block      the next host message it gets never returns from the listener: a participant
//              that stops reading ("blocked")
//   quit
// Every error-listener report is printed as it comes: "error TEXT | FAULT". The numbered
// messages have the type "tesral.HostMessage.bench.seq" and a payload that starts with the
// number. Deliveries run on the service library's thread; commands on the main thread.
#ifndef TESRAL_BENCH_COUNTING_HOST_H
#define TESRAL_BENCH_COUNTING_HOST_H

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>

#include "StreamTally.h"
#include "TesralMessageLib.h"

namespace tesral_bench {

class CountingHost : public orvix::tesral::api::ITesralMessageListener {
public:
    // Runs the command loop until "quit" or the end of stdin. Returns the exit code.
    static int Run(const std::string& appId);

    void HandleMessage(orvix::tesral::api::TesralMessage& message) override;

private:
    // Receives the error-listener reports.
    class Errors : public orvix::tesral::api::ITesralMessageListener {
    public:
        explicit Errors(CountingHost& host) : m_host(host) {}
        void HandleMessage(orvix::tesral::api::TesralMessage& message) override;

    private:
        CountingHost& m_host;
    };

    explicit CountingHost(std::string appId);
    bool Execute(const std::string& line);
    void Stream(uint64_t count, double seconds, double rate, size_t bytes);
    void Report();
    void Print(const std::string& line);

    const std::string m_appId;
    const StreamTally::Clock::time_point m_start = StreamTally::Clock::now();
    Errors m_errors{*this};
    orvix::tesral::api::ITesralMessageDispatcher* m_dispatcher = nullptr;
    std::mutex m_mutex;
    std::map<std::string, StreamTally> m_tallies;
    uint64_t m_errorCount = 0;
    // The sum of the leading numbers of error texts ("N messages from ... were lost").
    uint64_t m_errorLost = 0;
    std::mutex m_outputMutex;
    std::atomic<bool> m_block{false};
    std::condition_variable m_never;
};

}  // namespace tesral_bench

#endif  // TESRAL_BENCH_COUNTING_HOST_H
