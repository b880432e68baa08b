/*
 * Tells grey palettes from coloured ones straight from the header bytes. The palette's place and
 * length are worked out first and cut to the buffer, then the walk stops at the first entry whose
 * three colour bytes differ.
 */
#include "image/bmp_palette.h"

#include <algorithm>
#include <cstdint>

#include "image/byte_order.h"

namespace lumisign {

BmpPalette ReadBmpPalette(const unsigned char* b, std::size_t n) {
    if (n < 30 || b[0] != 'B' || b[1] != 'M') {
        return BmpPalette::None;
    }
    const std::uint32_t headerSize = Le32(b + 14);
    const bool old = headerSize == 12;  // 16-bit sizes and 3-byte palette entries
    const std::uint32_t bits = old ? Le16(b + 24) : Le16(b + 28);
    if (bits == 0 || bits > 8) {
        return BmpPalette::None;
    }
    const std::size_t entries = std::size_t{1} << bits;
    std::size_t stored = entries;
    // The used count lies at bytes 46 to 49, so the header must reach 14 + 36 = 50.
    if (!old && headerSize >= 36 && n >= 50) {
        const std::uint32_t used = Le32(b + 46);
        if (used != 0) {
            stored = std::min<std::size_t>(used, entries);
        }
    }
    const std::size_t entrySize = old ? 3 : 4;
    const std::size_t start = 14 + static_cast<std::size_t>(headerSize);
    if (start >= n) {
        return BmpPalette::Grey;
    }
    // With n = 154, start = 54 and 4-byte entries, at most 100 / 4 = 25 are read.
    stored = std::min(stored, (n - start) / entrySize);
    for (std::size_t k = 0; k < stored; ++k) {
        const unsigned char* e = b + start + k * entrySize;
        if (e[0] != e[1] || e[1] != e[2]) {
            return BmpPalette::Colour;
        }
    }
    return BmpPalette::Grey;
}

}  // namespace lumisign
