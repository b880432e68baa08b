// Version 1 of the keyed format, which is only read now: the signed header,
// the keys and tags derived from it, and where a block's tag and stream bits
// lie among the samples. docs/keyed-format.md keeps the rules for reading it.
#pragma once

#include <cstddef>
#include <cstdint>

#include <sodium.h>
#include <opencv2/core/mat.hpp>

#include "engine/keyed/key_file.h"
#include "engine/keyed/keyed_scheme.h"

namespace lumisign::keyed::v1 {

constexpr std::uint8_t kVersion = 1;
constexpr int kBlock = 8;
constexpr std::size_t kHeaderBytes = 30;
constexpr std::size_t kTagBytes = 16;
// One header copy: the header and its tag.
constexpr std::size_t kHeaderCopyBits = (kHeaderBytes + kTagBytes) * 8;
constexpr std::size_t kCopyBytes = kHeaderBytes + kTagBytes;
// Three header copies and the message tag: what an empty message needs.
constexpr std::size_t kOverheadBits = 3 * kHeaderCopyBits + kTagBytes * 8;

// Which byte of a pixel and which bit of it hold the tag and the stream.
struct Layout {
    int rows = 0;
    int cols = 0;
    int channels = 0;
    int blockRows = 0;
    int blockCols = 0;
    int tagChannel = 0;
    std::uint8_t tagMask = 1;
    int streamChannel = 0;
    std::uint8_t streamMask = 2;

    std::size_t streamBits() const {
        return static_cast<std::size_t>(blockRows) * static_cast<std::size_t>(blockCols) * 64;
    }
};

Layout MakeLayout(const cv::Mat& image);

// Version 1 signs 8-bit grey or colour images only.
bool Supported(const cv::Mat& image);

// Message bytes a version 1 image of this size can carry (0 when none).
std::size_t Capacity(int rows, int cols);

struct Header {
    std::uint8_t version = kVersion;
    std::uint8_t channels = 0;
    ImageId id{};
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t messageLength = 0;
};

// The 30 bytes: version, channels, the identifier, then width, height and
// message length (little-endian).
void Serialise(const Header& header, std::uint8_t out[kHeaderBytes]);
Header Parse(const std::uint8_t in[kHeaderBytes]);

void HeaderTag(const SecretKey& key, const std::uint8_t header[kHeaderBytes],
               std::uint8_t out[kTagBytes]);

// The block key: keyed by the secret key over everything but the message length,
// so every block is bound to this image's identifier and size.
void ImageKey(const SecretKey& key, const std::uint8_t header[kHeaderBytes],
              std::uint8_t out[crypto_shorthash_KEYBYTES]);

void MessageTag(const SecretKey& key, const std::uint8_t header[kHeaderBytes],
                const std::uint8_t* message, std::size_t length, std::uint8_t out[kTagBytes]);

}  // namespace lumisign::keyed::v1
