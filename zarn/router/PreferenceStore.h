// Stored preferences: one value per pair of texts, all in one file. The texts are keys inside
// the file and never become parts of a path.
//
// Reads: the parsed file is kept in memory together with the identity of the file it came from
// (device, inode, size, modification time); a read costs one stat, and the file is read and
// parsed again only when that identity changed, so a change made by another router sharing the
// file (two buses of one user) is seen by the next read.
//
// Writes: every change rewrites the file atomically under an exclusive lock (preferences.lock):
// the new contents go into an unnamed temporary file in the same directory (O_TMPFILE; a named
// one where the file system has none), which is synced, given a temporary name and renamed over
// the file, and the directory is synced. A crash leaves either the old or the new file, and two
// routers never lose each other's changes. A kill between naming and renaming may leave the
// temporary file; RemoveStaleTemporaries, called when the router starts, deletes such leftovers
// under the same lock.
//
// Used by the router's single event-loop thread only.
#ifndef ZARN_ROUTER_PREFERENCE_STORE_H
#define ZARN_ROUTER_PREFERENCE_STORE_H

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <ctime>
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
             std::string& message);

    // Deletes temporary files that an earlier writer, killed mid-write, left in the file's
    // directory. Never creates the directory. Returns how many were removed.
    size_t RemoveStaleTemporaries();

private:
    using Entries = std::map<std::pair<std::string, std::string>, std::string>;

    // What identifies one version of the file on disk; absent when there is no file.
    struct FileIdentity {
        bool exists = false;
        dev_t device = 0;
        ino_t inode = 0;
        off_t size = 0;
        struct timespec modified = {0, 0};
        bool operator==(const FileIdentity& other) const;
    };

    static FileIdentity IdentityOf(const struct stat& status);
    // Brings m_entries up to date with the file, reading it only when its identity changed.
    Code Refresh(std::string& message);
    Code Load(Entries& entries, FileIdentity& identity, std::string& message) const;
    Code Save(const std::string& text, std::string& message);
    // Opens the file that Save fills: unnamed when possible. `name` is empty for an unnamed one.
    int OpenTemporary(std::string& name) const;

    std::string m_filePath;
    std::string m_dirPath;
    std::string m_fileName;
    // The file as last read or written, and which version of it that was.
    Entries m_entries;
    FileIdentity m_identity;
    bool m_loaded = false;
};

}  // namespace router
}  // namespace zarn

#endif  // ZARN_ROUTER_PREFERENCE_STORE_H
