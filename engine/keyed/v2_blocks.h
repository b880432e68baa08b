// The bits of one 8x8 block in version 2: where a block's tag and its 64
// stream bits lie among the samples, and the tag itself, over every channel
// of the block's area.
#pragma once

#include <cstddef>
#include <cstdint>

#include <opencv2/core/mat.hpp>

#include "engine/keyed/v2_header.h"

namespace lumisign::keyed::v2 {

// Which sample of a pixel and which bit of it hold the tag and the stream:
// grey (with or without alpha) keeps both in the grey sample, bits 0 and 1;
// colour (with or without alpha) puts the tag in bit 0 of blue and the
// stream in bit 0 of red. Alpha is never changed, only signed.
struct BitPlaces {
    int channels = 0;
    int tagChannel = 0;
    std::uint8_t tagMask = 1;
    int streamChannel = 0;
    std::uint8_t streamMask = 2;
};
BitPlaces BitPlacesFor(int channels);

// A block's 8 stream bytes, bit k of them (most significant first) in core
// pixel k (row k / 8, column k % 8) from image pixel (y, x).
void ReadStream(const cv::Mat& image, const BitPlaces& places, int y, int x,
                std::uint8_t out[kStreamBytes]);
void WriteStream(cv::Mat& image, const BitPlaces& places, int y, int x,
                 const std::uint8_t bytes[kStreamBytes]);

// The stored 64-bit tag of the block from (y, x), the same way round.
void ReadTag(const cv::Mat& image, const BitPlaces& places, int y, int x,
             std::uint8_t out[crypto_shorthash_BYTES]);
void WriteTag(cv::Mat& image, const BitPlaces& places, int y, int x,
              const std::uint8_t tag[crypto_shorthash_BYTES]);

// A colour block's recovery plane: 32 bytes in the four low bits of each core
// pixel that neither tag nor stream use, bit 4k + u of them (most significant
// first) in core pixel k: u = 0 bit 1 of blue, 1 bit 0 of green, 2 bit 1 of
// green, 3 bit 1 of red. Grey has no such bits.
constexpr std::size_t kRecoveryPlaneBytes = 32;
void ReadRecoveryPlane(const cv::Mat& image, int y, int x, std::uint8_t out[kRecoveryPlaneBytes]);
void WriteRecoveryPlane(cv::Mat& image, int y, int x,
                        const std::uint8_t bytes[kRecoveryPlaneBytes]);

// The tag of signed block (row, col) whose core starts at image pixel (y, x)
// and whose area ends before image row yEnd and column xEnd (the core, or
// with the strips of an edge block): SipHash over u32 row || u32 col || the
// area's samples, every channel, with the tag bits of the core cleared.
void ComputeTag(const cv::Mat& image, const BitPlaces& places, std::uint32_t row, std::uint32_t col,
                int y, int x, int yEnd, int xEnd, const std::uint8_t blockKey[kBlockKeyBytes],
                std::uint8_t out[crypto_shorthash_BYTES]);

}  // namespace lumisign::keyed::v2
