// Message bytes to and from '0'/'1' bit strings, and message files.
#pragma once

#include <string>

#include "base/fault.h"
#include "base/result_codes.h"

// Writes 8 * count characters, most significant bit first; no terminator.
void TextToBits(const unsigned char* bytes, int count, char* out);
// Writes length / 8 bytes; characters other than '1' count as clear bits.
void BitsToText(const char* bits, int length, unsigned char* out);

namespace lumisign {

constexpr int kMaxMessageFileBytes = 1000;

// The same as TextToBits and BitsToText over strings.
std::string BytesToBits(const std::string& bytes);
std::string BitsToBytes(const std::string& bits);

}  // namespace lumisign

// kMessageFileOk (bits replaced by 8 characters per byte), kMessageFileCannotOpen
// or kMessageFileTooLarge.
int LoadMessageBits(const char* path, std::string* bits, lumisign::Fault* fault = nullptr);
// kMessageFileOk, or kMessageFileCannotCreate. With fault, a failure's detail goes there.
int SaveMessageBits(const char* path, const char* bits, int length,
                    lumisign::Fault* fault = nullptr);
