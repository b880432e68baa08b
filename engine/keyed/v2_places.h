// Where version 2 puts things in the signed block grid, under the key and
// the image's identifier: which block of each run along a block row carries
// a header part and which part, the pad that whitens every block's payload,
// and the blocks that carry the message. Only signed block rows and columns
// go in, so a crop that keeps a block keeps what it carries; and since the
// identifier goes in, two images signed with one key share no places.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/keyed/key_file.h"
#include "engine/keyed/v2_header.h"

namespace lumisign::keyed::v2 {

struct BlockIndex {
    long long row = 0;
    long long col = 0;
};

// The part that run 0 of signed block row `row` carries, given the image's
// own rotation; run t carries the t-th part after it. Five is prime to six,
// so any six consecutive rows start on every part once and the parts share
// the carriers evenly, whatever the key.
inline int PartRotation(long long row, int rotation) {
    return static_cast<int>((5 * row + rotation) % kParts);
}

class Places {
  public:
    Places(const SecretKey& key, const ImageIdBytes& id);
    ~Places();
    Places(const Places&) = delete;
    Places& operator=(const Places&) = delete;

    // The parts of signed block row i: run t (columns t << shift onwards)
    // has its carrier at column Column(t) and it carries part Part(t).
    class Row {
      public:
        long long Column(long long run) const;
        int Part(long long run) const;

      private:
        friend class Places;
        const Places* places_ = nullptr;
        int shift_ = 0;
        std::uint32_t row_ = 0;
        int first_ = 0;
    };
    Row RowOf(int shift, long long row) const;

    // The bytes XORed onto the payload of signed block (row, col).
    void Pad(long long row, long long col, std::uint8_t out[kPayloadBytes]) const;

    // The first count blocks, in signed raster order, that carry no header
    // part: the blocks of the message stream.
    std::vector<BlockIndex> MessageBlocks(int shift, long long blockRows, long long blockCols,
                                          std::size_t count) const;

  private:
    std::uint64_t PlaceHash(int shift, std::uint32_t row, std::uint32_t run) const;

    std::uint8_t placeKey_[crypto_shorthash_KEYBYTES];
    std::uint8_t padKey_[crypto_shorthash_KEYBYTES];
    int rotation_ = 0;
};

// Blocks whose payloads the message and its tag fill.
std::size_t MessageBlockCount(std::size_t messageLength);

// Which byte of the identifier signed block (row, col) carries. Five is
// prime to sixteen, so sixteen rows or sixteen columns carry every byte.
inline int IdByteOf(long long row, long long col) {
    return static_cast<int>((row + 5 * col) % static_cast<long long>(kIdBytes));
}

}  // namespace lumisign::keyed::v2
