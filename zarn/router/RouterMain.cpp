// zarn-router: the answering side of the suite's bus on the user's session bus. The session
// bus starts it on the first call to com.orvix.zarn.Router (activation file
// com.orvix.zarn.Router.service, through the user unit zarn-router.service under systemd); it
// runs until it has been idle for the idle period, until SIGTERM or SIGINT, or until the bus
// goes away. It writes one line on stderr when it starts and when it exits for being idle, and
// for refused calls and failures (RouterLog), never anything of what it carries.
#include <getopt.h>
#include <systemd/sd-bus.h>
#include <systemd/sd-event.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>

#include "AppRegistry.h"
#include "IdleTimer.h"
#include "PreferenceStore.h"
#include "RouterLog.h"
#include "RouterService.h"
#include "UniqueHandle.h"

namespace {

using zarn::UniqueRef;
using zarn::router::AppRegistry;
using zarn::router::IdleTimer;
using zarn::router::PreferenceStore;
using zarn::router::RouterLog;
using zarn::router::RouterService;

const unsigned long DEFAULT_IDLE_SECONDS = 60;
// A day: anything longer is as good as never, which 0 says plainly.
const unsigned long MAX_IDLE_SECONDS = 24 * 60 * 60;

struct Options {
    unsigned long idleSeconds = DEFAULT_IDLE_SECONDS;
};

int OnExitSignal(sd_event_source* source, const struct signalfd_siginfo*, void*) {
    return sd_event_exit(sd_event_source_get_event(source), 0);
}

// An activated router is told its bus in DBUS_STARTER_ADDRESS; one started by hand uses the
// session bus of its environment.
int ConnectToBus(sd_bus** bus) {
    const char* starter = std::getenv("DBUS_STARTER_ADDRESS");
    if (starter == nullptr || starter[0] == '\0') {
        return sd_bus_open_user(bus);
    }
    zarn::bus::BusRef created;
    int r = sd_bus_new(created.Out());
    if (r >= 0) {
        r = sd_bus_set_address(created.Get(), starter);
    }
    if (r >= 0) {
        r = sd_bus_set_bus_client(created.Get(), 1);
    }
    if (r >= 0) {
        r = sd_bus_start(created.Get());
    }
    if (r < 0) {
        return r;
    }
    *bus = created.Release();
    return 0;
}

RouterLog& Log() {
    static RouterLog log;
    return log;
}

int Fail(const char* what, int r) {
    Log().Write(RouterLog::Kind::FAILURE, std::string(what) + ": " + std::strerror(-r));
    return EXIT_FAILURE;
}

// Gives up the bus name, then answers what the bus had already sent under it. When one of
// those calls made the router needed again (a participant registered, somebody logged in), it
// takes the name back unless a new router already holds it. True when the router may end.
bool Retire(sd_bus* bus, const RouterService& service) {
    int r = sd_bus_release_name(bus, ZARN_ROUTER_NAME);
    if (r < 0) {
        return true;
    }
    // The bus routes calls in order: whatever it sent us under the name arrived before the
    // answer to the release, and waits in the connection's queue.
    while (sd_bus_process(bus, nullptr) > 0) {
    }
    if (service.IsQuiet()) {
        return true;
    }
    return sd_bus_request_name(bus, ZARN_ROUTER_NAME, 0) < 0;
}

std::string IdleText(unsigned long seconds) {
    return seconds == 0 ? "never exits when idle"
                        : "exits after " + std::to_string(seconds) + " s idle";
}

int Run(const Options& options) {
    sigset_t exitSignals;
    sigemptyset(&exitSignals);
    sigaddset(&exitSignals, SIGTERM);
    sigaddset(&exitSignals, SIGINT);
    // Blocked so that they arrive through the loop, which then ends cleanly.
    sigprocmask(SIG_BLOCK, &exitSignals, nullptr);
    std::signal(SIGPIPE, SIG_IGN);

    // Declared in this order, so that the bus is closed before the loop it is attached to.
    UniqueRef<sd_event, sd_event_unref> loop;
    int r = sd_event_default(loop.Out());
    if (r < 0) {
        return Fail("cannot create the event loop", r);
    }
    sd_event* event = loop.Get();
    zarn::bus::BusRef connection;
    int status = EXIT_SUCCESS;
    if ((r = sd_event_add_signal(event, nullptr, SIGTERM, OnExitSignal, nullptr)) < 0 ||
        (r = sd_event_add_signal(event, nullptr, SIGINT, OnExitSignal, nullptr)) < 0) {
        status = Fail("cannot watch for signals", r);
    } else if ((r = ConnectToBus(connection.Out())) < 0) {
        status = Fail("cannot connect to the session bus", r);
    } else if (sd_bus* bus = connection.Get();
               (r = sd_bus_attach_event(bus, event, SD_EVENT_PRIORITY_NORMAL)) < 0 ||
               (r = sd_bus_set_exit_on_disconnect(bus, 1)) < 0) {
        status = Fail("cannot attach to the bus", r);
    } else {
        PreferenceStore preferences(PreferenceStore::DefaultFilePath());
        size_t leftovers = preferences.RemoveStaleTemporaries();
        AppRegistry registry(AppRegistry::XdgDataDirs());
        RouterService service(bus, preferences, registry);
        service.SetLog(&Log());
        bool idleExit = false;
        IdleTimer idle(
            event, options.idleSeconds * 1000000u, [&service] { return service.IsQuiet(); },
            [&] {
                if (Retire(bus, service)) {
                    idleExit = true;
                    sd_event_exit(event, 0);
                }
            });
        service.OnActivity([&idle] { idle.Touch(); });
        r = service.Start();
        if (r == -EEXIST) {
            Log().Write(RouterLog::Kind::FAILURE, "another router already serves this bus");
            status = EXIT_FAILURE;
        } else if (r < 0) {
            status = Fail("cannot publish the router", r);
        } else if ((r = idle.Start()) < 0) {
            status = Fail("cannot watch for idleness", r);
        } else {
            Log().Write(RouterLog::Kind::START,
                        "started; " + IdleText(options.idleSeconds) +
                            (leftovers > 0 ? "; removed " + std::to_string(leftovers) +
                                                 " temporary preference file(s) of a killed writer"
                                           : ""));
            if ((r = sd_event_loop(event)) < 0) {
                status = Fail("the event loop failed", r);
            } else if (idleExit) {
                Log().Write(RouterLog::Kind::IDLE_EXIT,
                            "exiting: idle for " + std::to_string(options.idleSeconds) + " s");
            }
        }
    }
    return status;
}

void Usage(FILE* out, const char* program) {
    std::fprintf(out,
                 "usage: %s [--idle-exit=SECONDS]\n"
                 "The router of the suite's message bus; started by the session bus.\n"
                 "  --idle-exit=SECONDS  exit after SECONDS without participants, log-in or\n"
                 "                       calls (default %lu; 0: never)\n"
                 "  --help               show this text\n",
                 program, DEFAULT_IDLE_SECONDS);
}

// 0 when the options are good, otherwise the exit status.
int ParseOptions(int argc, char** argv, Options& options) {
    static const struct option longOptions[] = {{"idle-exit", required_argument, nullptr, 'i'},
                                                {"help", no_argument, nullptr, 'h'},
                                                {nullptr, 0, nullptr, 0}};
    int option = 0;
    while ((option = getopt_long(argc, argv, "", longOptions, nullptr)) != -1) {
        if (option == 'h') {
            Usage(stdout, argv[0]);
            return -1;
        }
        if (option != 'i') {
            Usage(stderr, argv[0]);
            return 2;
        }
        char* end = nullptr;
        errno = 0;
        unsigned long seconds = std::strtoul(optarg, &end, 10);
        if (optarg[0] < '0' || optarg[0] > '9' || *end != '\0' || errno != 0 ||
            seconds > MAX_IDLE_SECONDS) {
            std::fprintf(stderr, "%s: --idle-exit takes whole seconds from 0 to %lu\n", argv[0],
                         MAX_IDLE_SECONDS);
            return 2;
        }
        options.idleSeconds = seconds;
    }
    if (optind < argc) {
        Usage(stderr, argv[0]);
        return 2;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    int parsed = ParseOptions(argc, argv, options);
    if (parsed != 0) {
        return parsed < 0 ? EXIT_SUCCESS : parsed;
    }
    try {
        return Run(options);
    } catch (const std::exception&) {
        std::fprintf(stderr, "zarn-router: out of memory\n");
        return EXIT_FAILURE;
    }
}
