#include <Launcher.h>
#include <gtest/gtest.h>

#include <string>

using zarn::launcher::Launcher;
using Path = Launcher::Path;

TEST(LauncherDecisions, EachTypeTakesItsPathFromTheOneTable) {
    const struct {
        const char* type;
        Path path;
    } cases[] = {
        {"tesral.GetEndPoints", Path::ROUTER},
        {"tesral.IsAppInstalled", Path::ROUTER},
        {"tesral.IsAppRunning", Path::ROUTER},
        {"tesral.GetAppPath", Path::ROUTER},
        {"tesral.GetTargetSpecifiers", Path::ROUTER},
        {"tesral.LaunchApp", Path::ROUTER},
        {"tesral.SuiteMessage.chat", Path::DESTINATIONS},
        {"tesral.SuiteMessage.", Path::DESTINATIONS},
        {"tesral.HostMessage.chat", Path::BROADCAST},
        {"tesral.ErrorMessage", Path::BROADCAST},
        // Near misses of request types are ordinary events, never requests.
        {"tesral.GetEndPointsX", Path::BROADCAST},
        {"Tesral.IsAppRunning", Path::BROADCAST},
        {"tesral.SuiteMessage", Path::BROADCAST},
        {"", Path::BROADCAST},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Launcher::PathFor(c.type), c.path) << c.type;
    }
}

TEST(LauncherDecisions, OnlyWhatTheBusCanCarryIsSent) {
    const size_t array = 64u * 1024u * 1024u;  // the bus's limit for one array: the body
    const size_t message = 128u * 1024u * 1024u;
    const struct {
        size_t body;
        size_t texts;
        bool fits;
    } cases[] = {
        {0, 0, true},          {array, 0, true},
        {array + 1, 0, false}, {array, array - 64u * 1024u, true},
        {array, array, false},  // each part fits, the message does not
        {0, message, false},   {1000, 100, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Launcher::Fits(c.body, c.texts), c.fits) << c.body << " + " << c.texts;
    }
}
