/*
 * Runs preference stores on files in temporary folders and checks both their answers and what they
 * leave on disk. A value is named by a pair of keys; Store and Get return a code and can explain a
 * failure in a message. Several stores opened on one file play a restart, a second process or a
 * writer that is killed. The tests expect a write to go through a temporary beside the file, and a
 * reader to notice changes from the file's status.
 */
#include <PreferenceStore.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <string>
#include <thread>

#include "RouterTestDir.h"

using zarn::router::PreferenceStore;

namespace {

// Gives bare names, without descending into subfolders, as a set because directory order is
// unspecified. It throws if the folder does not exist.
std::set<std::string> FilesIn(const std::string& dir) {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        names.insert(entry.path().filename().string());
    }
    return names;
}

// Binary mode keeps every byte as it is. A file that cannot be opened reads as empty text.
std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

TEST(PreferenceStore, ValuesSurviveANewStoreAndKeysNeverBecomePaths) {
    RouterTestDir dir;
    const std::string file = dir.Path() + "/zarn/preferences";
    // These would break a store that used keys as paths or split its file at line ends: parent
    // folders, a slash, and newlines next to digits that resemble a line of lengths. Two empty
    // keys are a valid pair.
    const struct {
        std::string key1, key2, value;
    } entries[] = {
        {"app", "window", "left"},
        {"../../etc", "passwd", "x"},
        {"a/b", "c\nd 3 4", std::string("multi\nline value \xc3\xa9")},
        {"", "", "both keys empty"},
        {"app", "window2", "1 2 3\n"},
    };
    std::string message;
    {
        // This store is gone at the end of the block, so the values read below can only come from
        // the file.
        PreferenceStore store(file);
        for (const auto& e : entries) {
            ASSERT_EQ(store.Store(e.key1, e.key2, e.value, message), PreferenceStore::OK)
                << message;
        }
    }
    PreferenceStore reopened(file);
    for (const auto& e : entries) {
        std::string value;
        ASSERT_EQ(reopened.Get(e.key1, e.key2, value, message), PreferenceStore::OK);
        EXPECT_EQ(value, e.value);
    }
    // One file (and its lock) in the one directory; no temporary left behind.
    EXPECT_EQ(FilesIn(dir.Path()), (std::set<std::string>{"zarn"}));
    EXPECT_EQ(FilesIn(dir.Path() + "/zarn"),
              (std::set<std::string>{"preferences", "preferences.lock"}));
    struct stat status;
    ASSERT_EQ(stat(file.c_str(), &status), 0);
    // 0077 masks the permissions of group and others: mode 0600 gives 0 and passes, while 0644
    // would give 0044.
    EXPECT_EQ(status.st_mode & 0077, 0u);
}

TEST(PreferenceStore, AnEmptyValueDeletesAndAMissingEntryGivesANonzeroCode) {
    RouterTestDir dir;
    PreferenceStore store(dir.Path() + "/zarn/preferences");
    std::string value;
    std::string message;
    EXPECT_EQ(store.Get("a", "b", value, message), PreferenceStore::NOT_FOUND);
    ASSERT_EQ(store.Store("a", "b", "v", message), PreferenceStore::OK);
    ASSERT_EQ(store.Store("a", "c", "w", message), PreferenceStore::OK);
    // Storing an empty value removes the entry, so Get answers NOT_FOUND rather than OK with empty
    // text. The neighbour under the same first key must stay.
    ASSERT_EQ(store.Store("a", "b", "", message), PreferenceStore::OK);
    EXPECT_EQ(store.Get("a", "b", value, message), PreferenceStore::NOT_FOUND);
    EXPECT_NE(message, "");
    EXPECT_EQ(store.Get("a", "c", value, message), PreferenceStore::OK);
    EXPECT_EQ(value, "w");
    // Keys are a pair, not a concatenation.
    ASSERT_EQ(store.Store("ab", "", "x", message), PreferenceStore::OK);
    // Joined together, the pairs "ab", "" and "a", "b" would both be "ab", and this would find
    // "x".
    EXPECT_EQ(store.Get("a", "b", value, message), PreferenceStore::NOT_FOUND);
}

TEST(PreferenceStore, ADamagedFileIsReportedAndNeverOverwritten) {
    RouterTestDir dir;
    // The second line announces keys of 3 and 3 bytes and a value of 900, but only 8 bytes follow:
    // abc, def and the two bytes gh.
    const std::string damaged = "zarn-preferences 1\n3 3 900\nabcdefgh";
    const std::string file = dir.Write("zarn/preferences", damaged);
    PreferenceStore store(file);
    std::string value;
    std::string message;
    EXPECT_EQ(store.Get("abc", "def", value, message), PreferenceStore::STORAGE_ERROR);
    // Writing must fail as well: a new file built from the part that could be read would destroy
    // the rest.
    EXPECT_EQ(store.Store("k", "l", "v", message), PreferenceStore::STORAGE_ERROR);
    std::ifstream in(file, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), damaged);
}

