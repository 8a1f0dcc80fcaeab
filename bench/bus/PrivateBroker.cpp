/*
 * Builds a temporary directory and a listening socket, then forks a helper that hides the
 * machine's journal, starts the launcher and relays warnings. The helper reports the launcher's
 * pid through a pipe; the constructor then polls until the bus answers and the broker's own
 * process is found under the launcher. Three generations result: this process, the helper, and the
 * launcher with the broker as its child. Stop undoes it all and serves the destructor as well as a
 * constructor that fails halfway.
 */
#include "PrivateBroker.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <thread>

// Environment() copies from this; the launcher's process points it at its own list just before
// execvp, which passes it on.
extern char** environ;

namespace tesral_bench {

namespace {

const char* const JOURNAL_SOCKET = "/run/systemd/journal/socket";
// The broker keeps its per-user byte quota, connections per user times this, in 32 bits of
// a unit it derives from it: one byte under 128 MiB keeps it from wrapping to 0.
const uint64_t MAX_OUTGOING_BYTES = 134217727;

// Reads errno, so nothing that may change it can come between the failed call and this one; Listen
// saves it around close for that reason.
[[noreturn]] void Fail(const std::string& what) {
    throw std::runtime_error(what + ": " + std::strerror(errno));
}

int Listen(const std::string& path) {
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) Fail("socket");
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The terminating zero needs a byte too: with the 108 bytes Linux has here, a path of 107
    // characters fits and one of 108 is refused.
    if (path.size() >= sizeof address.sun_path) {
        close(fd);
        throw std::runtime_error(path + ": path too long for a socket");
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) < 0 ||
        listen(fd, SOMAXCONN) < 0) {
        int saved = errno;
        close(fd);
        errno = saved;
        Fail("listening on " + path);
    }
    return fd;
}

// The value of KEY in one datagram of the journal's native protocol: "KEY=value\n" or, for
// a value holding a line feed, "KEY\n" followed by its 64-bit little-endian length and bytes.
std::string JournalField(const std::string& datagram, const std::string& key) {
    size_t pos = 0;
    while (pos < datagram.size()) {
        size_t end = datagram.find('\n', pos);
        if (end == std::string::npos) end = datagram.size();
        std::string line = datagram.substr(pos, end - pos);
        size_t eq = line.find('=');
        if (eq != std::string::npos) {
            if (line.compare(0, eq, key) == 0 && eq == key.size()) return line.substr(eq + 1);
            pos = end + 1;
            continue;
        }
        uint64_t length = 0;
        // A datagram cut off inside the length ends the search, and the caller gets an empty
        // string as for a missing key.
        if (end + 1 + 8 > datagram.size()) break;
        // Runs from the last byte to the first, so the most significant is shifted in first: the
        // bytes 5, 1 and six zeros give 1 * 256 + 5 = 261.
        for (size_t i = 8; i-- > 0;)
            length = (length << 8) | static_cast<unsigned char>(datagram[end + 1 + i]);
        size_t value = end + 1 + 8;
        // Compares with the bytes that are left instead of adding length to value, a sum that a
        // huge length would wrap around.
        if (length > datagram.size() - value) break;
        if (line == key) return datagram.substr(value, length);
        // Steps over the line feed after the value. A three-letter key at 0 has its length at 4 to
        // 11 and its value at 12; with 5 bytes of value the next field starts at 18.
        pos = value + length + 1;
    }
    return {};
}

