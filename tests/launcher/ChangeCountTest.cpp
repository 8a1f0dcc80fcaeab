// The count of a socket directory's changes that participants share through a mapped file.
#include <ChangeCount.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace zarn {
namespace launcher {
namespace {

// Checks that separate ChangeCount objects opened on one directory see each other's bumps, and
// that one without a usable file reports movement on every call. Each test gets a fresh temporary
// directory, which is removed with its contents afterwards.
class ChangeCountTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A writable array, because mkdtemp replaces the X's in place; dir then takes the finished
        // path.
        char name[] = "/tmp/zarn-change-count-XXXXXX";
        ASSERT_NE(mkdtemp(name), nullptr);
        dir = name;
    }
    void TearDown() override { std::filesystem::remove_all(dir); }
    std::string dir;
};

TEST_F(ChangeCountTest, ABumpByOneParticipantIsSeenOnceByAnotherAndAQuietDirectoryIsNot) {
    ChangeCount mine = ChangeCount::Open(dir);
    ChangeCount theirs = ChangeCount::Open(dir);
    ASSERT_TRUE(mine.Valid());
    ASSERT_TRUE(theirs.Valid());
    uint64_t seen = 0;
    EXPECT_FALSE(mine.Moved(seen));  // a new file counts from nought
    theirs.Bump();
    EXPECT_TRUE(mine.Moved(seen));
    EXPECT_FALSE(mine.Moved(seen));
    // A participant that comes later shares the same count.
    ChangeCount later = ChangeCount::Open(dir);
    later.Bump();
    theirs.Bump();
    // Two bumps since the last look give one true, and seen jumps from 1 to 3.
    EXPECT_TRUE(mine.Moved(seen));
    EXPECT_EQ(seen, 3u);
    // The mask keeps all the mode bits, so this demands exactly 0600: nothing for group or others.
    EXPECT_EQ(
        std::filesystem::status(dir + "/.changes").permissions() & std::filesystem::perms::all,
        std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

TEST_F(ChangeCountTest, AFileThatCannotServeLeavesACountThatAlwaysSaysMoved) {
    const std::string path = dir + "/.changes";
    struct Case {
        const char* what;
        void (*make)(const std::string& path, const std::string& dir);
    };
    // The lambdas capture nothing, so they convert to plain function pointers and get their paths
    // as arguments.
    const Case cases[] = {
        {"a directory", [](const std::string& p, const std::string&) { mkdir(p.c_str(), 0700); }},
        {"a link to another file",
         [](const std::string& p, const std::string& d) {
             std::ofstream(d + "/elsewhere") << "keep";
             // A failed assertion here leaves only the lambda; the loop body still runs on.
             ASSERT_EQ(symlink((d + "/elsewhere").c_str(), p.c_str()), 0);
         }},
        {"no directory at all",
         [](const std::string&, const std::string& d) { std::filesystem::remove_all(d); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Clears the previous case's obstacle; the directory is then made anew, since the last
        // case deletes it.
        std::filesystem::remove_all(dir);
        mkdir(dir.c_str(), 0700);
        c.make(path, dir);
        ChangeCount count = ChangeCount::Open(dir);
        EXPECT_FALSE(count.Valid());
        uint64_t seen = 0;
        EXPECT_TRUE(count.Moved(seen));
        // With a working file this second call would be false, as nothing was bumped in between.
        EXPECT_TRUE(count.Moved(seen));
        count.Bump();  // harmless
        // Nothing was written through a link.
        if (std::filesystem::exists(dir + "/elsewhere")) {
            // Still the 4 bytes of "keep", so neither Open nor Bump changed the link target's
            // size.
            EXPECT_EQ(std::filesystem::file_size(dir + "/elsewhere"), 4u);
        }
    }
}

}  // namespace
}  // namespace launcher
}  // namespace zarn
