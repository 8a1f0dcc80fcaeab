/*
 * Keeps values under pairs of keys in a map that mirrors one file on disk, which several processes
 * may share. Each Get and Store first calls Refresh, which reloads the map only when the file's
 * identity differs from the one remembered. Store changes the map under an exclusive lock, then
 * Save writes the whole map to a temporary file and renames it over the old one, so a reader finds
 * either the old or the new content. When saving fails the map is marked as not loaded and the
 * next call reads the disk again.
 */
#include "PreferenceStore.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "UniqueHandle.h"

namespace zarn {
namespace router {

namespace {

const char FILE_HEADER[] = "zarn-preferences 1\n";

// Closes a descriptor on every path out.
using FileDescriptor = UniqueFd;

// A relative or unset HOME is passed over for the password database, and "/" is the last resort.
// pw_dir points into buffer, so it has to be copied into the returned string before buffer goes
// away.
std::string HomeDirectory() {
    const char* home = std::getenv("HOME");
    if (home != nullptr && home[0] == '/') {
        return home;
    }
    std::vector<char> buffer(16384);
    struct passwd entry;
    struct passwd* result = nullptr;
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &result) == 0 &&
        result != nullptr && result->pw_dir != nullptr) {
        return result->pw_dir;
    }
    return "/";
}

// "/a/b" gives "/a", "/a" gives "/" and a bare "a" gives ".", so the result is never empty for
// these forms and can be opened as it is.
std::string DirectoryOf(const std::string& path) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? "/" : path.substr(0, slash);
}

bool MakeDirectories(const std::string& path) {
    // Creates each leading part in turn: for "/a/b" first "/a", then "/a/b", where the search
    // finds no further slash and substr takes the whole path. The search starts at 1 to step over
    // the root slash.
    for (size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
        std::string part = path.substr(0, slash);
        if (!part.empty() && mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) {
            return false;
        }
        if (slash == std::string::npos) {
            break;
        }
    }
    struct stat status;
    // EEXIST is also what mkdir reports for a plain file of that name, so the end result is
    // checked to be a directory.
    return stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

bool WriteAll(int fd, const std::string& text) {
    size_t written = 0;
    while (written < text.size()) {
        ssize_t n = write(fd, text.data() + written, text.size() - written);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        written += static_cast<size_t>(n);
    }
    return true;
}

// Reads one "<length> " or "<length>\n" number; false on anything else.
bool ReadLength(const std::string& text, size_t& position, char terminator, size_t& length) {
    size_t start = position;
    length = 0;
    while (position < text.size() && text[position] >= '0' && text[position] <= '9') {
        // Nine digits at most: three such lengths add up to less than 3000000000, so their sum in
        // Load cannot overflow even a 32-bit size_t.
        if (position - start >= 9) {
            return false;
        }
        length = length * 10 + static_cast<size_t>(text[position] - '0');
        ++position;
    }
    if (position == start || position >= text.size() || text[position] != terminator) {
        return false;
    }
    ++position;
    return true;
}

// One record is the three lengths, a newline, the three texts run together and a newline: keys
// "ab" and "c" with value "xyz" become "2 1 3", newline, "abcxyz", newline. As lengths mark the
// borders, the texts may hold blanks, newlines or zero bytes without escaping. ReadLength and Load
// must change together with this.
std::string Serialize(const std::map<std::pair<std::string, std::string>, std::string>& entries) {
    std::string text = FILE_HEADER;
    for (const auto& entry : entries) {
        text += std::to_string(entry.first.first.size()) + ' ' +
                std::to_string(entry.first.second.size()) + ' ' +
                std::to_string(entry.second.size()) + '\n';
        text += entry.first.first;
        text += entry.first.second;
        text += entry.second;
        text += '\n';
    }
    return text;
}

// Temporary files of this store are named "<file>.new-<pid>-<n>"; anything of that form in the
// directory, found while the lock is held, belongs to a writer that died.
const char TEMPORARY_INFIX[] = ".new-";

using Directory = UniqueRef<DIR, closedir>;

}  // namespace

// The other two members are derived from m_filePath, so it has to be declared before them. Without
// a slash, rfind gives npos, and npos + 1 wraps to 0, which makes the whole path the file name.
PreferenceStore::PreferenceStore(std::string filePath)
    : m_filePath(std::move(filePath)),
      m_dirPath(DirectoryOf(m_filePath)),
      m_fileName(m_filePath.substr(m_filePath.rfind('/') + 1)) {}