// The helper's life: holds the journal socket in its own mount namespace, starts the
// launcher on the listening socket and copies the broker's warnings to stderr until the
// launcher ends. Runs in a child of a single-threaded process.
[[noreturn]] void RunHelper(int listenFd, int report, const std::string& config,
                            const std::vector<std::string>& environment) {
    // A process group of its own lets Stop reach the helper and the processes that stay in its
    // group with one kill.
    setpgid(0, 0);
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // Leaves by _exit, so the exit handlers and stdio buffers copied from the parent by fork are
    // not run or written a second time.
    auto die = [](const char* what) {
        std::fprintf(stderr, "broker helper: %s: %s\n", what, std::strerror(errno));
        _exit(126);
    };
    if (unshare(CLONE_NEWNS) < 0) die("a mount namespace of its own (needs root)");
    // A new namespace starts with the propagation of the old one; on shared mounts, the tmpfs
    // below would appear in the machine's namespace too unless the tree is made private first.
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) < 0) die("private mounts");
    // Covers what exists: /run/systemd on a machine with systemd, else /run itself.
    const char* cover = access("/run/systemd", F_OK) == 0 ? "/run/systemd" : "/run";
    if (mount("tesral-bench", cover, "tmpfs", 0, "mode=0755") < 0) die("tmpfs");
    // Needed only when /run itself was covered. Otherwise the directory is the mount point and
    // this fails harmlessly, which is why the result is not checked.
    mkdir("/run/systemd", 0755);
    if (mkdir("/run/systemd/journal", 0755) < 0) die("journal directory");
    int journal = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, JOURNAL_SOCKET);
    if (journal < 0 || bind(journal, reinterpret_cast<sockaddr*>(&address), sizeof address) < 0)
        die("journal socket");
    int receive = 8 << 20;
    setsockopt(journal, SOL_SOCKET, SO_RCVBUF, &receive, sizeof receive);

    // The journal socket is bound before the fork, so the launcher finds it however early it
    // looks.
    pid_t launcher = fork();
    if (launcher < 0) die("fork");
    if (launcher == 0) {
        // This setting is not inherited through fork, so the launcher's process has to ask for it
        // again, now with the helper as the parent.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        // Socket activation: the listening socket is descriptor 3.
        if (listenFd == 3) {
            // The descriptor was opened close-on-exec and is already in place, so the flag must be
            // cleared by hand; a copy made by dup2 starts without it.
            fcntl(3, F_SETFD, 0);
        } else if (dup2(listenFd, 3) < 0) {
            _exit(126);
        }
        std::vector<std::string> env = environment;
        env.push_back("LISTEN_FDS=1");
        // The receiver of the sockets compares this with its own pid. It can only be filled in
        // after the fork, and execvp keeps the pid.
        env.push_back("LISTEN_PID=" + std::to_string(getpid()));
        std::vector<char*> envp;
        for (std::string& entry : env) envp.push_back(&entry[0]);
        envp.push_back(nullptr);
        std::string configArg = "--config-file=" + config;
        char* argv[] = {const_cast<char*>("dbus-broker-launch"), const_cast<char*>("--scope"),
                        const_cast<char*>("user"), &configArg[0], nullptr};
        environ = envp.data();
        execvp(argv[0], argv);
        std::fprintf(stderr, "broker helper: dbus-broker-launch: %s\n", std::strerror(errno));
        _exit(127);
    }
    close(listenFd);
    int32_t pid = launcher;
    // Sent as soon as fork has worked, so it does not tell whether execvp succeeded; the
    // constructor learns that from whether the bus answers.
    if (write(report, &pid, sizeof pid) != sizeof pid) _exit(126);
    close(report);
    std::string datagram(1 << 20, '\0');
    for (;;) {
        int status = 0;
        if (waitpid(launcher, &status, WNOHANG) == launcher) _exit(0);
        pollfd p{journal, POLLIN, 0};
        // The timeout makes the loop look at the launcher again at least every 200 ms when nothing
        // is logged.
        if (poll(&p, 1, 200) <= 0) continue;
        ssize_t n = recv(journal, &datagram[0], datagram.size(), 0);
        if (n <= 0) continue;
        std::string text(datagram.data(), static_cast<size_t>(n));
        // Warnings and worse: the broker's statistics come at "info".
        std::string priority = JournalField(text, "PRIORITY");
        // Lower numbers are more severe: 4 (warning) is copied, 6 (info) is not, and neither is an
        // entry without a priority.
        if (!priority.empty() && std::atoi(priority.c_str()) <= 4) {
            std::string line = "broker: " + JournalField(text, "MESSAGE") + "\n";
            if (write(2, line.data(), line.size()) < 0) {
            }
        }
    }
}

