// Runs the built lumisign-cli as a child process and collects what it prints.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "cli/bounded_run.h"

namespace lumisign::test {

struct CliRun {
    int status = -1;  // exit status, or -1 when the tool did not exit normally
    long minorFaults = -1;
    std::string out;
    std::string err;
};

// No resource limits; the watchdog only keeps a hung tool from stalling the suite.
inline CliRun RunCli(const std::vector<std::string>& args) {
    Limits limits;
    limits.watchdogSeconds = 600;
    BoundedRun bounded = RunCliBounded(args, limits);
    CliRun run;
    run.status = bounded.status;
    run.minorFaults = bounded.minorFaults;
    run.out = std::move(bounded.out);
    run.err = std::move(bounded.err);
    return run;
}

}  // namespace lumisign::test