std::string PreferenceStore::DefaultFilePath() {
    const char* configHome = std::getenv("XDG_CONFIG_HOME");
    std::string base = (configHome != nullptr && configHome[0] == '/')
                           ? std::string(configHome)
                           : HomeDirectory() + "/.config";
    return base + "/zarn/preferences";
}

// A replacement by rename normally shows as another inode, an edit in place as another size or
// modification time, compared down to the nanosecond.
bool PreferenceStore::FileIdentity::operator==(const FileIdentity& other) const {
    return exists == other.exists && device == other.device && inode == other.inode &&
           size == other.size && modified.tv_sec == other.modified.tv_sec &&
           modified.tv_nsec == other.modified.tv_nsec;
}

PreferenceStore::FileIdentity PreferenceStore::IdentityOf(const struct stat& status) {
    FileIdentity identity;
    identity.exists = true;
    identity.device = status.st_dev;
    identity.inode = status.st_ino;
    identity.size = status.st_size;
    identity.modified = status.st_mtim;
    return identity;
}

// Costs one stat when nothing changed. A missing file is no error: current stays at its default,
// which is also what Load records for it, and the store is simply empty.
PreferenceStore::Code PreferenceStore::Refresh(std::string& message) {
    FileIdentity current;
    struct stat status;
    if (stat(m_filePath.c_str(), &status) == 0) {
        current = IdentityOf(status);
    } else if (errno != ENOENT) {
        message = std::string("cannot read the preferences file: ") + std::strerror(errno);
        return STORAGE_ERROR;
    }
    if (m_loaded && current == m_identity) {
        return OK;
    }
    // Load clears the map before it reads, so from here until it succeeds the entries must not
    // count as loaded.
    m_loaded = false;
    Code code = Load(m_entries, m_identity, message);
    // A file that cannot be read is read again next time: it may have been repaired.
    m_loaded = code == OK;
    return code;
}

PreferenceStore::Code PreferenceStore::Load(Entries& entries, FileIdentity& identity,
                                            std::string& message) const {
    entries.clear();
    identity = FileIdentity();
    FileDescriptor fd(open(m_filePath.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.Get() < 0) {
        if (errno == ENOENT) {
            return OK;
        }
        message = std::string("cannot read the preferences file: ") + std::strerror(errno);
        return STORAGE_ERROR;
    }
    // The identity of what is read, not of what the path named a moment ago.
    struct stat status;
    if (fstat(fd.Get(), &status) != 0) {
        message = std::string("cannot read the preferences file: ") + std::strerror(errno);
        return STORAGE_ERROR;
    }
    if (static_cast<size_t>(status.st_size) > MAX_FILE_SIZE + sizeof(FILE_HEADER)) {
        message = "the preferences file is too large";
        return STORAGE_ERROR;
    }
    std::string text;
    text.reserve(static_cast<size_t>(status.st_size));
    char buffer[65536];
    for (;;) {
        ssize_t n = read(fd.Get(), buffer, sizeof(buffer));
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            message = std::string("cannot read the preferences file: ") + std::strerror(errno);
            return STORAGE_ERROR;
        }
        if (n == 0) {
            break;
        }
        text.append(buffer, static_cast<size_t>(n));
        // Checked again while reading, since the file can grow after fstat.
        if (text.size() > MAX_FILE_SIZE + sizeof(FILE_HEADER)) {
            message = "the preferences file is too large";
            return STORAGE_ERROR;
        }
    }
    // A damaged file is reported, never silently replaced: its entries may still be rescued.
    const char* damaged = "the preferences file is damaged";
    size_t headerLength = sizeof(FILE_HEADER) - 1;
    // An existing file shorter than the header, even one of zero bytes, counts as damaged; only a
    // missing one means no preferences.
    if (text.compare(0, headerLength, FILE_HEADER) != 0) {
        message = damaged;
        return STORAGE_ERROR;
    }
    size_t position = headerLength;
    while (position < text.size()) {
        size_t lengths[3];
        if (!ReadLength(text, position, ' ', lengths[0]) ||
            !ReadLength(text, position, ' ', lengths[1]) ||
            !ReadLength(text, position, '\n', lengths[2])) {
            message = damaged;
            return STORAGE_ERROR;
        }
        size_t total = lengths[0] + lengths[1] + lengths[2];
        // The extra 1 is the closing newline. The size test comes first, so the index position +
        // total lies inside the text. For "2 1 3" total is 6, and 7 bytes must remain.
        if (text.size() - position < total + 1 || text[position + total] != '\n') {
            message = damaged;
            return STORAGE_ERROR;
        }
        std::string key1 = text.substr(position, lengths[0]);
        std::string key2 = text.substr(position + lengths[0], lengths[1]);
        // Should a key pair occur twice, the later record wins.
        entries[std::make_pair(std::move(key1), std::move(key2))] =
            text.substr(position + lengths[0] + lengths[1], lengths[2]);
        position += total + 1;
    }
    identity = IdentityOf(status);
    return OK;
}

