#include "engine/keyed/v1_search.h"

#include <cstring>

#include <sodium.h>

#include "engine/keyed/v1_blocks.h"

namespace lumisign::keyed::v1 {
namespace {

bool CopyHolds(const SecretKey& key, const std::uint8_t copy[kCopyBytes]) {
    std::uint8_t expected[kTagBytes];
    HeaderTag(key, copy, expected);
    return sodium_memcmp(copy + kHeaderBytes, expected, kTagBytes) == 0 && copy[0] == kVersion;
}

// Noise in the lowest bits must not hide a watermark: a copy one bit away from a
// valid one is taken as that one. This tries 368 candidates against a 128-bit
// tag, so a forged header still passes with probability below 2^-119.
bool RepairOneBit(const SecretKey& key, std::uint8_t copy[kCopyBytes]) {
    for (std::size_t n = 0; n < kCopyBytes * 8; ++n) {
        copy[n >> 3] ^= static_cast<std::uint8_t>(0x80 >> (n & 7));
        if (CopyHolds(key, copy)) {
            return true;
        }
        copy[n >> 3] ^= static_cast<std::uint8_t>(0x80 >> (n & 7));
    }
    return false;
}

}  // namespace

Found FindHeader(const StreamPlane& plane, const SecretKey& key) {
    Found found;
    // The stream of the grid of full blocks from (gy, gx).
    const auto streamBits = [&](int gy, int gx) {
        return static_cast<std::size_t>((plane.rows() - gy) / kBlock) *
               static_cast<std::size_t>((plane.cols() - gx) / kBlock) * 64;
    };
    const auto read = [&](int gy, int gx, std::size_t offset, std::uint8_t* out) {
        ReadStream(plane, gy, gx, (plane.cols() - gx) / kBlock, offset, out, kCopyBytes);
    };
    const std::size_t bits = streamBits(0, 0);
    if (bits >= kOverheadBits) {
        const std::size_t offsets[3] = {0, bits - 2 * kHeaderCopyBits, bits - kHeaderCopyBits};
        std::uint8_t copies[3][kCopyBytes];
        bool holds[3];
        int chosen = -1;
        for (int c = 0; c < 3; ++c) {
            read(0, 0, offsets[c], copies[c]);
            holds[c] = CopyHolds(key, copies[c]);
            if (holds[c] && chosen < 0) {
                chosen = c;
            }
        }
        if (chosen >= 0) {
            found.ok = true;
            found.fromLast = chosen > 0;
            std::memcpy(found.header, copies[chosen], kHeaderBytes);
            for (int c = chosen + 1; c < 3; ++c) {
                if (holds[c] && std::memcmp(copies[c], found.header, kHeaderBytes) != 0) {
                    found.copiesDisagree = true;
                    std::memcpy(found.otherHeader, copies[c], kHeaderBytes);
                }
            }
            return found;
        }
        // No copy holds as read: the bitwise majority of the three, then each
        // copy, with one bit mended.
        std::uint8_t majority[kCopyBytes];
        for (std::size_t b = 0; b < kCopyBytes; ++b) {
            majority[b] = static_cast<std::uint8_t>((copies[0][b] & copies[1][b]) |
                                                    (copies[0][b] & copies[2][b]) |
                                                    (copies[1][b] & copies[2][b]));
        }
        if (CopyHolds(key, majority) || RepairOneBit(key, majority)) {
            found.ok = true;
            std::memcpy(found.header, majority, kHeaderBytes);
            return found;
        }
        for (int c = 0; c < 3; ++c) {
            if (RepairOneBit(key, copies[c])) {
                found.ok = true;
                found.fromLast = c > 0;
                std::memcpy(found.header, copies[c], kHeaderBytes);
                return found;
            }
        }
    }
    // The top or left was cut off: the last copies still end the stream of the
    // signed block grid, which now starts at some offset below 8.
    for (int gy = 0; gy < kBlock; ++gy) {
        for (int gx = 0; gx < kBlock; ++gx) {
            if ((gy == 0 && gx == 0) || gy >= plane.rows() || gx >= plane.cols()) {
                continue;
            }
            const std::size_t shifted = streamBits(gy, gx);
            if (shifted < 2 * kHeaderCopyBits) {
                continue;
            }
            for (const std::size_t back : {kHeaderCopyBits, 2 * kHeaderCopyBits}) {
                std::uint8_t copy[kCopyBytes];
                read(gy, gx, shifted - back, copy);
                if (CopyHolds(key, copy)) {
                    found.ok = true;
                    found.fromLast = true;
                    found.gridY = gy;
                    found.gridX = gx;
                    std::memcpy(found.header, copy, kHeaderBytes);
                    return found;
                }
            }
        }
    }
    return found;
}

}  // namespace lumisign::keyed::v1