// The child of `parent` that runs the program named `name`, 0 if there is none yet.
pid_t ChildNamed(pid_t parent, const std::string& name) {
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string pid = entry.path().filename();
        // Only the all-digit names in /proc are processes. One that ends during the scan reads as
        // empty text and is skipped below.
        if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream in(entry.path() / "stat");
        std::string text((std::istreambuf_iterator<char>(in)), {});
        // The name stands in parentheses and may hold some itself, hence the last closing one. In
        // "812 (dbus-broker) S 800" the name is dbus-broker and the parent 800.
        size_t open = text.find('('), close = text.rfind(')');
        if (open == std::string::npos || close == std::string::npos) continue;
        // After the name: state, then the parent's pid.
        int ppid = 0;
        char state = 0;
        if (std::sscanf(text.c_str() + close + 1, " %c %d", &state, &ppid) != 2) continue;
        // The whole name must match, so the launcher's longer name is not taken for the broker's.
        // The kernel keeps 15 characters here, so a longer name to look for would never be found.
        if (ppid == parent && text.compare(open + 1, close - open - 1, name) == 0)
            return static_cast<pid_t>(std::stoi(pid));
    }
    return 0;
}

// A connection alone proves little: the socket listens before the launcher starts, so connecting
// succeeds with nobody serving it. Only a reply to GetId shows that the broker is at work.
bool Answers(const std::string& address) {
    sd_bus* bus = nullptr;
    if (sd_bus_new(&bus) < 0) return false;
    bool ok = sd_bus_set_address(bus, address.c_str()) >= 0 && sd_bus_set_bus_client(bus, 1) >= 0 &&
              sd_bus_start(bus) >= 0;
    if (ok) {
        sd_bus_error error{};  // SD_BUS_ERROR_NULL, whose compound literal is not C++
        sd_bus_message* reply = nullptr;
        ok = sd_bus_call_method(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                "org.freedesktop.DBus", "GetId", &error, &reply, "") >= 0;
        sd_bus_message_unref(reply);
        sd_bus_error_free(&error);
    }
    sd_bus_flush_close_unref(bus);
    return ok;
}

}  // namespace

