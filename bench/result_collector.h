// Keeps the median of every benchmark while the console shows the progress.
#pragma once

#include <map>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

namespace lumisign::bench {

struct Result {
    double milliseconds = -1;  // real time per iteration; the median with repetitions
    bool median = false;
    std::map<std::string, double> counters;
    std::string error;
};

// Keeps the median of every benchmark and passes every report on to a
// progress reporter (the console on standard error).
class ResultCollector : public benchmark::BenchmarkReporter {
  public:
    explicit ResultCollector(benchmark::BenchmarkReporter* progress) : progress_(progress) {}

    bool ReportContext(const Context& context) override;
    void ReportRuns(const std::vector<Run>& runs) override;
    void Finalize() override;

    // Null when the benchmark did not run or failed.
    const Result* Find(const std::string& name) const;
    // Every result, failed ones included, by name.
    const std::map<std::string, Result>& all() const { return results_; }
    // Names in the order that they ran.
    const std::vector<std::string>& names() const { return order_; }

  private:
    benchmark::BenchmarkReporter* progress_;
    std::map<std::string, Result> results_;
    std::vector<std::string> order_;
};

}  // namespace lumisign::bench
