#include "PreferenceStore.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace zarn {
namespace router {

namespace {

const char FILE_HEADER[] = "zarn-preferences 1\n";

// Closes a descriptor on every path out.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : m_fd(fd) {}
    ~FileDescriptor() {
        if (m_fd >= 0) {
            close(m_fd);
        }
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int Get() const { return m_fd; }
    int Release() {
        int fd = m_fd;
        m_fd = -1;
        return fd;
    }

private:
    int m_fd;
};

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

std::string DirectoryOf(const std::string& path) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? "/" : path.substr(0, slash);
}

bool MakeDirectories(const std::string& path) {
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

}  // namespace

PreferenceStore::PreferenceStore(std::string filePath)
    : m_filePath(std::move(filePath)), m_dirPath(DirectoryOf(m_filePath)) {}

std::string PreferenceStore::DefaultFilePath() {
    const char* configHome = std::getenv("XDG_CONFIG_HOME");
    std::string base = (configHome != nullptr && configHome[0] == '/')
                           ? std::string(configHome)
                           : HomeDirectory() + "/.config";
    return base + "/zarn/preferences";
}

PreferenceStore::Code PreferenceStore::Load(Entries& entries, std::string& message) const {
    entries.clear();
    FileDescriptor fd(open(m_filePath.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.Get() < 0) {
        if (errno == ENOENT) {
            return OK;
        }
        message = std::string("cannot read the preferences file: ") + std::strerror(errno);
        return STORAGE_ERROR;
    }
    std::string text;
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
        if (text.size() > MAX_FILE_SIZE + sizeof(FILE_HEADER)) {
            message = "the preferences file is too large";
            return STORAGE_ERROR;
        }
    }
    // A damaged file is reported, never silently replaced: its entries may still be rescued.
    const char* damaged = "the preferences file is damaged";
    size_t headerLength = sizeof(FILE_HEADER) - 1;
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
        if (text.size() - position < total + 1 || text[position + total] != '\n') {
            message = damaged;
            return STORAGE_ERROR;
        }
        std::string key1 = text.substr(position, lengths[0]);
        std::string key2 = text.substr(position + lengths[0], lengths[1]);
        entries[std::make_pair(std::move(key1), std::move(key2))] =
            text.substr(position + lengths[0] + lengths[1], lengths[2]);
        position += total + 1;
    }
    return OK;
}

PreferenceStore::Code PreferenceStore::Save(const Entries& entries, std::string& message) const {
    std::string text = Serialize(entries);
    std::string temporary = m_filePath + ".XXXXXX";
    FileDescriptor fd(mkostemp(&temporary[0], O_CLOEXEC));
    if (fd.Get() < 0) {
        message = std::string("cannot write the preferences file: ") + std::strerror(errno);
        return STORAGE_ERROR;
    }
    bool ok = WriteAll(fd.Get(), text) && fsync(fd.Get()) == 0;
    int closeResult = close(fd.Release());
    if (!ok || closeResult != 0 || rename(temporary.c_str(), m_filePath.c_str()) != 0) {
        message = std::string("cannot write the preferences file: ") + std::strerror(errno);
        unlink(temporary.c_str());
        return STORAGE_ERROR;
    }
    // The rename is durable only once the directory itself is on disk.
    FileDescriptor dir(open(m_dirPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.Get() < 0 || fsync(dir.Get()) != 0) {
        message = std::string("cannot sync the preferences directory: ") + std::strerror(errno);
        return STORAGE_ERROR;
    }
    return OK;
}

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
    FileDescriptor lock(
        open((m_filePath + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (lock.Get() < 0) {
        message = std::string("cannot lock the preferences file: ") + std::strerror(errno);
        return STORAGE_ERROR;
    }
    while (flock(lock.Get(), LOCK_EX) != 0) {
        if (errno != EINTR) {
            message = std::string("cannot lock the preferences file: ") + std::strerror(errno);
            return STORAGE_ERROR;
        }
    }
    Entries entries;
    Code code = Load(entries, message);
    if (code != OK) {
        return code;
    }
    auto key = std::make_pair(key1, key2);
    auto found = entries.find(key);
    if (value.empty()) {
        if (found == entries.end()) {
            return OK;
        }
        entries.erase(found);
    } else {
        if (found != entries.end() && found->second == value) {
            return OK;
        }
        entries[key] = value;
        if (Serialize(entries).size() > MAX_FILE_SIZE) {
            message = "too many preferences stored";
            return INVALID_ARGUMENT;
        }
    }
    return Save(entries, message);
}

PreferenceStore::Code PreferenceStore::Get(const std::string& key1, const std::string& key2,
                                           std::string& value, std::string& message) const {
    value.clear();
    message.clear();
    Entries entries;
    Code code = Load(entries, message);
    if (code != OK) {
        return code;
    }
    auto found = entries.find(std::make_pair(key1, key2));
    if (found == entries.end()) {
        message = "no such preference";
        return NOT_FOUND;
    }
    value = found->second;
    return OK;
}

}  // namespace router
}  // namespace zarn
