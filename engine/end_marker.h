// The 32-bit marker that closes the message in the message plane, and the one
// search for it, shared by the running message plane and the bit-string form.
#pragma once

#include <cstddef>

#include "engine/packed_bits.h"

inline constexpr char EndMarker[] = "11001111100111100100111110010101";
inline constexpr int kEndMarkerLength = 32;

namespace lumisign {

// The last position a >= 1 (a + 32 <= total) where the 32 bits from a differ
// from the marker in at most one place, or 0 when there is none (position 0
// is never tried). ones holds the bits that read '1'. zeros, when given, holds
// the positions that read '0'; a position in neither differs from either
// marker bit. Without zeros, every position that is not a one is a zero.
std::size_t FindEndMarker(const PackedBits& ones, const PackedBits* zeros, std::size_t total);

}  // namespace lumisign

// A new text: bits followed by EndMarker. The caller frees it with free().
char* AppendEndMarker(const char* bits);

// Searches for the marker from the end of text (start 0 never tried; at most one
// differing character accepted) and returns a new text with what precedes it,
// freed by the caller with free(); or the one static not-found text "wrong".
char* StripEndMarker(const char* text);

// True only for the not-found text of StripEndMarker (by identity, not by content).
bool IsMarkerNotFound(const char* stripped);
// Frees a StripEndMarker result unless it is the not-found text.
void ReleaseStripped(char* stripped);
