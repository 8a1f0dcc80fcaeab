// Why Create returned null, for each way the service library can be missing or unusable. Each
// suite runs in a working directory of its own that holds that kind of installation (see
// tests/dispatcher.cmake); TESRAL_LOG is set for the whole program, so the reason must also
// reach stderr.
#include <gtest/gtest.h>
#include <unistd.h>

#include <TesralMessageLib.hpp>
#include <algorithm>
#include <cstdlib>
#include <string>

namespace {

using orvix::tesral::api::ITesralMessageDispatcher;
using orvix::tesral::api::ITesralMessageListener;
using orvix::tesral::api::TesralMessage;

// Before main, so that the library reads it at its first diagnostic.
const int g_logging = ::setenv("TESRAL_LOG", "warning", 1);

struct Ignoring : ITesralMessageListener {
    void HandleMessage(TesralMessage&) override {}
};

// Create fails with a reason holding each of `parts`, which also reaches stderr and the
// Error of the C++ layer's Dispatcher.
void ExpectCreateFailsWith(const std::vector<std::string>& parts) {
    ASSERT_EQ(g_logging, 0);
    Ignoring listener;
    testing::internal::CaptureStderr();
    EXPECT_EQ(ITesralMessageDispatcher::Create("QUIB", &listener, nullptr), nullptr);
    const std::string logged = testing::internal::GetCapturedStderr();
    const std::string reason = tesral::LastFailureReason();
    size_t previous = 0;
    for (const std::string& part : parts) {
        // In the order given: the first cause comes first.
        EXPECT_GE(reason.find(part), previous) << reason << "\nlacks, or too early: " << part;
        previous = std::min(reason.find(part), reason.size());
        EXPECT_NE(logged.find(part), std::string::npos) << logged << "\nlacks: " << part;
    }
    // Each line names the program and its pid.
    EXPECT_NE(logged.find("tesral_dispatcher_create_failure_test[" + std::to_string(::getpid()) +
                          "] tesral warning: "),
              std::string::npos)
        << logged;
    try {
        tesral::Dispatcher dispatcher("QUIB", nullptr, nullptr);
        ADD_FAILURE() << "the Dispatcher was made";
    } catch (const tesral::Error& error) {
        const std::string what = error.what();
        for (const std::string& part : parts) {
            EXPECT_NE(what.find(part), std::string::npos) << what << "\nlacks: " << part;
        }
    }
}

TEST(CreateFailureWithoutLibrary, NamesThePathWhereNothingWasFound) {
    ExpectCreateFailsWith(
        {"ZARN is not installed", "no service library at", TESRAL_TEST_SERVICE_LIBRARY});
}

TEST(CreateFailureWithAFileThatIsNotALibrary, GivesThePathAndTheLoadersMessage) {
    ExpectCreateFailsWith({TESRAL_TEST_SERVICE_LIBRARY, "could not be loaded", "file too short",
                           "Function not found:  RegisterForEvents"});
}

TEST(CreateFailureWithALibraryLackingAFunction, NamesTheFunction) {
    ExpectCreateFailsWith({"ZARN Lib resolve error. Function not found:  RegisterForEvents"});
    // It was loaded: no loader message is added.
    EXPECT_EQ(tesral::LastFailureReason().find("could not be loaded"), std::string::npos);
}

TEST(CreateFailureWithALibraryLackingAFunction, ASuccessfulCreateClearsTheReason) {
    // Without listeners nothing is registered, so the dispatcher can be made.
    ITesralMessageDispatcher* dispatcher =
        ITesralMessageDispatcher::Create("QUIB", nullptr, nullptr);
    ASSERT_NE(dispatcher, nullptr);
    EXPECT_EQ(tesral::LastFailureReason(), "");
    delete dispatcher;
}

}  // namespace
