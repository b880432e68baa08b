// DetectWatermark on arbitrary file bytes, through the same file path as the
// dialog and the command-line tool. Only the documented results may come back,
// and the buffer receives a NUL-terminated bit string on success only.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/result_codes.h"
#include "engine/pipeline.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace lumisign;
    fuzz::Setup();
    static const std::string path = fuzz::ScratchFile("image.bmp");
    fuzz::WriteScratch(path, data, size);

    // A small buffer too, so that the refusal of long messages runs as well.
    const std::size_t capacity = size % 2 == 0 ? 4096 : 64;
    std::vector<char> bits(capacity + 1, 'x');
    bits[capacity] = '\0';
    DetectReport report;
    report.keepMap = true;
    const int result = DetectWatermark(path.c_str(), bits.data(), capacity, &report);
    switch (result) {
        case kDetectOk: {
            const std::size_t length = std::strlen(bits.data());
            if (length >= capacity || std::strspn(bits.data(), "01") != length ||
                report.map.empty()) {
                std::abort();
            }
            break;
        }
        case kNoEndMarker:
        case kBufferTooSmall:
        case kCannotOpen:
        case kBadChannels:
        case kNotAnImage:
        case kImageTooLarge:
            // The buffer is the caller's and stays untouched.
            if (bits[0] != 'x') {
                std::abort();
            }
            break;
        default:
            std::abort();
    }
    return 0;
}
