// Starts a program as a child process, with its stdin and some of its output descriptors
// connected to pipes whose other ends this object holds until they are released. Everything the
// child needs is prepared before fork, so that only async-signal-safe calls run between fork and
// exec. When the child cannot set itself up it exits with 126, when exec fails with 127.
// The process itself is the caller's: this object never waits for it nor kills it. Used by one
// thread; the destructor closes the pipe ends not released.
#ifndef TESRAL_E2E_CHILD_PROCESS_H
#define TESRAL_E2E_CHILD_PROCESS_H

#include <sys/types.h>

#include <string>
#include <vector>

namespace tesral_e2e {

class ChildProcess {
public:
    enum class Stdin {
        Inherit,  // this process's own
        DevNull,
        Pipe,  // a pipe whose write end ReleaseStdin hands over
    };

    struct Options {
        Stdin stdinFrom = Stdin::Inherit;
        // The child's descriptors (1 for stdout, 2 for stderr, 3, ...) that all write into one
        // pipe whose read end ReleaseOutput hands over; the others are inherited. None: no pipe.
        std::vector<int> output;
        // Where the child runs; empty: this process's working directory.
        std::string workDir;
        // Looks the program up in the PATH of `environment` instead of taking it as a path.
        bool searchPath = false;
        // The child leads a process group of its own, so that it can be killed with all it
        // starts.
        bool ownProcessGroup = false;
    };

    // Starts argv[0] with the arguments `argv` and the environment ("NAME=value" entries).
    // Throws std::runtime_error when a pipe or the fork fails.
    ChildProcess(const std::vector<std::string>& argv, const std::vector<std::string>& environment,
                 const Options& options);
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    ~ChildProcess();

    pid_t Pid() const { return m_pid; }
    // Hand over the parent's end of the stdin pipe and of the output pipe (-1 without one): the
    // caller closes it.
    int ReleaseStdin();
    int ReleaseOutput();

private:
    pid_t m_pid = -1;
    int m_stdin = -1;
    int m_output = -1;
};

}  // namespace tesral_e2e

#endif  // TESRAL_E2E_CHILD_PROCESS_H
