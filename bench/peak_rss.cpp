// lumisign_peak_rss REPORT COMMAND [ARG...]: runs COMMAND, waits for it and
// writes its peak resident memory in KiB (ru_maxrss) and its exit status to
// the file REPORT as "<kib> <status>". A forked child inherits its parent's
// high-water mark, so the measuring parent must be this small program rather
// than the benchmark with its images in memory.
#include <cstdio>

#include <sys/resource.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "Usage: lumisign_peak_rss REPORT COMMAND [ARG...]\n");
        return 2;
    }
    const pid_t child = fork();
    if (child < 0) {
        std::perror("lumisign_peak_rss: fork");
        return 2;
    }
    if (child == 0) {
        execv(argv[2], argv + 2);
        std::perror("lumisign_peak_rss: exec");
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    if (wait4(child, &status, 0, &usage) != child) {
        std::perror("lumisign_peak_rss: wait4");
        return 2;
    }
    const int exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    FILE* report = std::fopen(argv[1], "w");
    if (report == nullptr) {
        std::perror("lumisign_peak_rss: report");
        return 2;
    }
    std::fprintf(report, "%ld %d\n", usage.ru_maxrss, exitCode);
    return std::fclose(report) == 0 ? 0 : 2;
}
