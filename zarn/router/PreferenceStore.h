// Stored preferences: one value per pair of texts, all in one file. The texts are keys inside
// the file and never become parts of a path. Every change rewrites the file atomically
// (temporary file in the same directory, fsync, rename, fsync of the directory) under an
// exclusive lock, so a crash leaves either the old or the new file and two routers sharing the
// file (two buses of one user) never lose each other's changes. Nothing is cached: every read
// sees the file as it is. Used by the router's single event-loop thread only.
#ifndef ZARN_ROUTER_PREFERENCE_STORE_H
#define ZARN_ROUTER_PREFERENCE_STORE_H

#include <cstddef>
#include <map>
#include <string>
#include <utility>

namespace zarn {
namespace router {

class PreferenceStore {
public:
    enum Code : int { OK = 0, NOT_FOUND = 1, STORAGE_ERROR = 2, INVALID_ARGUMENT = 3 };

    static const size_t MAX_KEY_LENGTH = 4096;
    static const size_t MAX_VALUE_LENGTH = 1024 * 1024;
    static const size_t MAX_FILE_SIZE = 16 * 1024 * 1024;

    // filePath: the preferences file; its directory is created (0700) on the first store.
    explicit PreferenceStore(std::string filePath);
    // $XDG_CONFIG_HOME/zarn/preferences, or ~/.config/zarn/preferences when XDG_CONFIG_HOME is
    // unset or not absolute.
    static std::string DefaultFilePath();

    // An empty value deletes the entry. On failure, message says why (never a stored text).
    Code Store(const std::string& key1, const std::string& key2, const std::string& value,
               std::string& message);
    // On success value holds the stored value; a missing entry gives NOT_FOUND.
    Code Get(const std::string& key1, const std::string& key2, std::string& value,
             std::string& message) const;

private:
    using Entries = std::map<std::pair<std::string, std::string>, std::string>;

    Code Load(Entries& entries, std::string& message) const;
    Code Save(const Entries& entries, std::string& message) const;

    std::string m_filePath;
    std::string m_dirPath;
};

}  // namespace router
}  // namespace zarn

#endif  // ZARN_ROUTER_PREFERENCE_STORE_H
