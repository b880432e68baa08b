// Collects the benchmark results and prints the one report table.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "bench/bench_context.h"
#include "bench/result_collector.h"

namespace lumisign::bench {

struct MemoryRow {
    std::string process;  // e.g. "lumisign-cli embed"
    std::string image;
    long kib = -1;
    std::string floorProcess;
    long floorKib = -1;
    double target = 0;  // 0: reported without a target
};

struct ReportNotes {
    std::string folder;  // where the images were, and what file system
    int repetitions = 1;
    std::vector<std::string> extra;
};

// Prints the table on standard output; true when every target is met.
bool PrintReport(const ResultCollector& results, const std::vector<MemoryRow>& memory,
                 const ReportNotes& notes);

}  // namespace lumisign::bench