PrivateBroker::PrivateBroker(const std::string& sessionConf) {
    char pattern[] = "/tmp/tesral-broker-XXXXXX";
    if (!mkdtemp(pattern)) Fail("mkdtemp");
    m_root = pattern;
    // From here on there is a directory to remove, and later processes to end. The destructor does
    // not run for a constructor that throws, so the handler calls Stop itself.
    try {
        for (const char* dir :
             {"data-home/applications", "data-dir/applications", "config", "runtime"}) {
            std::filesystem::create_directories(m_root + "/" + dir);
        }
        chmod((m_root + "/runtime").c_str(), 0700);
        const std::string config = WriteConfig(sessionConf);
        int listenFd = Listen(m_root + "/bus");
        int pipeFds[2];
        if (pipe2(pipeFds, O_CLOEXEC) < 0) {
            close(listenFd);
            Fail("pipe");
        }
        const std::vector<std::string> env = Environment();
        // Text still buffered at the fork would exist in both processes and could be printed
        // twice.
        std::fflush(nullptr);
        m_helper = fork();
        if (m_helper < 0) Fail("fork");
        if (m_helper == 0) {
            close(pipeFds[0]);
            RunHelper(listenFd, pipeFds[1], config, env);
        }
        close(listenFd);
        // With this copy of the write end open, the read below would never see the end of the pipe
        // if the helper died without reporting.
        close(pipeFds[1]);
        int32_t launcher = 0;
        ssize_t n = read(pipeFds[0], &launcher, sizeof launcher);
        close(pipeFds[0]);
        if (n != sizeof launcher) throw std::runtime_error("the broker's helper did not start");
        m_launcher = launcher;
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        // The process is looked up only once the bus answers. Until it is found m_broker is 0, and
        // the loop goes on.
        while (!Answers(Address()) || (m_broker = ChildNamed(m_launcher, "dbus-broker")) == 0) {
            if (std::chrono::steady_clock::now() >= deadline)
                throw std::runtime_error("dbus-broker did not answer within 10 s");
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    } catch (...) {
        Stop();
        throw;
    }
}

PrivateBroker::~PrivateBroker() {
    Stop();
}

void PrivateBroker::Stop() {
    // Only positive pids may be signalled: to kill, 0 means our own process group and -1 every
    // process we may signal, and both values occur here after an incomplete start.
    for (pid_t pid : {m_broker, m_launcher}) {
        if (pid > 0) kill(pid, SIGKILL);
    }
    if (m_helper > 0) {
        // The group does not exist until the helper has run setpgid, so the helper is also killed
        // by its own pid.
        kill(-m_helper, SIGKILL);
        kill(m_helper, SIGKILL);
        int status = 0;
        // Only the helper is our direct child and can be waited for; a signal that interrupts the
        // wait must not leave it unreaped.
        while (waitpid(m_helper, &status, 0) < 0 && errno == EINTR) {
        }
    }
    m_helper = m_launcher = m_broker = -1;
    if (!m_root.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(m_root, ignored);
        m_root.clear();
    }
}

std::string PrivateBroker::WriteConfig(const std::string& sessionConf) const {
    std::ifstream in(sessionConf);
    if (!in) throw std::runtime_error("cannot read " + sessionConf);
    std::string text((std::istreambuf_iterator<char>(in)), {});
    const std::string key = "<limit name=\"max_outgoing_bytes\">";
    size_t at = text.find(key);
    if (at != std::string::npos) {
        size_t value = at + key.size();
        size_t end = text.find('<', value);
        // The limit is only ever lowered: 1000000000 becomes 134217727, while 1000000 stays as
        // written. A file without this limit is copied unchanged.
        if (end != std::string::npos && std::strtoull(text.substr(value, end - value).c_str(),
                                                      nullptr, 10) > MAX_OUTGOING_BYTES) {
            text.replace(value, end - value, std::to_string(MAX_OUTGOING_BYTES));
        }
    }
    const std::string path = m_root + "/session.conf";
    std::ofstream(path) << text;
    return path;
}

std::vector<std::string> PrivateBroker::Environment() const {
    // The LISTEN_ names are dropped without a new value here, since they describe descriptors
    // handed to another process; RunHelper sets its own for the launcher.
    static const char* const REPLACED[] = {"DBUS_SESSION_BUS_ADDRESS",
                                           "DBUS_STARTER_ADDRESS",
                                           "DBUS_STARTER_BUS_TYPE",
                                           "XDG_DATA_HOME",
                                           "XDG_DATA_DIRS",
                                           "XDG_CONFIG_HOME",
                                           "XDG_RUNTIME_DIR",
                                           "LISTEN_FDS",
                                           "LISTEN_PID",
                                           "LISTEN_FDNAMES"};
    std::vector<std::string> env;
    for (char** entry = environ; *entry; ++entry) {
        bool replaced = false;
        for (const char* name : REPLACED) {
            size_t n = std::strlen(name);
            // The equals sign must follow directly, so XDG_DATA_HOME_OLD=x survives. It is looked
            // at only after the first n characters matched, so the index stays inside the entry.
            replaced = replaced || (std::strncmp(*entry, name, n) == 0 && (*entry)[n] == '=');
        }
        if (!replaced) env.emplace_back(*entry);
    }
    env.push_back("DBUS_SESSION_BUS_ADDRESS=" + Address());
    env.push_back("XDG_DATA_HOME=" + m_root + "/data-home");
    env.push_back("XDG_DATA_DIRS=" + m_root + "/data-dir");
    env.push_back("XDG_CONFIG_HOME=" + m_root + "/config");
    env.push_back("XDG_RUNTIME_DIR=" + m_root + "/runtime");
    return env;
}

}  // namespace tesral_bench
