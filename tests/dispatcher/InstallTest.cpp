// Creation before and after the service library is installed. Runs in a working directory of
// its own, because it puts the library in place itself.
#include <filesystem>

#include "DispatcherTestSupport.h"

namespace dispatcher_test {
namespace {

namespace fs = std::filesystem;

TEST(DispatcherInstallation, CreateReturnsNullWhileTheLibraryIsAbsentAndSucceedsOnceItIsThere) {
    const fs::path library(TESRAL_TEST_SERVICE_LIBRARY);
    std::error_code ignored;
    fs::remove(library, ignored);
    ASSERT_FALSE(fs::exists(library));

    RecordingListener listener;
    EXPECT_EQ(ITesralMessageDispatcher::Create("QUIB", &listener, nullptr), nullptr);
    // A failed creation leaves nothing behind: the next one tries again.
    EXPECT_EQ(ITesralMessageDispatcher::Create("QUIB", &listener, nullptr), nullptr);

    fs::create_directories(library.parent_path());
    fs::copy_file(LOOPBACK_LIBRARY_FILE, library, fs::copy_options::overwrite_existing);
    Dispatcher dispatcher(ITesralMessageDispatcher::Create("QUIB", &listener, nullptr));
    ASSERT_NE(dispatcher, nullptr);
    EXPECT_EQ(Lib().registrationCount(), 1u);
    EXPECT_EQ(Deliver(HOST_TYPE, HOST_BODY), 1u);
    EXPECT_EQ(listener.Count(), 1u);

    dispatcher.reset();
    fs::remove(library, ignored);
}

}  // namespace
}  // namespace dispatcher_test
