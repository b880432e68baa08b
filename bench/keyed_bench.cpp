// The keyed scheme against the default one on the same 24-megapixel colour
// file in the same run: load, watermark (or verify), save, through the same
// pipelines that the tool runs. Targets: keyed embed and detect each within
// 1.5 times the default's time; the table goes to standard output and the
// exit status is 1 when a target is missed.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <opencv2/imgcodecs.hpp>

#include "base/result_codes.h"
#include "bench/bench_images.h"
#include "bench/result_collector.h"
#include "engine/file_checks.h"
#include "engine/keyed/keyed_pipeline.h"
#include "engine/keyed/keyed_scheme.h"
#include "engine/pipeline.h"

namespace lumisign::bench {
namespace {

// The default pipelines print on standard output; silence it while timed.
class QuietStdout {
  public:
    // Flushing first sends text already buffered to the real output before the switch. dup keeps
    // that output reachable, and dup2 then puts /dev/null under descriptor 1, so C stdio and C++
    // streams are silenced alike. Standard error is left alone.
    QuietStdout() {
        std::fflush(stdout);
        saved_ = dup(STDOUT_FILENO);
        const int null = open("/dev/null", O_WRONLY);
        if (null >= 0) {
            dup2(null, STDOUT_FILENO);
            close(null);
        }
    }
    // The flush must come before dup2: text buffered while silenced then goes to /dev/null rather
    // than into the table. A saved_ of -1 means that dup gave no descriptor to put back.
    ~QuietStdout() {
        std::fflush(stdout);
        if (saved_ >= 0) {
            dup2(saved_, STDOUT_FILENO);
            close(saved_);
        }
    }
    // The object owns saved_; a copy would restore and close the same descriptor a second time.
    QuietStdout(const QuietStdout&) = delete;
    QuietStdout& operator=(const QuietStdout&) = delete;

