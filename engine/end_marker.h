// The 32-bit marker that closes the message in the message plane.
#pragma once

inline constexpr char EndMarker[] = "11001111100111100100111110010101";
inline constexpr int kEndMarkerLength = 32;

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
