#include "ChangeCount.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zarn {
namespace launcher {

namespace {

// One page: the file is never made smaller, so the word never lies past its end.
const size_t MAP_BYTES = 4096;

}  // namespace

ChangeCount ChangeCount::Open(const std::string& dir) {
    const std::string path = dir + "/.changes";
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        return ChangeCount();
    }
    struct stat status {};
    void* map = MAP_FAILED;
    // Two participants may make it at once; each only ever grows it to the same size.
    if (fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && status.st_uid == geteuid() &&
        (status.st_size >= static_cast<off_t>(MAP_BYTES) ||
         ftruncate(fd, static_cast<off_t>(MAP_BYTES)) == 0)) {
        map = mmap(nullptr, MAP_BYTES, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    }
    close(fd);
    return map == MAP_FAILED ? ChangeCount() : ChangeCount(static_cast<uint64_t*>(map));
}

ChangeCount::~ChangeCount() {
    if (m_word != nullptr) {
        munmap(m_word, MAP_BYTES);
    }
}

ChangeCount::ChangeCount(ChangeCount&& other) noexcept : m_word(other.m_word) {
    other.m_word = nullptr;
}

ChangeCount& ChangeCount::operator=(ChangeCount&& other) noexcept {
    if (this != &other) {
        if (m_word != nullptr) {
            munmap(m_word, MAP_BYTES);
        }
        m_word = other.m_word;
        other.m_word = nullptr;
    }
    return *this;
}

void ChangeCount::Bump() {
    if (m_word != nullptr) {
        // After the change itself (a rename or unlink, done when it returned): whoever sees the
        // new count finds the change in its watch.
        __atomic_fetch_add(m_word, 1, __ATOMIC_SEQ_CST);
    }
}

bool ChangeCount::Moved(uint64_t& seen) const {
    if (m_word == nullptr) {
        return true;
    }
    const uint64_t now = __atomic_load_n(m_word, __ATOMIC_SEQ_CST);
    if (now == seen) {
        return false;
    }
    seen = now;
    return true;
}

}  // namespace launcher
}  // namespace zarn
