// Shared pieces of the keyed-scheme tests: keys, messages, and the ground truth
// of which blocks an edit touched.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include <sodium.h>
#include <opencv2/core.hpp>

#include "engine/keyed/key_file.h"
#include "engine/keyed/keyed_scheme.h"
#include "engine/keyed/v2_blocks.h"
#include "engine/keyed/v2_header.h"
#include "engine/keyed/v2_places.h"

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

// A signed image (version 2, checked authentic under key) as it was signed
// before the identifier code: every block's byte 2 the identifier byte of its
// place (i + 5j) mod 16, each block's tag made again. Nothing else of the
// format changed, so this gives an earlier signer's bytes exactly.
inline cv::Mat WithOpenIdentifier(const cv::Mat& signedImage, const SecretKey& key) {
    const KeyedReport report = KeyedVerify(signedImage, key);
    EXPECT_EQ(report.verdict, Verdict::kAuthentic) << report.detail;
    v2::Header header;
    header.payloadKind = static_cast<std::uint8_t>(report.payload_kind);
    header.channels = static_cast<std::uint8_t>(signedImage.channels());
    header.width = static_cast<std::uint32_t>(signedImage.cols);
    header.height = static_cast<std::uint32_t>(signedImage.rows);
    header.messageLength = static_cast<std::uint32_t>(report.message_length);
    std::copy(report.image_id.begin(), report.image_id.end(), header.id.begin());
    std::uint8_t headerBytes[v2::kHeaderBytes];
    v2::Serialise(header, headerBytes);
    std::uint8_t blockKey[v2::kBlockKeyBytes];
    v2::BlockKey(key, headerBytes, blockKey);
    cv::Mat out = signedImage.clone();
    const v2::BitPlaces bits = v2::BitPlacesFor(out.channels());
    const int blockRows = out.rows / 8;
    const int blockCols = out.cols / 8;
    for (int i = 0; i < blockRows; ++i) {
        for (int j = 0; j < blockCols; ++j) {
            std::uint8_t bytes[v2::kStreamBytes];
            v2::ReadStream(out, bits, 8 * i, 8 * j, bytes);
            bytes[2] = header.id[static_cast<std::size_t>((i + 5 * j) % 16)];
            v2::WriteStream(out, bits, 8 * i, 8 * j, bytes);
        }
    }
    for (int i = 0; i < blockRows; ++i) {
        for (int j = 0; j < blockCols; ++j) {
            const int yEnd = i == blockRows - 1 ? out.rows : 8 * i + 8;
            const int xEnd = j == blockCols - 1 ? out.cols : 8 * j + 8;
            std::uint8_t tag[crypto_shorthash_BYTES];
            v2::ComputeTag(out, bits, static_cast<std::uint32_t>(i), static_cast<std::uint32_t>(j),
                           8 * i, 8 * j, yEnd, xEnd, blockKey, tag);
            v2::WriteTag(out, bits, 8 * i, 8 * j, tag);
        }
    }
    return out;
}

// Changes the two lowest bits of every sample of every carrier of part: the
// stream of grey and colour alike, so that no header copy is whole. Made with
// the key's knowledge of where the parts lie, the worst a small edit could do.
inline void DestroyPartCarriers(cv::Mat& image, const SecretKey& key, const ImageId& imageId,
                                int part) {
    v2::ImageIdBytes id{};
    std::copy(imageId.begin(), imageId.end(), id.begin());
    const v2::Places places(key, id);
    const int rows = image.rows / 8;
    const int cols = image.cols / 8;
    const int shift = v2::RunShift(rows, cols);
    for (int i = 0; i < rows; ++i) {
        const v2::Places::Row row = places.RowOf(shift, i);
        for (long long run = 0; (run << shift) < cols; ++run) {
            const long long j = row.Column(run);
            if (row.Part(run) == part && j < cols) {
                image(cv::Rect(8 * static_cast<int>(j), 8 * i, 8, 8)) ^= cv::Scalar::all(3);
            }
        }
    }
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
