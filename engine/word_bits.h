// Eight pixel bytes at a time as one 64-bit word, lane i = byte i in memory.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>

namespace lumisign::words {

constexpr std::uint64_t kLaneBit0 = 0x0101010101010101ull;
constexpr std::uint64_t kLaneBit1 = 0x0202020202020202ull;
constexpr std::uint64_t kLaneLow7 = 0x7F7F7F7F7F7F7F7Full;
constexpr std::uint64_t kAllOnes = ~std::uint64_t{0};

inline std::uint64_t Load(const void* p) {
    std::uint64_t w;
    std::memcpy(&w, p, sizeof w);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    w = __builtin_bswap64(w);
#endif
    return w;
}

inline void Store(void* p, std::uint64_t w) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    w = __builtin_bswap64(w);
#endif
    std::memcpy(p, &w, sizeof w);
}

// Bit 0 of lane i becomes bit i of the result.
inline unsigned GatherBit0(std::uint64_t w) {
    // Each lane's bit lands on its own bit of the top byte; no two partial products collide.
    return static_cast<unsigned>(((w & kLaneBit0) * 0x0102040810204080ull) >> 56);
}

// Lanes equal to c get 0x80, all others 0 (exact, no false positives).
inline std::uint64_t LanesEqual(std::uint64_t w, unsigned char c) {
    const std::uint64_t y = w ^ (kLaneBit0 * c);
    return ~(((y & kLaneLow7) + kLaneLow7) | y | kLaneLow7);
}

// Bit i of v becomes bit 0 of lane i.
constexpr std::array<std::uint64_t, 256> MakeSpreadTable() {
    std::array<std::uint64_t, 256> table{};
    for (unsigned v = 0; v < 256; ++v) {
        std::uint64_t w = 0;
        for (unsigned i = 0; i < 8; ++i) {
            w |= static_cast<std::uint64_t>((v >> i) & 1u) << (8 * i);
        }
        table[v] = w;
    }
    return table;
}
inline constexpr std::array<std::uint64_t, 256> kSpreadBit0 = MakeSpreadTable();

// Without the POPCNT instruction in the target, the builtin is a call into
// libgcc; the few word operations below stay inline.
inline int PopCount(std::uint64_t w) {
#if defined(__POPCNT__)
    return __builtin_popcountll(w);
#else
    w -= (w >> 1) & 0x5555555555555555ULL;
    w = (w & 0x3333333333333333ULL) + ((w >> 2) & 0x3333333333333333ULL);
    w = (w + (w >> 4)) & 0x0F0F0F0F0F0F0F0FULL;
    return static_cast<int>((w * 0x0101010101010101ULL) >> 56);
#endif
}

}  // namespace lumisign::words
