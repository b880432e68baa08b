/*
 * Converts message bytes to strings of '0' and '1' characters and back, and moves such strings to
 * and from message files. The raw-pointer converters do the work; the string versions size the
 * result first and then fill it through them. Loading reads the bytes and then expands them, while
 * saving passes the bits on as they are, because the file writer packs them itself with
 * BitsToText.
 */
#include "message/message_bits.h"

#include "message/message_file.h"

void TextToBits(const unsigned char* bytes, int count, char* out) {
    for (int i = 0; i < count; ++i) {
        for (int k = 0; k < 8; ++k) {
            // 0x41 becomes "01000001": k = 0 takes bit 7 and k = 7 takes bit 0.
            out[8 * i + k] = ((bytes[i] >> (7 - k)) & 1) != 0 ? '1' : '0';
        }
    }
}

void BitsToText(const char* bits, int length, unsigned char* out) {
    // An incomplete last group is dropped, so 15 characters give one byte; a negative length gives
    // none.
    const int count = length > 0 ? length / 8 : 0;
    for (int i = 0; i < count; ++i) {
        unsigned byte = 0;
        for (int k = 0; k < 8; ++k) {
            if (bits[8 * i + k] == '1') {
                byte |= 1u << (7 - k);
            }
        }
        out[i] = static_cast<unsigned char>(byte);
    }
}

namespace lumisign {

std::string BytesToBits(const std::string& bytes) {
    std::string bits(bytes.size() * 8, '0');
    TextToBits(reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()),
               bits.data());
    return bits;
}

std::string BitsToBytes(const std::string& bits) {
    std::string bytes(bits.size() / 8, '\0');
    BitsToText(bits.data(), static_cast<int>(bits.size()),
               reinterpret_cast<unsigned char*>(bytes.data()));
    return bytes;
}

}  // namespace lumisign

int LoadMessageBits(const char* path, std::string* bits, lumisign::Fault* fault) {
    // Reading into a local string leaves the caller's bits untouched on failure.
    std::string bytes;
    switch (lumisign::ReadMessageFile(path, &bytes, fault)) {
        case lumisign::MessageFileStatus::kCannotOpen:
            return lumisign::kMessageFileCannotOpen;
        case lumisign::MessageFileStatus::kTooLarge:
            return lumisign::kMessageFileTooLarge;
        case lumisign::MessageFileStatus::kOk:
            break;
    }
    *bits = lumisign::BytesToBits(bytes);
    return lumisign::kMessageFileOk;
}

int SaveMessageBits(const char* path, const char* bits, int length, lumisign::Fault* fault) {
    return lumisign::WriteMessageFile(path, bits, length, fault) == lumisign::MessageFileStatus::kOk
               ? lumisign::kMessageFileOk
               : lumisign::kMessageFileCannotCreate;
}