TEST(PreferenceStore, OversizedKeysAndValuesAreRefused) {
    RouterTestDir dir;
    PreferenceStore store(dir.Path() + "/zarn/preferences");
    std::string message;
    // One character over the limit with everything else valid, so the refusal can only be about
    // the length.
    EXPECT_EQ(store.Store(std::string(PreferenceStore::MAX_KEY_LENGTH + 1, 'k'), "b", "v", message),
              PreferenceStore::INVALID_ARGUMENT);
    EXPECT_EQ(
        store.Store("a", "b", std::string(PreferenceStore::MAX_VALUE_LENGTH + 1, 'v'), message),
        PreferenceStore::INVALID_ARGUMENT);
}

TEST(PreferenceStore, TheFileLivesUnderXdgConfigHomeOrTheHomeConfigFolder) {
    // Copied into strings because setenv may invalidate what getenv returned. Whether the variable
    // was set is kept apart, since an empty value and no value are different states.
    std::string savedConfig = getenv("XDG_CONFIG_HOME") ? getenv("XDG_CONFIG_HOME") : "";
    bool hadConfig = getenv("XDG_CONFIG_HOME") != nullptr;
    std::string savedHome = getenv("HOME") ? getenv("HOME") : "";
    setenv("HOME", "/home/someone", 1);
    setenv("XDG_CONFIG_HOME", "/tmp/cfg", 1);
    EXPECT_EQ(PreferenceStore::DefaultFilePath(), "/tmp/cfg/zarn/preferences");
    // A relative folder is ignored as if the variable were unset; otherwise the file's place would
    // depend on the working directory.
    setenv("XDG_CONFIG_HOME", "relative/cfg", 1);
    EXPECT_EQ(PreferenceStore::DefaultFilePath(), "/home/someone/.config/zarn/preferences");
    unsetenv("XDG_CONFIG_HOME");
    EXPECT_EQ(PreferenceStore::DefaultFilePath(), "/home/someone/.config/zarn/preferences");
    setenv("HOME", savedHome.c_str(), 1);
    // If the variable was not set at the start, the unsetenv above has already restored that
    // state.
    if (hadConfig) {
        setenv("XDG_CONFIG_HOME", savedConfig.c_str(), 1);
    }
}

TEST(PreferenceStore, AReadSeesWhatAnotherStoreWroteAndAFileRemovedMeanwhile) {
    RouterTestDir dir;
    const std::string file = dir.Path() + "/zarn/preferences";
    PreferenceStore reader(file);
    PreferenceStore writer(file);  // another router on another bus, sharing the file
    std::string value;
    std::string message;
    ASSERT_EQ(writer.Store("app", "size", "small", message), PreferenceStore::OK);
    ASSERT_EQ(reader.Get("app", "size", value, message), PreferenceStore::OK);
    EXPECT_EQ(value, "small");
    // Same length, written within the same instant: only the file's identity tells them apart.
    ASSERT_EQ(writer.Store("app", "size", "large", message), PreferenceStore::OK);
    ASSERT_EQ(reader.Get("app", "size", value, message), PreferenceStore::OK);
    EXPECT_EQ(value, "large");
    // The reader's own write starts from the file as it is, not from what it read before.
    ASSERT_EQ(writer.Store("app", "colour", "red", message), PreferenceStore::OK);
    ASSERT_EQ(reader.Store("app", "size", "medium", message), PreferenceStore::OK);
    // Had the reader written back its own copy, which knew only the size, the colour would be
    // gone.
    ASSERT_EQ(writer.Get("app", "colour", value, message), PreferenceStore::OK);
    EXPECT_EQ(value, "red");
    ASSERT_EQ(writer.Get("app", "size", value, message), PreferenceStore::OK);
    EXPECT_EQ(value, "medium");

    ASSERT_EQ(unlink(file.c_str()), 0);
    // A missing file counts as an empty store, not as a storage error, and the copy read earlier
    // must not answer for it.
    EXPECT_EQ(reader.Get("app", "size", value, message), PreferenceStore::NOT_FOUND);
}

