// What the benchmarks share: the prepared image files and the message.
#pragma once

#include <string>
#include <vector>

#include "bench/bench_images.h"

namespace lumisign::bench {

struct PreparedImage {
    ImageSize size;
    bool colour = false;
    BenchFiles files;
};

struct BenchContext {
    std::vector<PreparedImage> images;
    std::string messageText;  // what lumisign-cli embeds with --text
    std::string messageBits;  // the same bytes as a '0'/'1' string, for EmbedWatermark
};

// Benchmark names, shared by the registration and the report.
std::string PipelineName(const char* operation, bool colour, int megapixels);
std::string FloorName(const char* operation, bool colour, int megapixels);
// Reading the watermarked file whole into memory, and nothing else.
std::string ReadFloorName(bool colour, int megapixels);

void RegisterPipelineBenchmarks(const BenchContext& context);
// The kernels and image stages alone, on the image of this size.
void RegisterKernelBenchmarks(const BenchContext& context, int megapixels);

}  // namespace lumisign::bench
