// Message bytes to and from '0'/'1' bit strings, and message files.
#pragma once

#include <string>

// Writes 8 * count characters, most significant bit first; no terminator.
void TextToBits(const unsigned char* bytes, int count, char* out);
// Writes length / 8 bytes; characters other than '1' count as clear bits.
void BitsToText(const char* bits, int length, unsigned char* out);

// 0 read (bits replaced by 8 characters per byte); -4 cannot open; -2 more than 1000 bytes.
int LoadMessageBits(const char* path, std::string* bits);
// 0 written; -5 the file cannot be created.
int SaveMessageBits(const char* path, const char* bits, int length);

namespace lumisign {
constexpr int kMaxMessageFileBytes = 1000;
}  // namespace lumisign