TEST(PreferenceStore, AnUnchangedFileIsNotReadAgainAndAChangedOneIs) {
    RouterTestDir dir;
    const std::string file = dir.Path() + "/zarn/preferences";
    PreferenceStore store(file);
    std::string value;
    std::string message;
    ASSERT_EQ(store.Store("k", "l", "aaaa", message), PreferenceStore::OK);
    // Makes sure the store holds a parsed copy before the file is changed behind its back.
    ASSERT_EQ(store.Get("k", "l", value, message), PreferenceStore::OK);
    struct stat before;
    ASSERT_EQ(stat(file.c_str(), &before), 0);

    // Rewritten in place with the same size, and its modification time put back: to the store
    // it is the same file, so the parsed copy answers.
    std::string text = ReadAll(file);
    // Four bytes replace four, so the file keeps its size and the lengths recorded in it stay
    // true.
    text.replace(text.find("aaaa"), 4, "bbbb");
    {
        // Opening for reading and writing does not truncate or replace the file, so it keeps its
        // inode.
        std::fstream out(file, std::ios::in | std::ios::out | std::ios::binary);
        out.write(text.data(), static_cast<std::streamsize>(text.size()));
    }
    // The first element is the access time, the second the modification time. The change time
    // cannot be put back this way, so a store that compared it as well could read the file again
    // here.
    const struct timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
    ASSERT_EQ(store.Get("k", "l", value, message), PreferenceStore::OK);
    EXPECT_EQ(value, "aaaa");

    // Only the modification time moves, by one second, and that alone must make the store read the
    // file again.
    const struct timespec later[2] = {before.st_atim,
                                      {before.st_mtim.tv_sec + 1, before.st_mtim.tv_nsec}};
    ASSERT_EQ(utimensat(AT_FDCWD, file.c_str(), later, 0), 0);
    ASSERT_EQ(store.Get("k", "l", value, message), PreferenceStore::OK);
    EXPECT_EQ(value, "bbbb");
}

TEST(PreferenceStore, AWriterKilledAtAnyMomentLeavesAWholeFileAndNoTemporaryAfterAStart) {
    RouterTestDir dir;
    const std::string file = dir.Path() + "/zarn/preferences";
    {
        PreferenceStore store(file);
        std::string message;
        ASSERT_EQ(store.Store("keep", "me", "kept", message), PreferenceStore::OK);
    }
    // Large values make each write long enough for kills to land inside it.
    const std::string big(256 * 1024, 'v');
    // A fixed seed gives the same series of delays on every run.
    std::mt19937 random(7);
    // All rounds use the same file, so each writer starts from whatever the previous kill left
    // behind.
    for (int round = 0; round < 40; ++round) {
        pid_t child = fork();
        ASSERT_GE(child, 0);
        // The child never leaves this loop and so never returns into the test framework; only the
        // kill ends it. Eight keys in rotation keep the file near 8 times 256 KiB, about 2 MiB,
        // while the appended number makes every value new.
        if (child == 0) {
            PreferenceStore store(file);
            std::string message;
            for (int i = 0;; ++i) {
                store.Store("bulk", std::to_string(i % 8), big + std::to_string(i), message);
            }
        }
        // Waits between 0 and 19999 microseconds, so the kills fall at different points of the
        // writer's work, some perhaps before its first write.
        std::this_thread::sleep_for(std::chrono::microseconds(random() % 20000));
        kill(child, SIGKILL);
        int status = 0;
        // Waiting reaps the child and makes sure it is gone before the next round or the checks
        // below touch the folder.
        ASSERT_EQ(waitpid(child, &status, 0), child);
    }
    // The lock file outlives the killed writers and must not keep a new store out.
    PreferenceStore restarted(file);
    restarted.RemoveStaleTemporaries();
    EXPECT_EQ(FilesIn(dir.Path() + "/zarn"),
              (std::set<std::string>{"preferences", "preferences.lock"}));
    std::string value;
    std::string message;
    // Written before the first kill and carried along by every rewrite since, so a file cut short
    // or lost at any point would show here.
    ASSERT_EQ(restarted.Get("keep", "me", value, message), PreferenceStore::OK) << message;
    EXPECT_EQ(value, "kept");
}

TEST(PreferenceStore, AStartRemovesOnlyTheStoresOwnLeftovers) {
    RouterTestDir dir;
    // Both leftovers have the file's own name followed by .new- and some ending. The backup shares
    // only the start of that pattern and other.new-1 only its end, so those two must stay.
    dir.Write("zarn/preferences.new-4242", "half a write");
    dir.Write("zarn/preferences.new-Ab12Cd", "another");
    dir.Write("zarn/preferences.backup", "the user's own copy");
    dir.Write("zarn/other.new-1", "not ours");
    PreferenceStore store(dir.Path() + "/zarn/preferences");
    EXPECT_EQ(store.RemoveStaleTemporaries(), 2u);
    // The test never wrote preferences.lock, so the store made it. The preferences file itself is
    // absent, because cleaning up does not create one.
    EXPECT_EQ(FilesIn(dir.Path() + "/zarn"),
              (std::set<std::string>{"preferences.backup", "other.new-1", "preferences.lock"}));

    RouterTestDir empty;
    PreferenceStore nowhere(empty.Path() + "/zarn/preferences");
    // Without the folder there is nothing to remove, and the store must not create it just to have
    // a place for its lock.
    EXPECT_EQ(nowhere.RemoveStaleTemporaries(), 0u);
    EXPECT_FALSE(std::filesystem::exists(empty.Path() + "/zarn")) << "a start created the folder";
}