  private:
    int saved_ = -1;
};

// Inputs shared by all the benchmarks. Both file embeds overwrite output, so byDefault and keyed,
// which the detect benchmarks read, keep their prepared content. The same text is held in three
// forms: bits as '0' and '1' characters for the default scheme, messageBytes for the keyed file
// pipeline and message for the in-memory call.
struct Files {
    std::string original;
    std::string byDefault;
    std::string keyed;
    std::string output;
    std::string bits;
    std::string messageBytes;
    std::vector<std::uint8_t> message;
    keyed::SecretKey key;
};

void DefaultEmbed(benchmark::State& state, const Files& f) {
    // Lives outside the loop, so that redirecting and restoring the output is not part of the
    // measured time.
    QuietStdout quiet;
    for (auto _ : state) {
        if (EmbedWatermark(f.original.c_str(), f.output.c_str(), f.bits.c_str()) != kEmbedOk) {
            state.SkipWithError("EmbedWatermark failed");
            break;
        }
    }
}

void DefaultDetect(benchmark::State& state, const Files& f) {
    QuietStdout quiet;
    // One char for each embedded bit and one more: the 50-character text gives 400 bits, hence a
    // buffer of 401. It is allocated once, before timing starts.
    std::vector<char> bits(f.bits.size() + 1);
    for (auto _ : state) {
        if (DetectWatermark(f.byDefault.c_str(), bits.data(), bits.size()) != kDetectOk) {
            state.SkipWithError("DetectWatermark failed");
            break;
        }
    }
}

void KeyedEmbedFile(benchmark::State& state, const Files& f) {
    for (auto _ : state) {
        EmbedReport report;
        if (SignFile(f.original.c_str(), f.output.c_str(), f.messageBytes, EmbedOptions{false},
                     true, f.key, &report) != kEmbedOk) {
            state.SkipWithError("keyed embed failed");
            break;
        }
    }
}

void KeyedDetectFile(benchmark::State& state, const Files& f) {
    for (auto _ : state) {
        keyed::KeyedReport keyedReport;
        DetectReport report;
        DetectOptions options;
        options.previews = false;
        if (KeyedCheckFile(f.keyed.c_str(), options, true, f.key, &keyedReport, &report) !=
                kDetectOk ||
            keyedReport.verdict != keyed::Verdict::kAuthentic) {
            state.SkipWithError("keyed detect did not find the image authentic");
            break;
        }
        benchmark::DoNotOptimize(keyedReport.failed.data());
    }
}

// The keyed work alone, without the files.
void KeyedEmbedMemory(benchmark::State& state, const cv::Mat& input, const Files& f) {
    for (auto _ : state) {
        const keyed::KeyedEmbedResult result = keyed::KeyedEmbed(input, f.message, f.key);
        benchmark::DoNotOptimize(result.image.data);
    }
}

void KeyedVerifyMemory(benchmark::State& state, const cv::Mat& input, const Files& f) {
    for (auto _ : state) {
        const keyed::KeyedReport report = keyed::KeyedVerify(input, f.key);
        benchmark::DoNotOptimize(report.failed.data());
    }
}

// Wall-clock time decides how many iterations run, and the CPU time covers the whole process, so
// work done on other threads is counted too.
void Configure(benchmark::internal::Benchmark* b) {
    b->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();
}

// Highest allowed keyed time divided by default time; exactly 1.5 still meets the target.
constexpr double kTarget = 1.5;

// One row of the targets table; false when the target is missed or either
// side did not run.
bool PrintTarget(const ResultCollector& results, const char* operation,
                 const std::string& byDefault, const std::string& keyedName) {
    const Result* base = results.Find(byDefault);
    const Result* keyedResult = results.Find(keyedName);
    // A time of zero or less is treated like a missing result, because the ratio would have no
    // meaning.
    if (base == nullptr || keyedResult == nullptr || base->milliseconds <= 0) {
        std::printf("| %s | - | - | - | <= %.1f | not measured |\n", operation, kTarget);
        return false;
    }
    // For example, 200 ms by default and 290 ms keyed give 1.45, which is met; 310 ms would give
    // 1.55, which is missed.
    const double ratio = keyedResult->milliseconds / base->milliseconds;
    const bool met = ratio <= kTarget;
    std::printf("| %s | %.1f | %.1f | %.2f | <= %.1f | %s |\n", operation, base->milliseconds,
                keyedResult->milliseconds, ratio, kTarget, met ? "met" : "MISSED");
    return met;
}

}  // namespace
}  // namespace lumisign::bench

