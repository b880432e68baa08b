// Shared pieces of the keyed-scheme tests: keys, messages, and the ground truth
// of which blocks an edit touched.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "engine/keyed/key_file.h"
#include "engine/keyed/keyed_scheme.h"

namespace lumisign::keyed::test {

inline SecretKey KeyFromSeed(std::uint8_t seed) {
    std::array<std::uint8_t, kKeyBytes> bytes{};
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = static_cast<std::uint8_t>(seed + i * 7);
    }
    return SecretKey(bytes);
}

inline std::vector<std::uint8_t> Bytes(const std::string& text) {
    return std::vector<std::uint8_t>(text.begin(), text.end());
}

// 1 for every full block whose area (with the folded right and bottom strips)
// differs between the two images of equal size.
inline std::vector<std::uint8_t> ChangedBlocks(const cv::Mat& a, const cv::Mat& b) {
    const int blockRows = a.rows / 8;
    const int blockCols = a.cols / 8;
    std::vector<std::uint8_t> changed(static_cast<std::size_t>(blockRows) * blockCols, 0);
    for (int y = 0; y < a.rows; ++y) {
        for (int x = 0; x < a.cols; ++x) {
            for (int c = 0; c < a.channels(); ++c) {
                if (a.ptr<std::uint8_t>(y)[x * a.channels() + c] !=
                    b.ptr<std::uint8_t>(y)[x * b.channels() + c]) {
                    const int i = std::min(y / 8, blockRows - 1);
                    const int j = std::min(x / 8, blockCols - 1);
                    changed[static_cast<std::size_t>(i) * blockCols + j] = 1;
                }
            }
        }
    }
    return changed;
}

// Block indices "(row,col)" of the set entries, for readable failures.
inline std::string Listed(const std::vector<std::uint8_t>& flags, int blockCols) {
    std::string out;
    for (std::size_t n = 0; n < flags.size(); ++n) {
        if (flags[n]) {
            out += "(" + std::to_string(n / blockCols) + "," + std::to_string(n % blockCols) + ")";
        }
    }
    return out;
}

}  // namespace lumisign::keyed::test
