/*
 * Copies text byte by byte, turning control characters into visible escapes and looking one byte
 * ahead to spot two-byte C1 controls.
 */
#include "base/printable.h"

#include <cstdio>

namespace lumisign {

namespace {

void Escape(std::string* out, unsigned char byte) {
    // Room for four characters and the terminating null.
    char escaped[5];
    std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);
    *out += escaped;
}

}  // namespace

std::string Printable(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Where char is signed, bytes from 0x80 up would otherwise count as below 0x20.
        const auto byte = static_cast<unsigned char>(text[i]);
        if ((byte < 0x20 && byte != '\n' && byte != '\t') || byte == 0x7f) {
            Escape(&out, byte);
        } else if (byte == 0xc2 && i + 1 < text.size() &&
                   static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                   static_cast<unsigned char>(text[i + 1]) < 0xa0) {
            Escape(&out, byte);
            // Moves past the second byte as well; a lone 0xc2 at the end is copied unchanged.
            Escape(&out, static_cast<unsigned char>(text[++i]));
        } else {
            out += static_cast<char>(byte);
        }
    }
    return out;
}

}  // namespace lumisign