int main(int argc, char** argv) {
    using namespace lumisign::bench;
    // Never open a preview window while timing.
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // Takes the library's own flags out of argv. If a filter leaves out one side of a pair and
    // Find has no result for it, that row reads "not measured" and the exit status is 1.
    benchmark::Initialize(&argc, argv);
    const ImageSize* size = FindSize(24);
    if (size == nullptr) {
        std::fprintf(stderr, "no 24 MP size\n");
        return 1;
    }
    // Room for the four pictures named below at three bytes a pixel, about 288 MB for 24
    // megapixels. The 4LL makes the whole product 64-bit.
    BenchFolder folder(4LL * size->rows * size->cols * 3);
    if (!folder.ok()) {
        std::fprintf(stderr, "no room for the benchmark images\n");
        return 1;
    }
    Files files;
    // BMP keeps 8-bit pixels exactly, so the keyed picture read back from disk is the one that was
    // signed.
    files.original = folder.file("original.bmp");
    files.byDefault = folder.file("default.bmp");
    files.keyed = folder.file("keyed.bmp");
    files.output = folder.file("output.bmp");
    const std::string text = "Lumisign benchmark message: keyed against default.";
    files.message.assign(text.begin(), text.end());
    files.messageBytes = text;
    for (const char c : text) {
        // Most significant bit first: 'L' is 76 and becomes "01001100". The cast keeps a negative
        // char from being shifted.
        for (int b = 7; b >= 0; --b) {
            files.bits += ((static_cast<unsigned char>(c) >> b) & 1) ? '1' : '0';
        }
    }
    std::array<std::uint8_t, lumisign::keyed::kKeyBytes> key{};
    // A fixed pattern, so every run uses the same key; values above 255 wrap, as 264 would to 8.
    for (std::size_t i = 0; i < key.size(); ++i) {
        key[i] = static_cast<std::uint8_t>(i * 29 + 3);
    }
    files.key = lumisign::keyed::SecretKey(key);

    const cv::Mat picture = MakeTexture(size->rows, size->cols, 3, 7);
    const lumisign::keyed::KeyedEmbedResult signedPicture =
        lumisign::keyed::KeyedEmbed(picture, files.message, files.key);
    {
        QuietStdout quiet;
        // The order matters: the original must be on disk before EmbedWatermark reads it, and the
        // signing status is checked before the signed picture is written.
        if (!cv::imwrite(files.original, picture) ||
            signedPicture.status != lumisign::keyed::KeyedStatus::kOk ||
            !cv::imwrite(files.keyed, signedPicture.image) ||
            EmbedWatermark(files.original.c_str(), files.byDefault.c_str(), files.bits.c_str()) !=
                lumisign::kEmbedOk) {
            std::fprintf(stderr, "could not prepare the benchmark images\n");
            return 1;
        }
    }
    // Each default benchmark is registered next to its keyed partner, so the pair runs close
    // together in time. The lambdas hold references to locals of main, which must outlive the run.
    // The names are repeated in the lookups below and must stay the same there.
    Configure(benchmark::RegisterBenchmark("default_embed/colour/24MP",
                                           [&](benchmark::State& s) { DefaultEmbed(s, files); }));
    Configure(benchmark::RegisterBenchmark("keyed_embed/colour/24MP",
                                           [&](benchmark::State& s) { KeyedEmbedFile(s, files); }));
    Configure(benchmark::RegisterBenchmark("default_detect/colour/24MP",
                                           [&](benchmark::State& s) { DefaultDetect(s, files); }));
    Configure(benchmark::RegisterBenchmark(
        "keyed_detect/colour/24MP", [&](benchmark::State& s) { KeyedDetectFile(s, files); }));
    Configure(benchmark::RegisterBenchmark(
        "keyed_embed_in_memory/colour/24MP",
        [&](benchmark::State& s) { KeyedEmbedMemory(s, picture, files); }));
    Configure(benchmark::RegisterBenchmark(
        "keyed_verify_in_memory/colour/24MP",
        [&](benchmark::State& s) { KeyedVerifyMemory(s, signedPicture.image, files); }));
    // Progress goes to standard error, leaving standard output to the table.
    benchmark::ConsoleReporter progress;
    progress.SetOutputStream(&std::cerr);
    progress.SetErrorStream(&std::cerr);
    ResultCollector collector(&progress);
    benchmark::RunSpecifiedBenchmarks(&collector);

    std::printf("\n## Keyed scheme against the default, colour 24 MP, same run (ms, medians)\n\n");
    std::printf("| operation | default | keyed | keyed / default | target | |\n");
    std::printf("|---|---|---|---|---|---|\n");
    bool met =
        PrintTarget(collector, "embed", "default_embed/colour/24MP", "keyed_embed/colour/24MP");
    // PrintTarget stands left of &&, so the detect row is printed even when the embed target was
    // missed.
    met = PrintTarget(collector, "detect", "default_detect/colour/24MP",
                      "keyed_detect/colour/24MP") &&
          met;
    // These two figures are for information only and do not affect the exit status.
    for (const char* name :
         {"keyed_embed_in_memory/colour/24MP", "keyed_verify_in_memory/colour/24MP"}) {
        if (const Result* result = collector.Find(name)) {
            std::printf("\n%s: %.1f ms (the keyed work without the files)", name,
                        result->milliseconds);
        }
    }
    std::printf(
        "\n\nBoth schemes load through the same checks and save through a temporary "
        "file with fsync and rename.\n");
    benchmark::Shutdown();
    return met ? 0 : 1;
}
