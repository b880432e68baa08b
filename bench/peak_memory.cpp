/*
 * Measures the peak resident memory of a command by running it repeatedly under a helper program
 * and taking the median. MeasurePeakMemory calls MeasureOnce, which spawns the helper, waits for
 * it and reads the report it wrote. The runs share one report file, so they must follow one
 * another. The first failed run ends the series.
 */
#include "bench/peak_memory.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

extern char** environ;

namespace lumisign::bench {

namespace {

PeakMemory MeasureOnce(const std::vector<std::string>& command, const std::string& reportFile) {
    std::vector<std::string> args = {LUMISIGN_PEAK_RSS_PROGRAM, reportFile};
    args.insert(args.end(), command.begin(), command.end());
    std::vector<char*> argv;
    for (std::string& arg : args) {
        // These pointers refer into args, which must not change until the spawn is done.
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    PeakMemory result;
    int status = 0;
    // This is the helper's own status; the command's exit status comes from the report.
    if (spawned != 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0) {
        return result;
    }
    if (FILE* report = std::fopen(reportFile.c_str(), "r")) {
        if (std::fscanf(report, "%ld %d", &result.kib, &result.exitCode) != 2) {
            // Clears a kib that was read before the second number failed.
            result = PeakMemory{};
        }
        std::fclose(report);
    }
    std::remove(reportFile.c_str());
    return result;
}

}  // namespace

PeakMemory MeasurePeakMemory(const std::vector<std::string>& command, const std::string& reportFile,
                             int runs) {
    std::vector<PeakMemory> all;
    for (int i = 0; i < runs; ++i) {
        const PeakMemory one = MeasureOnce(command, reportFile);
        if (one.kib < 0) {
            return one;
        }
        all.push_back(one);
    }
    if (all.empty()) {
        return PeakMemory{};
    }
    std::sort(all.begin(), all.end(),
              [](const PeakMemory& a, const PeakMemory& b) { return a.kib < b.kib; });
    // An even count takes the upper middle: four runs give the third smallest.
    return all[all.size() / 2];
}

}  // namespace lumisign::bench
