// The embed and detect commands: the dialog's checks and texts, on a terminal.
#pragma once

#include "cli/options.h"

namespace lumisign::cli {

// Exit statuses of lumisign-cli.
constexpr int kExitOk = 0;
constexpr int kExitFindings = 1;  // detect: altered blocks, a changed size, or no message found
constexpr int kExitError = 2;     // usage, unreadable or unsupported input, failed write

// Each returns the exit status. Outcome texts go to standard error; results
// (the message, or the JSON object) to standard output.
int RunKeygen(const Options& options);
int RunEmbed(const Options& options);
int RunDetect(const Options& options);

}  // namespace lumisign::cli
