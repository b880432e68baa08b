/*
 * Writes and reads bit 1 of the pixels, several pixels per step. Embedding cuts the plane into
 * message, end marker and zeros, and writes the part of each that falls in each row. Reading goes
 * the other way: MessagePlaneReader packs the bits of each band into one PackedBits, and Finish
 * searches that for the marker and unpacks what precedes it. Bands may come in any order, but all
 * must be added before Finish.
 */
#include "engine/message_plane.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "engine/end_marker.h"
#include "engine/packed_bits.h"
#include "engine/word_bits.h"
#include "image/bmat.h"

namespace lumisign {

namespace {

// Bit 1 of px[i] = (chars[i] == '1'), or 0 for every pixel when chars is null.
void WritePlane2(unsigned char* px, const char* chars, std::size_t n) {
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        std::uint64_t ones = 0;
        if (chars != nullptr) {
            ones = words::LanesEqual(words::Load(chars + i), '1') >> 6;  // 0x80 -> 0x02
        }
        words::Store(px + i, (words::Load(px + i) & ~words::kLaneBit1) | ones);
    }
    // The last n % 8 pixels go one by one, so nothing past px + n is touched.
    for (; i < n; ++i) {
        const bool set = chars != nullptr && chars[i] == '1';
        px[i] = static_cast<unsigned char>((px[i] & ~2u) | (set ? 2u : 0u));
    }
}

// A stretch [begin, end) of pixel indices and where its characters come from.
struct Stretch {
    std::size_t begin;
    std::size_t end;
    const char* chars;  // character for index begin; null: zeros
};

}  // namespace

void EmbedMessagePlane(BMAT* mat, const char* bits, int bitCount) {
    EmbedMessagePlaneRows(mat, bits, bitCount, 0);
}

void EmbedMessagePlaneRows(BMAT* mat, const char* bits, int bitCount, std::size_t firstPixel) {
    const std::size_t count = ByteCount(mat);
    if (count == 0) {
        return;
    }
    // Counts pixels up to the end of this band, not of the whole plane. With bitCount 100, a first
    // band of 120 pixels gets message [0, 100) and marker [100, 120); a next band with firstPixel
    // 120 recomputes the marker as [100, 132) and carries on at its character 20.
    const std::size_t total = firstPixel + count;
    const std::size_t messageEnd = static_cast<std::size_t>(std::max(bitCount, 0));
    const std::size_t markerEnd = messageEnd + kEndMarkerLength;
    const Stretch stretches[] = {
        {0, std::min(messageEnd, total), bits},
        {std::min(messageEnd, total), std::min(markerEnd, total), EndMarker},
        {std::min(markerEnd, total), total, nullptr},
    };
    const std::size_t cols = static_cast<std::size_t>(mat->cols);
    for (int y = 0; y < mat->rows; ++y) {
        const std::size_t rowBegin = firstPixel + static_cast<std::size_t>(y) * cols;
        const std::size_t rowEnd = rowBegin + cols;
        for (const Stretch& s : stretches) {
            const std::size_t lo = std::max(s.begin, rowBegin);
            const std::size_t hi = std::min(s.end, rowEnd);
            // A stretch that misses this row, or was clamped to nothing, gives lo >= hi and is
            // skipped.
            if (lo < hi) {
                WritePlane2(mat->data[y] + (lo - rowBegin),
                            s.chars != nullptr ? s.chars + (lo - s.begin) : nullptr, hi - lo);
            }
        }
    }
}

MessagePlaneReader::MessagePlaneReader(std::size_t total)
    : total_(total), plane_(std::make_unique<PackedBits>(total)) {}
MessagePlaneReader::~MessagePlaneReader() = default;

// Put only ORs into zeroed words, so each pixel position should be added once; a second pass could
// set bits but never clear them.
void MessagePlaneReader::AddRows(const BMAT* mat, std::size_t firstPixel) {
    PackedBits& plane = *plane_;
    const std::size_t cols = static_cast<std::size_t>(mat->cols);
    for (int y = 0; y < mat->rows; ++y) {
        const unsigned char* row = mat->data[y];
        const std::size_t rowBegin = firstPixel + static_cast<std::size_t>(y) * cols;
        std::size_t x = 0;
#if defined(__SSE2__)
        // 64 pixels at a time: shifting each 16-bit lane left by 6 brings bit 1
        // of both its bytes to their bit 7, which movemask collects in order.
        for (; x + 64 <= cols; x += 64) {
            std::uint64_t bits = 0;
            for (int k = 0; k < 4; ++k) {
                const __m128i v =
                    _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + x + 16 * k));
                // Bits that spill from the low byte into the high one reach bit 13 at most, so
                // they never disturb bit 15, which movemask reads.
                const unsigned mask =
                    static_cast<unsigned>(_mm_movemask_epi8(_mm_slli_epi16(v, 6))) & 0xFFFFu;
                bits |= std::uint64_t{mask} << (16 * k);
            }
            plane.Put(rowBegin + x, bits, 64);
        }
#endif
        for (; x + 8 <= cols; x += 8) {
            plane.Put(rowBegin + x, words::GatherBit0(words::Load(row + x) >> 1), 8);
        }
        for (; x < cols; ++x) {
            plane.Put(rowBegin + x, (row[x] >> 1) & 1u, 1);
        }
    }
}

int MessagePlaneReader::Finish(std::string* message) const {
    // A marker at position 0 does not count, so a plane of exactly the marker's length cannot hold
    // a findable one.
    if (total_ <= static_cast<std::size_t>(kEndMarkerLength)) {
        return -1;
    }
    const PackedBits& plane = *plane_;
    const std::size_t found = FindEndMarker(plane, nullptr, total_);
    if (found == 0) {
        return -1;
    }

    // Whole bytes are unpacked, so the last may run past found: with found = 13 the loop writes
    // characters 0 to 15, and the resize cuts them back to 13. Stepping by 8 also keeps each Byte
    // call inside one word.
    std::string bits(found + 8, '0');
    for (std::size_t i = 0; i < found; i += 8) {
        const unsigned byte = plane.Byte(i);
        for (unsigned k = 0; k < 8; ++k) {
            bits[i + k] = ((byte >> k) & 1u) != 0 ? '1' : '0';
        }
    }
    bits.resize(found);
    *message = std::move(bits);
    return 0;
}

int ExtractMessagePlane(const BMAT* mat, std::string* message) {
    const std::size_t total = ByteCount(mat);
    // Finish makes the same test, but here it comes before the plane is allocated.
    if (total <= static_cast<std::size_t>(kEndMarkerLength)) {
        return -1;
    }
    MessagePlaneReader reader(total);
    reader.AddRows(mat, 0);
    return reader.Finish(message);
}

}  // namespace lumisign
