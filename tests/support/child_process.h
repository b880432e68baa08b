// Runs a piece of a test in a forked child, for what must not touch the test
// process itself: resource limits, another user, a process-wide stop.
#pragma once

#include <functional>
#include <string>

namespace lumisign::test {

struct ChildReport {
    bool exited = false;  // false when the child died or could not be started
    int signal = 0;       // the signal that ended it, if one did
    std::string text;     // what body returned
};

// body runs in the child; its result comes back through a pipe.
ChildReport RunInChild(const std::function<std::string()>& body);

// In a child run as root: goes on as the unprivileged user "nobody", so that
// a folder's permissions hold. False when that fails.
bool DropRoot();

}  // namespace lumisign::test
