/*
 * Takes the benchmark library's reports as they arrive, passes them to the progress reporter if
 * there is one, and folds the runs into one Result per function name. The median row replaces the
 * figures of single runs; without one, the latest single run stands. Find then hands out only
 * results that have a time and no error.
 */
#include "bench/result_collector.h"

namespace lumisign::bench {

bool ResultCollector::ReportContext(const Context& context) {
    return progress_ == nullptr || progress_->ReportContext(context);
}

void ResultCollector::ReportRuns(const std::vector<Run>& runs) {
    if (progress_ != nullptr) {
        progress_->ReportRuns(runs);
    }
    for (const Run& run : runs) {
        const std::string& name = run.run_name.function_name;
        const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
        const bool single = run.run_type == Run::RT_Iteration;
        if (!median && !single && !run.error_occurred) {
            continue;
        }
        if (results_.find(name) == results_.end()) {
            order_.push_back(name);
        }
        Result& result = results_[name];
        if (run.error_occurred) {
            result.error = run.error_message;
            continue;
        }
        // A median, once there, wins over the single runs it summarises.
        if (single && result.median) {
            continue;
        }
        result.median = median;
        // The multiplier is the number of time units in a second: 2500 microseconds become 2500 *
        // 1e3 / 1e6 = 2.5 ms.
        result.milliseconds =
            run.GetAdjustedRealTime() * 1e3 / benchmark::GetTimeUnitMultiplier(run.time_unit);
        result.counters.clear();
        for (const auto& [counter, value] : run.counters) {
            result.counters[counter] = value.value;
        }
    }
}

void ResultCollector::Finalize() {
    if (progress_ != nullptr) {
        progress_->Finalize();
    }
}

const Result* ResultCollector::Find(const std::string& name) const {
    const auto found = results_.find(name);
    // Any recorded error hides the result, even when another run of that name was timed.
    if (found == results_.end() || found->second.milliseconds < 0 || !found->second.error.empty()) {
        return nullptr;
    }
    return &found->second;
}

}  // namespace lumisign::bench
