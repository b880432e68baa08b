// Shared pieces of the keyed-scheme tests: keys, messages, and the ground truth
// of which blocks an edit touched.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include <sodium.h>
#include <opencv2/core.hpp>

#include "engine/keyed/key_file.h"
#include "engine/keyed/keyed_scheme.h"

namespace lumisign::keyed::test {

// The published test vectors (docs/keyed-format.md): key bytes 0x00..0x1f,
// identifier 0xa0..0xaf, an image given by a formula; version 1 signs
// "Lumisign keyed v1" into 44 x 53 pixels, version 2 "Lumisign keyed v2" into
// 67 x 83 (44 x 53 is too small for it), whose fourth channel, alpha, is
// (x + 2y) mod 256.
inline cv::Mat VectorImage(int channels, int rows = 44, int cols = 53) {
    cv::Mat image(rows, cols, CV_8UC(channels));
    for (int y = 0; y < image.rows; ++y) {
        for (int x = 0; x < image.cols; ++x) {
            for (int c = 0; c < channels; ++c) {
                image.ptr<std::uint8_t>(y)[x * channels + c] =
                    c == 3 ? static_cast<std::uint8_t>((x + 2 * y) & 0xFF)
                           : static_cast<std::uint8_t>((7 * y + 13 * x + 50 * c + (x * y) % 11) &
                                                       0xFF);
            }
        }
    }
    return image;
}

inline SecretKey VectorKey() {
    std::array<std::uint8_t, kKeyBytes> keyBytes{};
    for (std::size_t i = 0; i < keyBytes.size(); ++i) {
        keyBytes[i] = static_cast<std::uint8_t>(i);
    }
    return SecretKey(keyBytes);
}

inline ImageId VectorId() {
    ImageId id{};
    for (std::size_t i = 0; i < id.size(); ++i) {
        id[i] = static_cast<std::uint8_t>(0xa0 + i);
    }
    return id;
}

inline std::string Sha256Hex(const std::uint8_t* data, std::size_t size) {
    std::uint8_t digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, data, size);
    char hex[2 * crypto_hash_sha256_BYTES + 1];
    sodium_bin2hex(hex, sizeof(hex), digest, sizeof(digest));
    return hex;
}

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
