// zarn-router: the answering side of the suite's bus on the user's session bus. The session
// bus starts it on the first call to com.orvix.zarn.Router (activation file
// com.orvix.zarn.Router.service); it runs until SIGTERM or SIGINT, or until the bus goes away.
// It prints nothing of what it carries, only why it could not start.
#include <systemd/sd-bus.h>
#include <systemd/sd-event.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>

#include "AppRegistry.h"
#include "PreferenceStore.h"
#include "RouterService.h"

namespace {

using zarn::router::AppRegistry;
using zarn::router::PreferenceStore;
using zarn::router::RouterService;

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
    sd_bus* created = nullptr;
    int r = sd_bus_new(&created);
    if (r >= 0) {
        r = sd_bus_set_address(created, starter);
    }
    if (r >= 0) {
        r = sd_bus_set_bus_client(created, 1);
    }
    if (r >= 0) {
        r = sd_bus_start(created);
    }
    if (r < 0) {
        sd_bus_unref(created);
        return r;
    }
    *bus = created;
    return 0;
}

int Fail(const char* what, int r) {
    std::fprintf(stderr, "zarn-router: %s: %s\n", what, std::strerror(-r));
    return EXIT_FAILURE;
}

int Run() {
    sigset_t exitSignals;
    sigemptyset(&exitSignals);
    sigaddset(&exitSignals, SIGTERM);
    sigaddset(&exitSignals, SIGINT);
    // Blocked so that they arrive through the loop, which then ends cleanly.
    sigprocmask(SIG_BLOCK, &exitSignals, nullptr);
    std::signal(SIGPIPE, SIG_IGN);

    sd_event* event = nullptr;
    int r = sd_event_default(&event);
    if (r < 0) {
        return Fail("cannot create the event loop", r);
    }
    sd_bus* bus = nullptr;
    int status = EXIT_SUCCESS;
    if ((r = sd_event_add_signal(event, nullptr, SIGTERM, OnExitSignal, nullptr)) < 0 ||
        (r = sd_event_add_signal(event, nullptr, SIGINT, OnExitSignal, nullptr)) < 0) {
        status = Fail("cannot watch for signals", r);
    } else if ((r = ConnectToBus(&bus)) < 0) {
        status = Fail("cannot connect to the session bus", r);
    } else if ((r = sd_bus_attach_event(bus, event, SD_EVENT_PRIORITY_NORMAL)) < 0 ||
               (r = sd_bus_set_exit_on_disconnect(bus, 1)) < 0) {
        status = Fail("cannot attach to the bus", r);
    } else {
        PreferenceStore preferences(PreferenceStore::DefaultFilePath());
        AppRegistry registry(AppRegistry::XdgDataDirs());
        RouterService service(bus, preferences, registry);
        r = service.Start();
        if (r == -EEXIST) {
            std::fprintf(stderr, "zarn-router: another router already serves this bus\n");
            status = EXIT_FAILURE;
        } else if (r < 0) {
            status = Fail("cannot publish the router", r);
        } else if ((r = sd_event_loop(event)) < 0) {
            status = Fail("the event loop failed", r);
        }
    }
    if (bus != nullptr) {
        sd_bus_flush_close_unref(bus);
    }
    sd_event_unref(event);
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1) {
        std::fprintf(stderr, "usage: %s\nStarted by the session bus; takes no arguments.\n",
                     argv[0]);
        return 2;
    }
    try {
        return Run();
    } catch (const std::exception&) {
        std::fprintf(stderr, "zarn-router: out of memory\n");
        return EXIT_FAILURE;
    }
}
