#include <PreferenceStore.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <set>
#include <string>

#include "RouterTestDir.h"

using zarn::router::PreferenceStore;

namespace {

std::set<std::string> FilesIn(const std::string& dir) {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        names.insert(entry.path().filename().string());
    }
    return names;
}

}  // namespace

TEST(PreferenceStore, ValuesSurviveANewStoreAndKeysNeverBecomePaths) {
    RouterTestDir dir;
    const std::string file = dir.Path() + "/zarn/preferences";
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
    ASSERT_EQ(store.Store("a", "b", "", message), PreferenceStore::OK);
    EXPECT_EQ(store.Get("a", "b", value, message), PreferenceStore::NOT_FOUND);
    EXPECT_NE(message, "");
    EXPECT_EQ(store.Get("a", "c", value, message), PreferenceStore::OK);
    EXPECT_EQ(value, "w");
    // Keys are a pair, not a concatenation.
    ASSERT_EQ(store.Store("ab", "", "x", message), PreferenceStore::OK);
    EXPECT_EQ(store.Get("a", "b", value, message), PreferenceStore::NOT_FOUND);
}

TEST(PreferenceStore, ADamagedFileIsReportedAndNeverOverwritten) {
    RouterTestDir dir;
    const std::string damaged = "zarn-preferences 1\n3 3 900\nabcdefgh";
    const std::string file = dir.Write("zarn/preferences", damaged);
    PreferenceStore store(file);
    std::string value;
    std::string message;
    EXPECT_EQ(store.Get("abc", "def", value, message), PreferenceStore::STORAGE_ERROR);
    EXPECT_EQ(store.Store("k", "l", "v", message), PreferenceStore::STORAGE_ERROR);
    std::ifstream in(file, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), damaged);
}

TEST(PreferenceStore, OversizedKeysAndValuesAreRefused) {
    RouterTestDir dir;
    PreferenceStore store(dir.Path() + "/zarn/preferences");
    std::string message;
    EXPECT_EQ(store.Store(std::string(PreferenceStore::MAX_KEY_LENGTH + 1, 'k'), "b", "v", message),
              PreferenceStore::INVALID_ARGUMENT);
    EXPECT_EQ(
        store.Store("a", "b", std::string(PreferenceStore::MAX_VALUE_LENGTH + 1, 'v'), message),
        PreferenceStore::INVALID_ARGUMENT);
}

TEST(PreferenceStore, TheFileLivesUnderXdgConfigHomeOrTheHomeConfigFolder) {
    std::string savedConfig = getenv("XDG_CONFIG_HOME") ? getenv("XDG_CONFIG_HOME") : "";
    bool hadConfig = getenv("XDG_CONFIG_HOME") != nullptr;
    std::string savedHome = getenv("HOME") ? getenv("HOME") : "";
    setenv("HOME", "/home/someone", 1);
    setenv("XDG_CONFIG_HOME", "/tmp/cfg", 1);
    EXPECT_EQ(PreferenceStore::DefaultFilePath(), "/tmp/cfg/zarn/preferences");
    setenv("XDG_CONFIG_HOME", "relative/cfg", 1);
    EXPECT_EQ(PreferenceStore::DefaultFilePath(), "/home/someone/.config/zarn/preferences");
    unsetenv("XDG_CONFIG_HOME");
    EXPECT_EQ(PreferenceStore::DefaultFilePath(), "/home/someone/.config/zarn/preferences");
    setenv("HOME", savedHome.c_str(), 1);
    if (hadConfig) {
        setenv("XDG_CONFIG_HOME", savedConfig.c_str(), 1);
    }
}
