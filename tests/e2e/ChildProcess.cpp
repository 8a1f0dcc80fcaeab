/*
 * Forks and execs a program with its descriptors rewired to pipes, and keeps the parent's ends
 * until they are released or destroyed. The constructor does the whole job: it creates the pipes,
 * copies the strings, forks, lets the child install its descriptors, and closes the child's ends
 * in the parent. A value of -1 marks a descriptor that does not exist or has been handed over.
 */
#include "ChildProcess.h"

#include <fcntl.h>
#include <unistd.h>

#include <stdexcept>

namespace tesral_e2e {

namespace {

// The pointers lead into `texts`, which must outlive them and stay unchanged until exec. The
// closing null is the end mark exec needs.
std::vector<char*> Pointers(std::vector<std::string>& texts) {
    std::vector<char*> pointers;
    for (std::string& text : texts) pointers.push_back(&text[0]);
    pointers.push_back(nullptr);
    return pointers;
}

void CloseBoth(int fds[2]) {
    if (fds[0] >= 0) close(fds[0]);
    if (fds[1] >= 0) close(fds[1]);
}

// In the child: makes `from` its descriptor `to`, kept open across exec.
bool Install(int from, int to) {
    // dup2 onto the same number does nothing and would leave close-on-exec set, so the flag is
    // cleared by hand; a real dup2 yields a descriptor without it.
    if (from == to) return fcntl(to, F_SETFD, 0) == 0;
    return dup2(from, to) >= 0;
}

}  // namespace

ChildProcess::ChildProcess(const std::vector<std::string>& argv,
                           const std::vector<std::string>& environment, const Options& options) {
    // The pipes are close-on-exec: the child keeps only the descriptors it installs.
    int in[2] = {-1, -1}, out[2] = {-1, -1};
    if (options.stdinFrom == Stdin::Pipe && pipe2(in, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe failed");
    }
    if (!options.output.empty() && pipe2(out, O_CLOEXEC) != 0) {
        CloseBoth(in);
        throw std::runtime_error("pipe failed");
    }
    std::vector<std::string> args = argv, env = environment;
    std::vector<char*> argp = Pointers(args), envp = Pointers(env);
    const char* workDir = options.workDir.empty() ? nullptr : options.workDir.c_str();
    m_pid = fork();
    if (m_pid == 0) {
        if (options.ownProcessGroup) setpgid(0, 0);
        if (options.stdinFrom == Stdin::Pipe && !Install(in[0], 0)) _exit(126);
        if (options.stdinFrom == Stdin::DevNull) {
            int devnull = open("/dev/null", O_RDONLY);
            if (devnull < 0 || !Install(devnull, 0)) _exit(126);
        }
        for (int fd : options.output) {
            if (!Install(out[1], fd)) _exit(126);
        }
        if (workDir && chdir(workDir) != 0) _exit(126);
        if (options.searchPath) {
            execvpe(argp[0], argp.data(), envp.data());
        } else {
            execve(argp[0], argp.data(), envp.data());
        }
        // Reached only when exec has failed. _exit skips the exit handlers and stdio buffers
        // copied from the parent.
        _exit(127);
    }
    // Set in the parent too, so that the group exists before anyone signals it.
    if (m_pid > 0 && options.ownProcessGroup) setpgid(m_pid, m_pid);
    // The parent must drop the child's ends: a write end kept open here would keep readers of the
    // output from ever seeing end of file.
    if (in[0] >= 0) close(in[0]);
    if (out[1] >= 0) close(out[1]);
    m_stdin = in[1];
    m_output = out[0];
    if (m_pid < 0) {
        // The destructor does not run for a constructor that throws, so the remaining ends are
        // closed here.
        if (m_stdin >= 0) close(m_stdin);
        if (m_output >= 0) close(m_output);
        throw std::runtime_error("fork failed");
    }
}

ChildProcess::~ChildProcess() {
    if (m_stdin >= 0) close(m_stdin);
    if (m_output >= 0) close(m_output);
}

int ChildProcess::ReleaseStdin() {
    int fd = m_stdin;
    // Without this reset the destructor would close a descriptor that now belongs to the caller.
    m_stdin = -1;
    return fd;
}

int ChildProcess::ReleaseOutput() {
    int fd = m_output;
    m_output = -1;
    return fd;
}

}  // namespace tesral_e2e
