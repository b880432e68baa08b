// The grey value of a colour pixel: these double weights, added in this order
// (blue and green first, then red), rounded half up. Red weighs 0.2989, not
// 0.299, and the double rounding decides the ties: (0, 6, 20) gives 10 and
// (3, 140, 20) gives 88.
#pragma once

namespace lumisign {

inline unsigned char GreyOf(unsigned char blue, unsigned char green, unsigned char red) {
    const double x = (blue * 0.114 + green * 0.587) + red * 0.2989;
    return static_cast<unsigned char>(static_cast<int>(x + 0.5));
}

}  // namespace lumisign
