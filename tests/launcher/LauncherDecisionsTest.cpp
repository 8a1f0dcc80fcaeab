/*
 * Pins down decisions that depend only on an argument or an environment variable, so no launcher
 * is started and no bus is needed. Each test walks a table of inputs and expected answers, and the
 * streamed text names the row that failed. The tables cover the path a message type takes, the
 * size a message may have and the reading of two numeric settings. Those settings fall back to a
 * default when the text is not wholly valid, rather than using part of it.
 */
#include <DeliveryThread.h>
#include <Launcher.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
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
    // Request types must match whole and in case, while suite messages match by a prefix that
    // includes the dot: "tesral.SuiteMessage." goes to DESTINATIONS, the same text without the dot
    // to BROADCAST.
    for (const auto& c : cases) {
        EXPECT_EQ(Launcher::PathFor(c.type), c.path) << c.type;
    }
}

TEST(LauncherDecisions, OnlyWhatTheBusCanCarryIsSent) {
    const size_t array = 64u * 1024u * 1024u;  // the bus's limit for one array: the body
    // The limit for the message as a whole. Two parts of 64 MiB reach it exactly and are refused,
    // so Fits keeps some room for the rest of the message; with 64 KiB less of texts it passes.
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

TEST(LauncherDecisions, TheBacklogIsAPositiveNumberOfBytesAndAnythingElseLeavesTheDefault) {
    const struct {
        const char* text;
        // Zero can stand for a refusal because a backlog of zero bytes is itself refused.
        size_t bytes;  // 0: the default stays
    } cases[] = {
        {"262144", 262144},
        {"1", 1},
        {"18446744073709551615", SIZE_MAX},
        {nullptr, 0},
        {"", 0},
        {"0", 0},
        {"-1", 0},
        {"+5", 0},
        {" 5", 0},
        {"64MiB", 0},
        {"18446744073709551616", 0},
    };
    // 18446744073709551615 is the largest 64-bit value and is taken as it is; one more must be
    // refused, not clamped to it. Signs, leading blanks and units are refused too.
    for (const auto& c : cases) {
        EXPECT_EQ(Launcher::BacklogBytesFrom(c.text), c.bytes) << (c.text ? c.text : "(null)");
    }
}

TEST(LauncherDecisions, TheDeliveryThreadSpinsAsLongAsAskedOrByDefaultWhenTheAskIsNoNumberInRange) {
    using std::chrono::microseconds;
    // Taken from the class, so the table still holds if the default changes.
    const microseconds byDefault = zarn::launcher::DeliveryThread::SPIN;
    const struct {
        const char* value;  // null: unset
        microseconds spin;
    } cases[] = {
        {nullptr, byDefault},
        {"", byDefault},
        {"0", microseconds(0)},
        {"50", microseconds(50)},
        {"10000", microseconds(10000)},
        {"10001", byDefault},
        {"-1", byDefault},
        {" 5", byDefault},
        {"5us", byDefault},
        {"99999999999999999999999", byDefault},
    };
    // Zero is a valid request here, unlike for the backlog, and 10000 is the highest accepted
    // value: 10001 gives the default and is not cut down to the limit.
    for (const auto& c : cases) {
        if (c.value == nullptr) {
            // Unset and empty are different states of the environment, so the null row needs a
            // call of its own.
            unsetenv("TESRAL_SPIN_US");
        } else {
            setenv("TESRAL_SPIN_US", c.value, 1);
        }
        EXPECT_EQ(zarn::launcher::DeliveryThread::SpinFromEnvironment().count(), c.spin.count())
            << (c.value != nullptr ? c.value : "(unset)");
    }
    // The environment belongs to the whole process, and tests that run later would otherwise
    // inherit the last row.
    unsetenv("TESRAL_SPIN_US");
}
