// EmbedWatermark with arbitrary message bits on small images whose shape and
// pixels come from the input; a grey image must give its message back exactly.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "base/result_codes.h"
#include "engine/pipeline.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace lumisign;
    if (size < 3) {
        return 0;
    }
    fuzz::Setup();
    static const std::string input = fuzz::ScratchFile("in.bmp");
    static const std::string output = fuzz::ScratchFile("out.bmp");

    // Byte 0: rows, byte 1: columns (1..40 each), byte 2: channels and how
    // many following bytes are pixels; the rest are message bits.
    const int rows = data[0] % 40 + 1;
    const int cols = data[1] % 40 + 1;
    const int channels = data[2] % 2 == 0 ? 1 : 3;
    cv::Mat image(rows, cols, channels == 1 ? CV_8UC1 : CV_8UC3);
    const std::size_t pixelBytes = image.total() * image.elemSize();
    const std::size_t fromData = std::min(pixelBytes, (size - 3) / 2);
    for (std::size_t i = 0; i < pixelBytes; ++i) {
        image.data[i] = i < fromData ? data[3 + i] : static_cast<std::uint8_t>(i * 37 + data[2]);
    }
    std::string bits;
    for (std::size_t i = 3 + fromData; i < size; ++i) {
        bits += (data[i] & 1) != 0 ? '1' : '0';
    }
    if (!cv::imwrite(input, image)) {
        std::abort();
    }
    std::remove(output.c_str());

    const long long pixels = static_cast<long long>(rows) * cols;
    const int result = EmbedWatermark(input.c_str(), output.c_str(), bits.c_str());
    const bool fits = static_cast<long long>(bits.size()) <= pixels - 33;
    if (result != (fits ? kEmbedOk : kMessageTooLong)) {
        std::abort();
    }
    if (!fits || bits.empty()) {
        return 0;
    }
    std::vector<char> found(static_cast<std::size_t>(pixels) + 1, '\0');
    DetectReport report;
    const int detected = DetectWatermark(output.c_str(), found.data(), found.size(), &report);
    if (detected != kDetectOk || found.data() != bits || !report.altered.empty()) {
        std::abort();
    }
    return 0;
}
