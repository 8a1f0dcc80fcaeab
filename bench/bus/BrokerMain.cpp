// bench_bus_broker SESSION_CONF: starts a private dbus-broker (see PrivateBroker) and prints
// one line, "ready ROOT BROKER_PID LAUNCHER_PID", where ROOT holds the socket "bus" and the
// XDG directories data-home/, data-dir/, config/ and runtime/ every participant should use.
// Runs until its stdin closes or it gets SIGTERM, SIGINT or SIGHUP, then stops the broker and
// removes ROOT. The broker's warnings (a peer dropped for its quota, say) go to stderr.
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <exception>

#include "PrivateBroker.h"

namespace {

void Interrupt(int) {}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s SESSION_CONF\n", argv[0]);
        return 2;
    }
    struct sigaction action {};
    action.sa_handler = Interrupt;
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) sigaction(signal, &action, nullptr);
    signal(SIGPIPE, SIG_IGN);
    try {
        tesral_bench::PrivateBroker broker(argv[1]);
        std::printf("ready %s %d %d\n", broker.Root().c_str(), static_cast<int>(broker.BrokerPid()),
                    static_cast<int>(broker.LauncherPid()));
        std::fflush(stdout);
        char buffer[256];
        // Ends at end of file, and when a signal interrupts the read (no SA_RESTART).
        while (read(0, buffer, sizeof buffer) > 0) {
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_bus_broker: %s\n", e.what());
        return 1;
    }
    return 0;
}
