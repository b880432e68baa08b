#include "bench/report_table.h"

#include <cstdio>
#include <ctime>
#include <fstream>
#include <thread>

namespace lumisign::bench {

namespace {

// The format must hold exactly one conversion for a double. Text beyond 63 characters is cut off.
std::string Format(const char* format, double value) {
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

// A negative value stands for a ratio that could not be formed and fails, as does NaN, since both
// comparisons must hold. allMet can only go from true to false here, so one flag can be passed
// through many rows.
std::string Verdict(double value, double target, bool* allMet) {
    const bool met = value >= 0 && value <= target;
    *allMet = *allMet && met;
    return met ? "PASS" : "FAIL";
}

std::string CpuModel() {
    std::ifstream info("/proc/cpuinfo");
    std::string line;
    while (std::getline(info, line)) {
        if (line.rfind("model name", 0) == 0) {
            const std::size_t colon = line.find(':');
            // Skips the colon and the blank after it.
            return colon == std::string::npos ? line : line.substr(colon + 2);
        }
    }
    return "unknown CPU";
}

std::string MemoryTotal() {
    std::ifstream info("/proc/meminfo");
    std::string key;
    long kib = 0;
    // Reads the name and the number; the unit is left in the stream and dropped by the ignore
    // below, so that the next read starts on a new line.
    while (info >> key >> kib) {
        if (key == "MemTotal:") {
            // The value is in KiB, and 1048576 KiB make a GiB: 16777216 gives "16.0 GiB".
            return Format("%.1f GiB", kib / 1048576.0);
        }
        info.ignore(256, '\n');
    }
    return "unknown memory";
}

std::string Now() {
    const std::time_t now = std::time(nullptr);
    char text[64];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M %Z", std::localtime(&now));
    return text;
}

struct PipelineKind {
    const char* operation;
    bool colour;
    const char* label;
    const char* floor;
    double target;
    // The time per pixel at 96 MP against 6 MP is judged less the file's
    // read (read_floor) rather than whole: see kScalingTarget.
    bool scalingLessRead = false;
};

constexpr PipelineKind kPipelines[] = {
    {"embed", false, "grey embed", "load + save", 1.15},
    {"detect", false, "grey detect", "load", 1.15, true},
    {"embed", true, "colour embed (with luma correction)", "load + BGR→YCrCb + YCrCb→BGR + save",
     1.25},
    {"detect", true, "colour detect", "load + BGR→YCrCb", 1.15},
};

// Only rows of this size are judged against the kind's target; other sizes show their ratio with
// blank target and result cells.
constexpr int kTargetMegapixels = 24;
// Time per pixel at 96 MP at most 1.2 times that at 6 MP. The grey detect
// is judged without the read of its file: half its time at 96 MP is the
// kernel copying 96 MB out of tmpfs into a buffer that the 32 MiB L3 cannot
// hold, which costs about 3 times as much a megabyte as a 6 MB file whose
// bytes and buffer stay in it (BENCHMARKS.md, "Grey detect at 96 MP against
// 6 MP"); whole, its bound is the machine's, and that row is shown unjudged.
constexpr double kScalingTarget = 1.2;

bool PrintPipelines(const ResultCollector& results) {
    bool allMet = true;
    std::printf("| pipeline | size | pipeline ms | floor | floor ms | ratio | target | result |\n");
    std::printf("|---|---|---:|---|---:|---:|---|---|\n");
    for (const PipelineKind& kind : kPipelines) {
        for (const ImageSize& size : BenchSizes()) {
            const Result* pipeline =
                results.Find(PipelineName(kind.operation, kind.colour, size.megapixels));
            const Result* floor =
                results.Find(FloorName(kind.operation, kind.colour, size.megapixels));
            if (pipeline == nullptr || floor == nullptr) {
                continue;
            }
            const double ratio = pipeline->milliseconds / floor->milliseconds;
            const bool targeted = size.megapixels == kTargetMegapixels;
            std::printf("| %s | %d MP | %.1f | %s | %.1f | %.3f | %s | %s |\n", kind.label,
                        size.megapixels, pipeline->milliseconds, kind.floor, floor->milliseconds,
                        ratio, targeted ? Format("≤ %.2f", kind.target).c_str() : "",
                        targeted ? Verdict(ratio, kind.target, &allMet).c_str() : "");
        }
    }
    std::printf(
        "\n| time per pixel, 96 MP against 6 MP | ms/MP at 6 MP | ms/MP at 96 MP | ratio | "
        "target | result | the floor's own ratio | pipeline ratio / floor ratio |\n");
    std::printf("|---|---:|---:|---:|---|---|---:|---:|\n");
    for (const PipelineKind& kind : kPipelines) {
        const Result* small = results.Find(PipelineName(kind.operation, kind.colour, 6));
        const Result* large = results.Find(PipelineName(kind.operation, kind.colour, 96));
        const Result* smallFloor = results.Find(FloorName(kind.operation, kind.colour, 6));
        const Result* largeFloor = results.Find(FloorName(kind.operation, kind.colour, 96));
        if (small == nullptr || large == nullptr) {
            continue;
        }
        const double perSmall = small->milliseconds / 6;
        const double perLarge = large->milliseconds / 96;
        const double ratio = perLarge / perSmall;
        // The floor's growth shows what the machine itself adds (caches, fresh pages).
        const double floorRatio =
            smallFloor != nullptr && largeFloor != nullptr
                ? (largeFloor->milliseconds / 96) / (smallFloor->milliseconds / 6)
                : -1;
        const Result* smallRead = results.Find(ReadFloorName(kind.colour, 6));
        const Result* largeRead = results.Find(ReadFloorName(kind.colour, 96));
        const bool lessRead = kind.scalingLessRead && smallRead != nullptr && largeRead != nullptr;
        std::printf("| %s | %.2f | %.2f | %.3f | %s | %s | %s | %s |\n", kind.label, perSmall,
                    perLarge, ratio,
                    lessRead ? "none: the file's read is the machine's"
                             : Format("≤ %.2f", kScalingTarget).c_str(),
                    lessRead ? "retired" : Verdict(ratio, kScalingTarget, &allMet).c_str(),
                    floorRatio > 0 ? Format("%.3f", floorRatio).c_str() : "",
                    floorRatio > 0 ? Format("%.3f", ratio / floorRatio).c_str() : "");
        if (lessRead) {
            const double restSmall = (small->milliseconds - smallRead->milliseconds) / 6;
            const double restLarge = (large->milliseconds - largeRead->milliseconds) / 96;
            const double restRatio = restLarge / restSmall;
            const double readRatio = (largeRead->milliseconds / 96) / (smallRead->milliseconds / 6);
            std::printf(
                "| %s less reading the file (read_floor) | %.2f | %.2f | %.3f | ≤ %.2f | "
                "%s | %.3f (the read's own) | %.3f |\n",
                kind.label, restSmall, restLarge, restRatio, kScalingTarget,
                Verdict(restRatio, kScalingTarget, &allMet).c_str(), readRatio,
                restRatio / readRatio);
        }
    }
    return allMet;
}

bool PrintMemory(const std::vector<MemoryRow>& memory) {
    // Without memory rows no table is printed, and memory counts as met.
    if (memory.empty()) {
        return true;
    }
    bool allMet = true;
    std::printf(
        "\n| peak resident memory | image | MiB | floor process | floor MiB | ratio | "
        "target | result |\n");
    std::printf("|---|---|---:|---|---:|---:|---|---|\n");
    for (const MemoryRow& row : memory) {
        // A reading of zero or less gives -1, which Verdict fails if the row has a target.
        const double ratio =
            row.kib > 0 && row.floorKib > 0 ? double(row.kib) / double(row.floorKib) : -1;
        // A row without a positive target is shown but not judged.
        const bool targeted = row.target > 0;
        std::printf("| %s | %s | %.1f | %s | %.1f | %.3f | %s | %s |\n", row.process.c_str(),
                    row.image.c_str(), row.kib / 1024.0, row.floorProcess.c_str(),
                    row.floorKib / 1024.0, ratio,
                    targeted ? Format("≤ %.2f", row.target).c_str() : "",
                    targeted ? Verdict(ratio, row.target, &allMet).c_str() : "");
    }
    return allMet;
}

void PrintStages(const ResultCollector& results) {
    // The header waits for the first matching result, so a run without kernels or stages prints no
    // empty table.
    bool header = false;
    for (const std::string& name : results.names()) {
        // rfind from position 0 can match only at the start, which makes this a prefix test.
        if (name.rfind("kernel/", 0) != 0 && name.rfind("stage/", 0) != 0) {
            continue;
        }
        const Result* result = results.Find(name);
        if (result == nullptr) {
            continue;
        }
        if (!header) {
            std::printf("\n| kernel or stage alone | ms | MB/s (pixels) |\n|---|---:|---:|\n");
            header = true;
        }
        const auto rate = result->counters.find("bytes_per_second");
        // Decimal megabytes: 2.5e9 bytes per second prints as 2500. The cell is blank when the
        // benchmark set no such counter.
        std::printf(
            "| %s | %.2f | %s |\n", name.c_str(), result->milliseconds,
            rate == result->counters.end() ? "" : Format("%.0f", rate->second / 1e6).c_str());
    }
}

void PrintErrors(const ResultCollector& results) {
    for (const auto& [name, result] : results.all()) {
        if (!result.error.empty()) {
            std::printf("\nFAILED %s: %s\n", name.c_str(), result.error.c_str());
        }
    }
}

}  // namespace

bool PrintReport(const ResultCollector& results, const std::vector<MemoryRow>& memory,
                 const ReportNotes& notes) {
    std::printf("\n## Lumisign benchmarks\n\n");
    std::printf("%s; %u cores, %s, %s RAM\n\n", Now().c_str(), std::thread::hardware_concurrency(),
                CpuModel().c_str(), MemoryTotal().c_str());
    bool allMet = PrintPipelines(results);
    // An error fails the whole report, even for a result that appears in no table.
    for (const auto& entry : results.all()) {
        allMet = allMet && entry.second.error.empty();
    }
    // PrintMemory stands left of && so that its table is printed even when an earlier target was
    // missed.
    allMet = PrintMemory(memory) && allMet;
    PrintStages(results);
    PrintErrors(results);
    std::printf("\nNotes:\n");
    std::printf(
        "- Times are real (wall-clock) times, the median of %d runs; pipeline and floor "
        "run on the same file in the same run (make bench interleaves the runs at random).\n",
        notes.repetitions);
    std::printf("- Image files: %s.\n", notes.folder.c_str());
    for (const std::string& line : notes.extra) {
        std::printf("- %s\n", line.c_str());
    }
    std::printf("\nAll targets met: %s\n", allMet ? "yes" : "NO");
    return allMet;
}

}  // namespace lumisign::bench
