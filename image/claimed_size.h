// The picture size that a file's header claims, read before any decoding so
// that a forged header cannot make the decoder allocate gigabytes.
#pragma once

#include <cstddef>
#include <cstdint>

namespace lumisign {

struct ClaimedSize {
    bool known = false;  // false for kinds whose header is not read here
    std::int64_t width = 0;
    std::int64_t height = 0;
};

// Reads BMP, PNG, JPEG, PBM/PGM/PPM and Sun raster headers; 64-bit sizes, so
// nothing overflows whatever the header says.
ClaimedSize ReadClaimedSize(const unsigned char* bytes, std::size_t size);

}  // namespace lumisign