int PreferenceStore::OpenTemporary(std::string& name) const {
    // An empty name tells Save that the file has no name yet and must be linked in; otherwise
    // mkostemp fills in the Xs and name holds the real path.
    name.clear();
    int fd = open(m_dirPath.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    if (fd >= 0 || (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)) {
        return fd;
    }
    // No unnamed files on this file system: a named one, which a kill may leave behind until
    // the next start.
    name = m_filePath + TEMPORARY_INFIX + "XXXXXX";
    return mkostemp(&name[0], O_CLOEXEC);
}

// Expects the caller to hold the write lock and the directory to exist. The old file stays
// untouched until the rename, so a failure before that loses nothing.
PreferenceStore::Code PreferenceStore::Save(const std::string& text, std::string& message) {
    auto failed = [&message](const char* what) {
        message = std::string(what) + std::strerror(errno);
        return STORAGE_ERROR;
    };
    std::string name;
    FileDescriptor fd(OpenTemporary(name));
    if (fd.Get() < 0) {
        return failed("cannot write the preferences file: ");
    }
    struct stat status;
    // The data must be on disk before the rename, or a crash could leave the final name on an
    // incomplete file. fstat comes after the write so that size and modification time are the
    // final ones.
    if (!WriteAll(fd.Get(), text) || fsync(fd.Get()) != 0 || fstat(fd.Get(), &status) != 0) {
        // unlink may overwrite errno, which failed() turns into the message.
        int error = errno;
        if (!name.empty()) {
            unlink(name.c_str());
        }
        errno = error;
        return failed("cannot write the preferences file: ");
    }
    if (name.empty()) {
        // A file can replace another only through a name; it gets one just before the rename.
        // Any file of that name is a dead writer's: every writer holds the lock.
        name = m_filePath + TEMPORARY_INFIX + std::to_string(getpid());
        std::string self = "/proc/self/fd/" + std::to_string(fd.Get());
        // linkat does not replace an existing name, so a leftover of an earlier process with the
        // same pid has to go first.
        unlink(name.c_str());
        if (linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) != 0) {
            return failed("cannot write the preferences file: ");
        }
    }
    // Closed by hand because a failing close must prevent the rename; Release keeps the destructor
    // from closing the descriptor a second time.
    if (close(fd.Release()) != 0 || rename(name.c_str(), m_filePath.c_str()) != 0) {
        int error = errno;
        unlink(name.c_str());
        errno = error;
        return failed("cannot write the preferences file: ");
    }
    // Renaming keeps the file's inode, size and modification time: what was just written is
    // what the next read would find.
    m_identity = IdentityOf(status);
    // The rename is durable only once the directory itself is on disk.
    FileDescriptor dir(open(m_dirPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // An error here comes after the rename, so the new content is already visible although Store
    // reports a failure.
    if (dir.Get() < 0 || fsync(dir.Get()) != 0) {
        return failed("cannot sync the preferences directory: ");
    }
    return OK;
}

namespace {

// Holds the exclusive lock of the preferences file while it lives.
class WriteLock {
public:
    // The path is a separate lock file because Save replaces the preferences file: a lock on that
    // would stay with the old inode. Closing the descriptor ends the lock. Never nest two of these
    // on one path in a thread, since flock treats each open separately and the second would wait
    // forever.
    explicit WriteLock(const std::string& path)
        : m_fd(open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600)) {
        if (m_fd.Get() < 0) {
            return;
        }
        while (flock(m_fd.Get(), LOCK_EX) != 0) {
            if (errno != EINTR) {
                m_locked = false;
                return;
            }
        }
        m_locked = true;
    }
    bool Locked() const { return m_locked; }

private:
    FileDescriptor m_fd;
    bool m_locked = false;
};

}  // namespace

// An empty value removes the preference. Lengths are checked in bytes before anything on disk is
// touched.
PreferenceStore::Code PreferenceStore::Store(const std::string& key1, const std::string& key2,
                                             const std::string& value, std::string& message) {
    message.clear();
    if (key1.size() > MAX_KEY_LENGTH || key2.size() > MAX_KEY_LENGTH ||
        value.size() > MAX_VALUE_LENGTH) {
        message = "preference key or value too long";
        return INVALID_ARGUMENT;
    }
    if (!MakeDirectories(m_dirPath)) {
        message = std::string("cannot create the preferences directory: ") + std::strerror(errno);
        return STORAGE_ERROR;
    }
    WriteLock lock(m_filePath + ".lock");
    if (!lock.Locked()) {
        message = std::string("cannot lock the preferences file: ") + std::strerror(errno);
        return STORAGE_ERROR;
    }
    // Under the lock: another router may have changed the file since the last read.
    Code code = Refresh(message);
    // Stopping here also keeps an unreadable or damaged file from being overwritten with a nearly
    // empty map.
    if (code != OK) {
        return code;
    }
    auto key = std::make_pair(key1, key2);
    auto found = m_entries.find(key);
    const bool existed = found != m_entries.end();
    // Nothing to write when removing an absent preference or storing the value it already has.
    if (value.empty() ? !existed : existed && found->second == value) {
        return OK;
    }
    // Changed in place (the map may be large), and put back when the change cannot be saved.
    std::string previous;
    if (existed) {
        // The moved-from value is left unspecified, but the entry is erased or overwritten right
        // below.
        previous = std::move(found->second);
    }
    if (value.empty()) {
        m_entries.erase(found);
    } else {
        m_entries[key] = value;
    }
    std::string text = Serialize(m_entries);
    // Removals are exempt from the limit, so a store that is too large can still be shrunk.
    // Undoing the change keeps the map equal to the file, so m_loaded may stay true.
    if (!value.empty() && text.size() > MAX_FILE_SIZE) {
        if (existed) {
            m_entries[key] = std::move(previous);
        } else {
            m_entries.erase(key);
        }
        message = "too many preferences stored";
        return INVALID_ARGUMENT;
    }
    code = Save(text, message);
    if (code != OK) {
        // What is on disk now is unknown; the next call reads it again.
        m_loaded = false;
    }
    return code;
}

// Takes no lock, as the rename in Save swaps whole files. On every failure value is left empty.
PreferenceStore::Code PreferenceStore::Get(const std::string& key1, const std::string& key2,
                                           std::string& value, std::string& message) {
    value.clear();
    message.clear();
    Code code = Refresh(message);
    if (code != OK) {
        return code;
    }
    auto found = m_entries.find(std::make_pair(key1, key2));
    if (found == m_entries.end()) {
        message = "no such preference";
        return NOT_FOUND;
    }
    value = found->second;
    return OK;
}

// Returns 0 when the directory is absent or the lock cannot be had. It waits for a running writer,
// whose temporary file would otherwise be deleted before its rename.
size_t PreferenceStore::RemoveStaleTemporaries() {
    struct stat status;
    if (stat(m_dirPath.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) {
        return 0;
    }
    // Under the lock, no writer is between creating its temporary file and renaming it.
    WriteLock lock(m_filePath + ".lock");
    if (!lock.Locked()) {
        return 0;
    }
    Directory dir(opendir(m_dirPath.c_str()));
    if (!dir) {
        return 0;
    }
    // For "preferences" the prefix is "preferences.new-", which covers both the pid names and
    // those from mkostemp but neither the file itself nor its ".lock".
    const std::string prefix = m_fileName + TEMPORARY_INFIX;
    size_t removed = 0;
    while (const struct dirent* entry = readdir(dir.Get())) {
        if (std::strncmp(entry->d_name, prefix.c_str(), prefix.size()) == 0 &&
            unlinkat(dirfd(dir.Get()), entry->d_name, 0) == 0) {
            ++removed;
        }
    }
    return removed;
}

}  // namespace router
}  // namespace zarn
