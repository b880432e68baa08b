#include "image/claimed_size.h"

#include <cctype>
#include <cstdlib>

#include "image/byte_order.h"
#include "image/content_kind.h"

namespace lumisign {

namespace {

ClaimedSize Known(std::int64_t width, std::int64_t height) {
    ClaimedSize size;
    size.known = true;
    // Bitmap sizes can be negative; in 64 bits even -2147483648 has a magnitude.
    size.width = std::llabs(width);
    size.height = std::llabs(height);
    return size;
}

ClaimedSize FromBmp(const unsigned char* b, std::size_t n) {
    if (n < 26) {
        return {};
    }
    // The old 12-byte header keeps 16-bit sizes; every later one 32-bit.
    if (Le32(b + 14) == 12) {
        return Known(Le16(b + 18), Le16(b + 20));
    }
    // The cast to signed matters: 0xFFFFFFFE is -2 and so 2 rows, not 4294967294.
    return Known(static_cast<std::int32_t>(Le32(b + 18)), static_cast<std::int32_t>(Le32(b + 22)));
}

ClaimedSize FromPng(const unsigned char* b, std::size_t n) {
    // Signature (8), chunk length (4), "IHDR", width, height.
    if (n < 24 || b[12] != 'I' || b[13] != 'H' || b[14] != 'D' || b[15] != 'R') {
        return {};
    }
    return Known(Be32(b + 16), Be32(b + 20));
}

// C4, C8 and CC lie in the range but do not start a frame, so their segments carry no size.
bool IsStartOfFrame(unsigned marker) {
    return marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
}

ClaimedSize FromJpeg(const unsigned char* b, std::size_t n) {
    std::size_t i = 2;
    while (i + 4 <= n && b[i] == 0xFF) {
        const unsigned marker = b[i + 1];
        if (marker == 0xFF) {
            ++i;  // fill byte
            continue;
        }
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD9)) {
            i += 2;  // markers without a length
            continue;
        }
        if (IsStartOfFrame(marker)) {
            // Marker (2), length (2), precision (1), height (2) and width (2) make 9 bytes; height
            // comes before width.
            if (i + 9 > n) {
                return {};
            }
            return Known(Be16(b + i + 7), Be16(b + i + 5));
        }
        // The length counts its own two bytes but not the marker: 16 moves on by 18. Each step is
        // at least 2, so the walk ends.
        i += 2 + Be16(b + i + 2);
    }
    return {};
}

// Reads the next decimal number of a portable-map header, skipping blanks and comments.
bool NextPnmNumber(const unsigned char* b, std::size_t n, std::size_t* i, std::int64_t* value) {
    while (*i < n) {
        if (b[*i] == '#') {
            while (*i < n && b[*i] != '\n' && b[*i] != '\r') {
                ++*i;
            }
        } else if (std::isspace(b[*i])) {
            ++*i;
        } else {
            break;
        }
    }
    if (*i >= n || !std::isdigit(b[*i])) {
        return false;
    }
    *value = 0;
    while (*i < n && std::isdigit(b[*i])) {
        // Tested before the multiplication: a value up to 2^40 times 10 still fits 64 bits.
        if (*value > (std::int64_t{1} << 40)) {
            return false;  // absurd; let the decoder refuse it
        }
        *value = *value * 10 + (b[*i] - '0');
        ++*i;
    }
    return true;
}

ClaimedSize FromPnm(const unsigned char* b, std::size_t n) {
    std::size_t i = 2;
    std::int64_t width = 0;
    std::int64_t height = 0;
    // Both calls share i, so the second goes on where the width ended.
    if (!NextPnmNumber(b, n, &i, &width) || !NextPnmNumber(b, n, &i, &height)) {
        return {};
    }
    return Known(width, height);
}

}  // namespace

ClaimedSize ReadClaimedSize(const unsigned char* b, std::size_t n) {
    switch (KindOfContent(b, n)) {
        case ImageKind::Bmp:
            return FromBmp(b, n);
        case ImageKind::Png:
            return FromPng(b, n);
        default:
            break;
    }
    if (IsJpeg(b, n)) {
        return FromJpeg(b, n);
    }
    if (n >= 3 && b[0] == 'P' && b[1] >= '1' && b[1] <= '6' && std::isspace(b[2])) {
        return FromPnm(b, n);
    }
    if (n >= 12 && Be32(b) == 0x59A66A95u) {
        return Known(Be32(b + 4), Be32(b + 8));
    }
    return {};
}

}  // namespace lumisign
