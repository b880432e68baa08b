// Runs lumisign-cli as a child under resource limits: CPU seconds, address
// space (not under AddressSanitizer, whose shadow memory needs terabytes of
// it) and a wall-clock watchdog that only guards against hangs.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/temp_dir.h"

namespace lumisign::test {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressLimitUsable = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kAddressLimitUsable = false;
#else
constexpr bool kAddressLimitUsable = true;
#endif
#else
constexpr bool kAddressLimitUsable = true;
#endif

// AddressSanitizer's allocator keeps freed memory in quarantine, whatever the tool asks.
constexpr bool kAddressSanitized = !kAddressLimitUsable;

struct Limits {
    int cpuSeconds = 0;          // RLIMIT_CPU; 0: none
    long long addressBytes = 0;  // RLIMIT_AS; 0: none
    int watchdogSeconds = 60;    // killed after this long
    std::vector<std::pair<std::string, std::string>> env;
    // Standard input: this file when set, else the test's own.
    std::string stdinPath;
};

struct BoundedRun {
    int status = -1;  // exit status, or -1 when killed by a signal
    int signal = 0;   // the signal that ended it, if any
    bool hung = false;
    long minorFaults = -1;  // page faults served without reading a file
    std::string out;
    std::string err;
};

inline BoundedRun RunCliBounded(const std::vector<std::string>& args, const Limits& limits) {
    TempDir capture;
    const std::string outPath = capture.file("stdout");
    const std::string errPath = capture.file("stderr");
    std::vector<std::string> copies;
    copies.push_back(LUMISIGN_CLI);
    copies.insert(copies.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& arg : copies) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);

    BoundedRun run;
    const pid_t pid = fork();
    if (pid == 0) {
        const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (out < 0 || err < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0) {
            _exit(126);
        }
        if (!limits.stdinPath.empty()) {
            const int in = open(limits.stdinPath.c_str(), O_RDONLY);
            if (in < 0 || dup2(in, 0) < 0) {
                _exit(126);
            }
        }
        // The tool's words follow the locale; these tests expect the Chinese
        // locales' words unless a test names another language.
        setenv("LC_ALL", "C.UTF-8", 1);
        setenv("LANGUAGE", "zh_CN", 1);
        for (const auto& [name, value] : limits.env) {
            setenv(name.c_str(), value.c_str(), 1);
        }
        if (limits.cpuSeconds > 0) {
            const rlimit cpu{static_cast<rlim_t>(limits.cpuSeconds),
                             static_cast<rlim_t>(limits.cpuSeconds)};
            setrlimit(RLIMIT_CPU, &cpu);
        }
        if (limits.addressBytes > 0 && !kAddressLimitUsable) {
            // No single allocation may exceed the bound under the sanitizer either.
            const char* old = std::getenv("ASAN_OPTIONS");
            const std::string options =
                std::string(old != nullptr ? old : "") +
                ":max_allocation_size_mb=" + std::to_string(limits.addressBytes >> 20);
            setenv("ASAN_OPTIONS", options.c_str(), 1);
        }
        if (limits.addressBytes > 0 && kAddressLimitUsable) {
            const rlimit as{static_cast<rlim_t>(limits.addressBytes),
                            static_cast<rlim_t>(limits.addressBytes)};
            setrlimit(RLIMIT_AS, &as);
        }
        execv(argv[0], argv.data());
        _exit(127);
    }
    if (pid < 0) {
        return run;
    }
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::seconds(limits.watchdogSeconds);
    int status = 0;
    pid_t waited = 0;
    rusage usage{};
    while ((waited = wait4(pid, &status, WNOHANG, &usage)) == 0 || (waited < 0 && errno == EINTR)) {
        if (std::chrono::steady_clock::now() > deadline) {
            run.hung = true;
            kill(pid, SIGKILL);
            waited = wait4(pid, &status, 0, &usage);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // A failed wait leaves status at 0, which must not read as a clean exit.
    if (waited != pid) {
        run.status = -1;
    } else if (WIFEXITED(status)) {
        run.status = WEXITSTATUS(status);
        run.minorFaults = usage.ru_minflt;
    } else if (WIFSIGNALED(status)) {
        run.signal = WTERMSIG(status);
    }
    run.out = ReadFileBytes(outPath);
    run.err = ReadFileBytes(errPath);
    return run;
}

}  // namespace lumisign::test
