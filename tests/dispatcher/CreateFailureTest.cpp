// Why Create returned null, for each way the service library can be missing or unusable. Each
// suite runs in a working directory of its own that holds that kind of installation (see
// tests/dispatcher.cmake); TESRAL_LOG is set for the whole program, so the reason must also
// reach stderr.
#include <gtest/gtest.h>

#include <TesralMessageLib.hpp>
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
    for (const std::string& part : parts) {
        EXPECT_NE(reason.find(part), std::string::npos) << reason << "\nlacks: " << part;
        EXPECT_NE(logged.find(part), std::string::npos) << logged << "\nlacks: " << part;
    }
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
    ExpectCreateFailsWith({"Function not found:  RegisterForEvents", "could not be loaded",
                           TESRAL_TEST_SERVICE_LIBRARY, "file too short"});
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
