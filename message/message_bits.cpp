#include "message/message_bits.h"

#include <utility>

#include "lumisign.h"
#include "message/message_file.h"

void TextToBits(const unsigned char* bytes, int count, char* out) {
    for (int i = 0; i < count; ++i) {
        for (int k = 0; k < 8; ++k) {
            out[8 * i + k] = ((bytes[i] >> (7 - k)) & 1) != 0 ? '1' : '0';
        }
    }
}

void BitsToText(const char* bits, int length, unsigned char* out) {
    const int count = length > 0 ? length / 8 : 0;
    for (int i = 0; i < count; ++i) {
        int byte = 0;
        for (int k = 0; k < 8; ++k) {
            if (bits[8 * i + k] == '1') {
                byte += multi(2, 7 - k);
            }
        }
        out[i] = static_cast<unsigned char>(byte);
    }
}

int LoadMessageBits(const char* path, std::string* bits) {
    std::string bytes;
    switch (lumisign::ReadMessageFile(path, &bytes)) {
        case lumisign::MessageFileStatus::kCannotOpen:
            return -4;
        case lumisign::MessageFileStatus::kTooLarge:
            return -2;
        case lumisign::MessageFileStatus::kOk:
            break;
    }
    std::string text(bytes.size() * 8, '0');
    TextToBits(reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()),
               text.data());
    *bits = std::move(text);
    return 0;
}

int SaveMessageBits(const char* path, const char* bits, int length) {
    return lumisign::WriteMessageFile(path, bits, length) == lumisign::MessageFileStatus::kOk ? 0
                                                                                              : -5;
}
