#pragma once

// A piece of a test run in a forked child process, whose files may be kept
// small: for the saves and logs that must fail cleanly on a full disk. The
// child must be forked while no other thread of the test is inside a call
// that holds a lock (a database, a Qt event queue), or it inherits that
// lock held.

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <functional>
#include <string>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

// Everything a child writes to the pipe `fd` until it closes it; closes fd.
inline std::string ReadToEnd(int fd)
{
    std::string text;
    char buffer[4096];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) != 0;) {
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            break;
        text.append(buffer, size_t(n));
    }
    ::close(fd);
    return text;
}

// Runs `action` in a child process and returns what it returned, through a
// pipe. `fileLimit` > 0: the child's files may not grow beyond that many
// bytes, and SIGXFSZ is ignored there, so that a write beyond fails with
// EFBIG instead of ending the process. A child that did not end well adds
// "child: ended with status N".
inline std::string RunInChild(rlim_t fileLimit, const std::function<std::string()>& action)
{
    int fds[2];
    if (::pipe(fds) != 0)
        return "pipe failed";
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid < 0)
        return "fork failed";
    if (pid == 0) {
        ::close(fds[0]);
        if (fileLimit > 0) {
            std::signal(SIGXFSZ, SIG_IGN);
            rlimit rl{};
            ::getrlimit(RLIMIT_FSIZE, &rl);
            rl.rlim_cur = fileLimit;
            if (::setrlimit(RLIMIT_FSIZE, &rl) != 0)
                ::_exit(3);
        }
        const std::string report = action();
        for (size_t done = 0; done < report.size();) {
            const ssize_t n = ::write(fds[1], report.data() + done, report.size() - done);
            if (n <= 0)
                ::_exit(4);
            done += size_t(n);
        }
        ::_exit(0);
    }
    ::close(fds[1]);
    std::string report = ReadToEnd(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        report += "\nchild: ended with status " + std::to_string(status);
    return report;
}
