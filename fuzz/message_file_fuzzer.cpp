// LoadMessageBits on arbitrary file contents: every byte becomes eight bit
// characters, most significant first, or a file over 1000 bytes is refused.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz/fuzz_support.h"
#include "message/message_bits.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    lumisign::fuzz::Setup();
    static const std::string path = lumisign::fuzz::ScratchFile("message.txt");
    lumisign::fuzz::WriteScratch(path, data, size);

    std::string bits = "untouched";
    const int result = LoadMessageBits(path.c_str(), &bits);
    if (size > static_cast<std::size_t>(lumisign::kMaxMessageFileBytes)) {
        if (result != -2 || bits != "untouched") {
            std::abort();
        }
        return 0;
    }
    if (result != 0 || bits.size() != 8 * size) {
        std::abort();
    }
    for (std::size_t i = 0; i < size; ++i) {
        for (int k = 0; k < 8; ++k) {
            const char expected = (data[i] >> (7 - k)) & 1 ? '1' : '0';
            if (bits[8 * i + k] != expected) {
                std::abort();
            }
        }
    }
    // And back: the saved file holds exactly the bytes that were read.
    static const std::string copy = lumisign::fuzz::ScratchFile("copy.txt");
    if (SaveMessageBits(copy.c_str(), bits.c_str(), static_cast<int>(bits.size())) != 0) {
        std::abort();
    }
    std::string again;
    if (LoadMessageBits(copy.c_str(), &again) != 0 || again != bits) {
        std::abort();
    }
    return 0;
}
