// Whether a palette BMP is grey or coloured, judged over all 2^bits entries
// (entries the file does not store count as black). OpenCV judges some
// headers differently (the old 12-byte header with 3-byte entries loads as
// grey even when coloured), so the loader checks its answer against this one.
#pragma once

#include <cstddef>

namespace lumisign {

enum class BmpPalette { None, Grey, Colour };

// None for anything that is not a BMP with 1 to 8 bits per pixel.
BmpPalette ReadBmpPalette(const unsigned char* bytes, std::size_t size);

}  // namespace lumisign
