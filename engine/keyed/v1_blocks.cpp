#include "engine/keyed/v1_blocks.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include <sodium.h>
#include <opencv2/core/utility.hpp>

#include "engine/keyed/keyed_hash.h"

namespace lumisign::keyed::v1 {
namespace {

// A block's hash input: its row and column, then at most 15 x 15 pixels of 3
// bytes (a full block with the folded strips of 7 pixels on two sides).
constexpr std::size_t kMaxBlockInput = 8 + 15 * 15 * 3;

// Stream bit t lives in pixel t % 64 (raster order) of full block t / 64
// (raster order of the block grid).
const std::uint8_t* StreamByte(const cv::Mat& image, const Layout& layout, std::size_t t) {
    const std::size_t block = t >> 6;
    const int k = static_cast<int>(t & 63);
    const int i = static_cast<int>(block / static_cast<std::size_t>(layout.blockCols));
    const int j = static_cast<int>(block % static_cast<std::size_t>(layout.blockCols));
    return image.ptr<std::uint8_t>(kBlock * i + k / kBlock) +
           static_cast<std::size_t>(kBlock * j + k % kBlock) * layout.channels +
           layout.streamChannel;
}

// The 64-bit tag of full block (i, j). Blocks in the last row or column also
// cover the strip below or right of them, so every pixel is authenticated.
// The tag bits themselves are hashed as 0.
void BlockTag(const cv::Mat& image, const Layout& layout, int i, int j, std::uint32_t row,
              std::uint32_t col, const std::uint8_t* blockKey,
              std::uint8_t tag[crypto_shorthash_BYTES]) {
    std::uint8_t input[kMaxBlockInput];
    PutU32(input, row);
    PutU32(input + 4, col);
    std::size_t n = 8;
    const int y0 = kBlock * i;
    const int y1 = i == layout.blockRows - 1 ? layout.rows : y0 + kBlock;
    const int x0 = kBlock * j;
    const int x1 = j == layout.blockCols - 1 ? layout.cols : x0 + kBlock;
    const std::size_t rowBytes = static_cast<std::size_t>(x1 - x0) * layout.channels;
    const auto clear = static_cast<std::uint8_t>(~layout.tagMask);
    for (int y = y0; y < y1; ++y) {
        std::memcpy(input + n,
                    image.ptr<std::uint8_t>(y) + static_cast<std::size_t>(x0) * layout.channels,
                    rowBytes);
        if (y < y0 + kBlock) {
            for (int x = 0; x < kBlock; ++x) {
                input[n + static_cast<std::size_t>(x) * layout.channels + layout.tagChannel] &=
                    clear;
            }
        }
        n += rowBytes;
    }
    crypto_shorthash(tag, input, n, blockKey);
}

// Row r of block (i, j): its 8 core tag bytes, ch apart.
std::uint8_t* TagRow(const cv::Mat& image, const Layout& layout, int i, int j, int r) {
    return const_cast<std::uint8_t*>(image.ptr<std::uint8_t>(kBlock * i + r)) +
           static_cast<std::size_t>(kBlock * j) * layout.channels + layout.tagChannel;
}

void WriteTag(cv::Mat& image, const Layout& layout, int i, int j,
              const std::uint8_t tag[crypto_shorthash_BYTES]) {
    const int step = layout.channels;
    const std::uint8_t mask = layout.tagMask;
    for (int r = 0; r < kBlock; ++r) {
        std::uint8_t* p = TagRow(image, layout, i, j, r);
        const unsigned bits = tag[r];
        for (int x = 0; x < kBlock; ++x, p += step) {
            *p = static_cast<std::uint8_t>((*p & ~mask) | (((bits >> (7 - x)) & 1) ? mask : 0));
        }
    }
}

}  // namespace

void WriteStream(cv::Mat& image, const Layout& layout, std::size_t offset,
                 const std::uint8_t* bytes, std::size_t count) {
    for (std::size_t n = 0; n < count * 8; ++n) {
        const bool bit = (bytes[n >> 3] >> (7 - (n & 7))) & 1;
        auto* p = const_cast<std::uint8_t*>(StreamByte(image, layout, offset + n));
        *p = static_cast<std::uint8_t>((*p & ~layout.streamMask) | (bit ? layout.streamMask : 0));
    }
}

void ReadStream(const cv::Mat& image, const Layout& layout, std::size_t offset, std::uint8_t* bytes,
                std::size_t count) {
    if (count == 0) {
        return;  // an empty message's vector may hold no storage at all
    }
    std::memset(bytes, 0, count);
    for (std::size_t n = 0; n < count * 8; ++n) {
        if (*StreamByte(image, layout, offset + n) & layout.streamMask) {
            bytes[n >> 3] = static_cast<std::uint8_t>(bytes[n >> 3] | (0x80 >> (n & 7)));
        }
    }
}

void TagAllBlocks(cv::Mat& image, const Layout& layout, const std::uint8_t* blockKey) {
    cv::parallel_for_(cv::Range(0, layout.blockRows), [&](const cv::Range& range) {
        std::uint8_t tag[crypto_shorthash_BYTES];
        for (int i = range.start; i < range.end; ++i) {
            for (int j = 0; j < layout.blockCols; ++j) {
                BlockTag(image, layout, i, j, static_cast<std::uint32_t>(i),
                         static_cast<std::uint32_t>(j), blockKey, tag);
                WriteTag(image, layout, i, j, tag);
            }
        }
    });
}

void ReadStream(const StreamPlane& plane, int gridY, int gridX, int blockCols, std::size_t offset,
                std::uint8_t* bytes, std::size_t count) {
    if (count == 0) {
        return;
    }
    std::memset(bytes, 0, count);
    std::size_t cached = SIZE_MAX;
    std::uint8_t block[8];
    for (std::size_t n = 0; n < count * 8; ++n) {
        const std::size_t t = offset + n;
        if (t >> 6 != cached) {
            cached = t >> 6;
            const auto i = static_cast<int>(cached / static_cast<std::size_t>(blockCols));
            const auto j = static_cast<int>(cached % static_cast<std::size_t>(blockCols));
            plane.Read(gridY + kBlock * i, gridX + kBlock * j, block);
        }
        const int k = static_cast<int>(t & 63);
        if ((block[k >> 3] >> (7 - (k & 7))) & 1) {
            bytes[n >> 3] = static_cast<std::uint8_t>(bytes[n >> 3] | (0x80 >> (n & 7)));
        }
    }
}

}  // namespace lumisign::keyed::v1
