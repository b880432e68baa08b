/*
 * Carries a callback's string from a forked child to the parent over a pipe, with how the child
 * ended. The parent reads to end of file before waiting, so text larger than the pipe holds cannot
 * block both sides.
 */
#include "support/child_process.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace lumisign::test {

ChildReport RunInChild(const std::function<std::string()>& body) {
    ChildReport report;
    int fds[2];
    if (pipe(fds) != 0) {
        return report;
    }
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child == 0) {
        close(fds[0]);
        const std::string text = body();
        for (std::size_t done = 0; done < text.size();) {
            const ssize_t n = write(fds[1], text.data() + done, text.size() - done);
            if (n <= 0) {
                _exit(1);
            }
            done += static_cast<std::size_t>(n);
        }
        _exit(0);
    }
    // Without this the parent itself would hold a write end open and read would never reach end of
    // file.
    close(fds[1]);
    if (child < 0) {
        close(fds[0]);
        return report;
    }
    char buffer[4096];
    for (;;) {
        const ssize_t n = read(fds[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        report.text.append(buffer, static_cast<std::size_t>(n));
    }
    close(fds[0]);
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    report.exited = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    report.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    return report;
}

bool DropRoot() {
    constexpr uid_t kNobody = 65534;
    // Group first: once setuid has given up root, setgid would be refused.
    return geteuid() != 0 || (setgid(kNobody) == 0 && setuid(kNobody) == 0);
}

}  // namespace lumisign::test
