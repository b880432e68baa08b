/*
 * Moves the tag, the stream and the recovery plane of one 8x8 block between packed bytes and the
 * low bits of its samples, and computes the block's tag. The stream and tag functions share one
 * bit reader and one bit writer and differ only in the place they take from BitPlaces. The tag
 * covers the stream and recovery bits, so a signer writes those first and the tag last. The caller
 * keeps the whole block inside the image.
 */
#include "engine/keyed/v2_blocks.h"

#include <cstring>

#include "engine/keyed/keyed_hash.h"

namespace lumisign::keyed::v2 {
namespace {

// Row index, column index, then at most 15 x 15 pixels of 4 samples: a core
// with the strips of 7 pixels folded in on two sides.
constexpr std::size_t kMaxTagInput = 8 + 15 * 15 * 4;

std::uint8_t* Sample(const cv::Mat& image, int y, int x, int channel, int channels) {
    return const_cast<std::uint8_t*>(image.ptr<std::uint8_t>(y)) +
           static_cast<std::size_t>(x) * channels + channel;
}

void ReadBits(const cv::Mat& image, int channels, int channel, std::uint8_t mask, int y, int x,
              std::uint8_t out[8]) {
    for (int r = 0; r < kBlock; ++r) {
        const std::uint8_t* p = Sample(image, y + r, x, channel, channels);
        unsigned bits = 0;
        for (int c = 0; c < kBlock; ++c, p += channels) {
            // The first pixel is shifted furthest and ends as bit 7. The test against 0 turns a
            // mask of 2 into a bit of 1, so both places pack alike.
            bits = (bits << 1) | ((*p & mask) != 0);
        }
        out[r] = static_cast<std::uint8_t>(bits);
    }
}

void WriteBits(cv::Mat& image, int channels, int channel, std::uint8_t mask, int y, int x,
               const std::uint8_t bytes[8]) {
    for (int r = 0; r < kBlock; ++r) {
        std::uint8_t* p = Sample(image, y + r, x, channel, channels);
        const unsigned bits = bytes[r];
        for (int c = 0; c < kBlock; ++c, p += channels) {
            const bool bit = (bits >> (7 - c)) & 1;
            *p = static_cast<std::uint8_t>((*p & ~mask) | (bit ? mask : 0));
        }
    }
}

}  // namespace

// Only the stream's place depends on the channel count. The tag keeps the struct's default, and an
// alpha sample at index 1 or 3 is never picked.
BitPlaces BitPlacesFor(int channels) {
    BitPlaces places;
    places.channels = channels;
    if (channels >= 3) {
        // One lowest bit of blue and one of red: no sample moves by more than 1.
        places.streamChannel = 2;
        places.streamMask = 1;
    }
    return places;
}

void ReadStream(const cv::Mat& image, const BitPlaces& places, int y, int x,
                std::uint8_t out[kStreamBytes]) {
    ReadBits(image, places.channels, places.streamChannel, places.streamMask, y, x, out);
}

void WriteStream(cv::Mat& image, const BitPlaces& places, int y, int x,
                 const std::uint8_t bytes[kStreamBytes]) {
    WriteBits(image, places.channels, places.streamChannel, places.streamMask, y, x, bytes);
}

void ReadTag(const cv::Mat& image, const BitPlaces& places, int y, int x,
             std::uint8_t out[crypto_shorthash_BYTES]) {
    ReadBits(image, places.channels, places.tagChannel, places.tagMask, y, x, out);
}

void WriteTag(cv::Mat& image, const BitPlaces& places, int y, int x,
              const std::uint8_t tag[crypto_shorthash_BYTES]) {
    WriteBits(image, places.channels, places.tagChannel, places.tagMask, y, x, tag);
}

// Needs at least 3 channels, as samples 0 to 2 of each pixel are read. Two pixels fill one byte,
// so columns go by twos: row 1, column 2 lands in byte (8 + 2) / 2 = 5.
void ReadRecoveryPlane(const cv::Mat& image, int y, int x, std::uint8_t out[kRecoveryPlaneBytes]) {
    const int channels = image.channels();
    for (int r = 0; r < kBlock; ++r) {
        const std::uint8_t* p = Sample(image, y + r, x, 0, channels);
        for (int c = 0; c < kBlock; c += 2, p += 2 * channels) {
            // Pixel k's four bits are a nibble of byte k / 2, the even pixel's high.
            unsigned pair = 0;
            for (int half = 0; half < 2; ++half) {
                const std::uint8_t* q = p + half * channels;
                // Samples 2, 1, 0 give 8 + 4 = 12 for this pixel; the even pixel's nibble is then
                // moved up by the second turn.
                pair = (pair << 4) | ((q[0] >> 1 & 1u) << 3) | ((q[1] & 1u) << 2) |
                       ((q[1] >> 1 & 1u) << 1) | (q[2] >> 1 & 1u);
            }
            out[(r * kBlock + c) / 2] = static_cast<std::uint8_t>(pair);
        }
    }
}

void WriteRecoveryPlane(cv::Mat& image, int y, int x,
                        const std::uint8_t bytes[kRecoveryPlaneBytes]) {
    const int channels = image.channels();
    for (int r = 0; r < kBlock; ++r) {
        std::uint8_t* p = Sample(image, y + r, x, 0, channels);
        for (int c = 0; c < kBlock; ++c, p += channels) {
            const int k = r * kBlock + c;
            const unsigned nibble = (k & 1) != 0 ? bytes[k / 2] & 0x0fu : bytes[k / 2] >> 4;
            // The masks clear just the recovery bits, because bit 0 of samples 0 and 2 holds tag
            // and stream. A nibble of 12 sets bit 1 of sample 0 and bit 0 of sample 1 and clears
            // the other two.
            p[0] = static_cast<std::uint8_t>((p[0] & ~2u) | ((nibble >> 3 & 1u) << 1));
            p[1] = static_cast<std::uint8_t>((p[1] & ~3u) | ((nibble >> 2 & 1u)) |
                                             ((nibble >> 1 & 1u) << 1));
            p[2] = static_cast<std::uint8_t>((p[2] & ~2u) | ((nibble & 1u) << 1));
        }
    }
}

// The tag bits are cleared in a copy, not in the image, so the result is the same before and after
// WriteTag and a check can recompute it. The area must be at most 15 x 15 pixels of 4 samples,
// which is all that input holds.
void ComputeTag(const cv::Mat& image, const BitPlaces& places, std::uint32_t row, std::uint32_t col,
                int y, int x, int yEnd, int xEnd, const std::uint8_t blockKey[kBlockKeyBytes],
                std::uint8_t out[crypto_shorthash_BYTES]) {
    std::uint8_t input[kMaxTagInput];
    PutU32(input, row);
    PutU32(input + 4, col);
    std::size_t n = 8;
    const std::size_t rowBytes = static_cast<std::size_t>(xEnd - x) * places.channels;
    const auto clear = static_cast<std::uint8_t>(~places.tagMask);
    for (int yy = y; yy < yEnd; ++yy) {
        std::memcpy(input + n, Sample(image, yy, x, 0, places.channels), rowBytes);
        // Just the core holds tag bits. The strips are hashed as they are, so their lowest bits
        // are covered too.
        if (yy < y + kBlock) {
            for (int c = 0; c < kBlock; ++c) {
                input[n + static_cast<std::size_t>(c) * places.channels + places.tagChannel] &=
                    clear;
            }
        }
        n += rowBytes;
    }
    crypto_shorthash(out, input, n, blockKey);
}

}  // namespace lumisign::keyed::v2
