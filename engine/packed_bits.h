// A bit plane packed 64 bits to a word, so that the end-marker search can
// compare 32 positions at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace lumisign {

// Plane bits packed LSB first: bit i of the stream is bit (i % 64) of word i / 64.
class PackedBits {
  public:
    explicit PackedBits(std::size_t count);

    // Puts the low `count` (<= 64; value has no bits above them) bits of value at
    // stream position pos.
    void Put(std::size_t pos, std::uint64_t value, unsigned count) {
        const unsigned offset = static_cast<unsigned>(pos & 63);
        words_[pos >> 6] |= value << offset;
        if (offset + count > 64) {
            words_[(pos >> 6) + 1] |= value >> (64 - offset);
        }
    }

    // The 32 bits from stream position pos.
    std::uint32_t Window(std::size_t pos) const {
        const unsigned offset = static_cast<unsigned>(pos & 63);
        std::uint64_t w = words_[pos >> 6] >> offset;
        if (offset != 0) {
            w |= words_[(pos >> 6) + 1] << (64 - offset);
        }
        return static_cast<std::uint32_t>(w);
    }

    // True when every 32-bit window starting in pos's word is zero.
    bool ZeroWindowsFrom(std::size_t pos) const {
        return words_[pos >> 6] == 0 && words_[(pos >> 6) + 1] == 0;
    }

    unsigned Byte(std::size_t pos) const {
        return static_cast<unsigned>(words_[pos >> 6] >> (pos & 63)) & 0xFFu;
    }

  private:
    struct Free {
        void operator()(std::uint64_t* words) const;
    };
    // Zeroed words, count / 64 + 2 of them.
    std::unique_ptr<std::uint64_t[], Free> words_;
};

}  // namespace lumisign
