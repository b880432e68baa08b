/*
 * Appends the end marker to a bit string, and finds it again in packed bits or in text.
 * StripEndMarker turns its text into two bit sets, lets FindEndMarker search them and cuts the
 * text at the position found. New texts come from malloc, while the not-found answer is one static
 * array recognised by its address.
 */
#include "engine/end_marker.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "engine/word_bits.h"
#include "lumisign.h"

namespace {
char g_not_found[] = "wrong";

// Marker character k goes to bit k, so the first character is the lowest bit: the opening 11001111
// gives the low byte 0xF3.
std::uint32_t MarkerPattern() {
    std::uint32_t pattern = 0;
    for (int k = 0; k < kEndMarkerLength; ++k) {
        if (EndMarker[k] == '1') {
            pattern |= std::uint32_t{1} << k;
        }
    }
    return pattern;
}
}  // namespace

namespace lumisign {

std::size_t FindEndMarker(const PackedBits& ones, const PackedBits* zeros, std::size_t total) {
    // With 32 bits or fewer, no position but 0 could hold the marker; 33 bits leave the single
    // candidate 1.
    if (total <= static_cast<std::size_t>(kEndMarkerLength)) {
        return 0;
    }
    const std::uint32_t pattern = MarkerPattern();
    for (std::size_t a = total - kEndMarkerLength; a >= 1; --a) {
        // Every window starting in a word without ones, like the one after it,
        // misses all 20 ones of the marker: skip the whole word.
        if (ones.ZeroWindowsFrom(a)) {
            // Goes to the start of the word, and the loop's own step then leaves it: from 200 to
            // 192, then on to 191.
            a &= ~std::size_t{63};
            if (a == 0) {
                break;  // position 0 is never tried
            }
            continue;
        }
        const std::uint32_t one = ones.Window(a);
        const std::uint32_t zero = zeros != nullptr ? zeros->Window(a) : ~one;
        // Counts the marker's ones not read as '1' and its zeros not read as '0', so a position
        // that is neither costs one mismatch whichever bit was expected.
        if (words::PopCount((pattern & ~one) | (~pattern & ~zero)) <= 1) {
            return a;
        }
    }
    return 0;
}

}  // namespace lumisign

char* AppendEndMarker(const char* bits) {
    const int length = findend(bits);
    // The 33 extra bytes are the marker's 32 characters and the closing NUL, which are copied
    // together below.
    char* marked = static_cast<char*>(std::malloc(static_cast<std::size_t>(length) + 33));
    if (marked == nullptr) {
        return nullptr;
    }
    std::memcpy(marked, bits, static_cast<std::size_t>(length));
    std::memcpy(marked + length, EndMarker, kEndMarkerLength + 1);
    return marked;
}

char* StripEndMarker(const char* text) {
    const std::size_t n = static_cast<std::size_t>(findend(text));
    // Characters other than '0' and '1' differ from both marker bits.
    lumisign::PackedBits ones(n);
    lumisign::PackedBits zeros(n);
    for (std::size_t i = 0; i < n; ++i) {
        if (text[i] == '1') {
            ones.Put(i, 1, 1);
        } else if (text[i] == '0') {
            zeros.Put(i, 1, 1);
        }
    }
    const std::size_t found = lumisign::FindEndMarker(ones, &zeros, n);
    if (found == 0) {
        return g_not_found;
    }
    char* message = static_cast<char*>(std::malloc(found + 1));
    if (message == nullptr) {
        return g_not_found;
    }
    std::memcpy(message, text, found);
    message[found] = '\0';
    return message;
}

bool IsMarkerNotFound(const char* stripped) {
    return stripped == g_not_found;
}

void ReleaseStripped(char* stripped) {
    if (!IsMarkerNotFound(stripped)) {
        std::free(stripped);
    }
}
