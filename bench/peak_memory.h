// Peak resident memory of whole processes, measured through lumisign_peak_rss.
#pragma once

#include <string>
#include <vector>

namespace lumisign::bench {

struct PeakMemory {
    long kib = -1;  // -1 when the measurement failed
    int exitCode = -1;
};

// Runs the command (program path first) with its output sent to /dev/null;
// the median of runs measurements. reportFile is a scratch file.
PeakMemory MeasurePeakMemory(const std::vector<std::string>& command, const std::string& reportFile,
                             int runs);

}  // namespace lumisign::bench
