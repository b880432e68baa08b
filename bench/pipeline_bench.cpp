// Whole pipelines, each paired with its floor: the same file handled by OpenCV
// alone, doing only what any tool must do with it.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "base/result_codes.h"
#include "bench/bench_context.h"
#include "engine/pipeline.h"

namespace lumisign::bench {

std::string PipelineName(const char* operation, bool colour, int megapixels) {
    return std::string(operation) + "/" + (colour ? "colour" : "grey") + "/" +
           std::to_string(megapixels) + "MP";
}

std::string FloorName(const char* operation, bool colour, int megapixels) {
    return std::string(operation) + "_floor/" + (colour ? "colour" : "grey") + "/" +
           std::to_string(megapixels) + "MP";
}

std::string ReadFloorName(bool colour, int megapixels) {
    return std::string("read_floor/") + (colour ? "colour" : "grey") + "/" +
           std::to_string(megapixels) + "MP";
}

namespace {

// The pipelines print diagnostics and the detected message on standard
// output, where the report goes; they are sent to /dev/null while timed.
class QuietStdout {
  public:
    QuietStdout() {
        std::fflush(stdout);
        saved_ = dup(STDOUT_FILENO);
        const int null = open("/dev/null", O_WRONLY);
        if (null >= 0) {
            dup2(null, STDOUT_FILENO);
            close(null);
        }
    }
    ~QuietStdout() {
        std::fflush(stdout);
        if (saved_ >= 0) {
            dup2(saved_, STDOUT_FILENO);
            close(saved_);
        }
    }
    QuietStdout(const QuietStdout&) = delete;
    QuietStdout& operator=(const QuietStdout&) = delete;

  private:
    int saved_ = -1;
};

void Embed(benchmark::State& state, const PreparedImage& image, const std::string& bits) {
    QuietStdout quiet;
    for (auto _ : state) {
        const int code =
            EmbedWatermark(image.files.original.c_str(), image.files.output.c_str(), bits.c_str());
        if (code != kEmbedOk) {
            state.SkipWithError("EmbedWatermark failed");
            break;
        }
    }
}

void Detect(benchmark::State& state, const PreparedImage& image, std::size_t messageLength) {
    QuietStdout quiet;
    std::vector<char> message(messageLength + 1);
    for (auto _ : state) {
        const int code =
            DetectWatermark(image.files.watermarked.c_str(), message.data(), message.size());
        if (code != kDetectOk) {
            state.SkipWithError("DetectWatermark failed");
            break;
        }
    }
}

// Load and save; a colour image also goes to YCrCb and back, as the luma must.
void EmbedFloor(benchmark::State& state, const PreparedImage& image) {
    for (auto _ : state) {
        cv::Mat picture = cv::imread(image.files.original, cv::IMREAD_UNCHANGED);
        if (image.colour) {
            cv::Mat ycrcb;
            cv::cvtColor(picture, ycrcb, cv::COLOR_BGR2YCrCb);
            cv::cvtColor(ycrcb, picture, cv::COLOR_YCrCb2BGR);
        }
        if (picture.empty() || !cv::imwrite(image.files.floorOutput, picture)) {
            state.SkipWithError("floor could not load or save");
            break;
        }
    }
}

// Load; a colour image also goes to YCrCb.
void DetectFloor(benchmark::State& state, const PreparedImage& image) {
    for (auto _ : state) {
        cv::Mat picture = cv::imread(image.files.watermarked, cv::IMREAD_UNCHANGED);
        if (image.colour) {
            cv::Mat ycrcb;
            cv::cvtColor(picture, ycrcb, cv::COLOR_BGR2YCrCb);
            benchmark::DoNotOptimize(ycrcb.data);
        }
        if (picture.empty()) {
            state.SkipWithError("floor could not load");
            break;
        }
        benchmark::DoNotOptimize(picture.data);
    }
}

// The whole-image load's first step alone: the file's bytes read into a
// buffer of their size, which the heap keeps warm as it keeps the pipeline's.
void ReadFloor(benchmark::State& state, const PreparedImage& image) {
    for (auto _ : state) {
        const int fd = open(image.files.watermarked.c_str(), O_RDONLY | O_CLOEXEC);
        const off_t size = fd >= 0 ? lseek(fd, 0, SEEK_END) : -1;
        std::vector<unsigned char> bytes(size > 0 ? static_cast<std::size_t>(size) : 0);
        std::size_t done = 0;
        while (fd >= 0 && done < bytes.size()) {
            const ssize_t n =
                pread(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
            if (n <= 0) {
                break;
            }
            done += static_cast<std::size_t>(n);
        }
        if (fd >= 0) {
            close(fd);
        }
        if (bytes.empty() || done != bytes.size()) {
            state.SkipWithError("read floor could not read the file");
            break;
        }
        benchmark::DoNotOptimize(bytes.data());
    }
}

void Configure(benchmark::internal::Benchmark* b) {
    // Real time: the pipelines use a second thread.
    b->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();
}

}  // namespace

void RegisterPipelineBenchmarks(const BenchContext& context) {
    // Pipeline and floor side by side, so that both see the same machine.
    for (const PreparedImage& image : context.images) {
        const int mp = image.size.megapixels;
        const std::string& bits = context.messageBits;
        Configure(benchmark::RegisterBenchmark(
            PipelineName("embed", image.colour, mp).c_str(),
            [&image, &bits](benchmark::State& state) { Embed(state, image, bits); }));
        Configure(benchmark::RegisterBenchmark(
            FloorName("embed", image.colour, mp).c_str(),
            [&image](benchmark::State& state) { EmbedFloor(state, image); }));
        const std::size_t length = bits.size();
        Configure(benchmark::RegisterBenchmark(
            PipelineName("detect", image.colour, mp).c_str(),
            [&image, length](benchmark::State& state) { Detect(state, image, length); }));
        Configure(benchmark::RegisterBenchmark(
            FloorName("detect", image.colour, mp).c_str(),
            [&image](benchmark::State& state) { DetectFloor(state, image); }));
        if (!image.colour) {
            Configure(benchmark::RegisterBenchmark(
                ReadFloorName(image.colour, mp).c_str(),
                [&image](benchmark::State& state) { ReadFloor(state, image); }));
        }
    }
}

}  // namespace lumisign::bench
