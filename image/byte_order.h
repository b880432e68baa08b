// Little- and big-endian integers in a byte buffer (file headers), read and written.
#pragma once

#include <cstdint>

namespace lumisign {

inline std::uint32_t Le16(const unsigned char* p) {
    return p[0] | (p[1] << 8);
}
inline std::uint32_t Le32(const unsigned char* p) {
    // The top byte becomes unsigned before its shift, as 0x80 or more shifted by 24 in an int
    // would run into the sign bit. The caller must make sure that four bytes are readable.
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
// Bytes 0x01, 0x2C give 300.
inline std::uint32_t Be16(const unsigned char* p) {
    return (p[0] << 8) | p[1];
}
inline std::uint32_t Be32(const unsigned char* p) {
    return (static_cast<std::uint32_t>(p[0]) << 24) | (p[1] << 16) | (p[2] << 8) | p[3];
}

// The casts keep the low 8 bits: 0x0118 is stored as 0x18, 0x01.
inline void PutLe16(unsigned char* p, std::uint16_t v) {
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
}
inline void PutLe32(unsigned char* p, std::uint32_t v) {
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
    p[2] = static_cast<unsigned char>(v >> 16);
    p[3] = static_cast<unsigned char>(v >> 24);
}

}  // namespace lumisign
