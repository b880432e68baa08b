/*
 * Builds JSON and hex text by appending to strings. The adders of JsonObject end in AddRaw, which
 * quotes the key through JsonString and extends one string of members that str() wraps in braces.
 * Keys are not compared, so a key added twice appears twice.
 */
#include "cli/json_writer.h"

#include <cstdio>

namespace lumisign::cli {

std::string JsonString(const std::string& utf8) {
    std::string out = "\"";
    for (const char c : utf8) {
        // Where char is signed, a UTF-8 byte such as 0xC3 is negative and would pass the test for
        // control characters; the unsigned copy keeps it out.
        const auto byte = static_cast<unsigned char>(c);
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (byte < 0x20) {
                    char escaped[8];
                    std::snprintf(escaped, sizeof escaped, "\\u%04x", byte);
                    out += escaped;
                } else {
                    out += c;  // multi-byte UTF-8 passes as it is
                }
        }
    }
    return out + "\"";
}

std::string HexBytes(const std::string& bytes) {
    static const char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (const char c : bytes) {
        // Unsigned, so that the shift gives an index from 0 to 15: byte 0xA7 becomes "a7".
        const auto byte = static_cast<unsigned char>(c);
        out += kDigits[byte >> 4];
        out += kDigits[byte & 0x0f];
    }
    return out;
}

JsonObject& JsonObject::Add(const char* key, long long value) {
    return AddRaw(key, std::to_string(value));
}

JsonObject& JsonObject::AddString(const char* key, const std::string& utf8) {
    return AddRaw(key, JsonString(utf8));
}

JsonObject& JsonObject::AddNull(const char* key) {
    return AddRaw(key, "null");
}

JsonObject& JsonObject::AddRaw(const char* key, const std::string& json) {
    // An empty string marks the first member, which gets no comma before it.
    if (!members_.empty()) {
        members_ += ", ";
    }
    members_ += JsonString(key) + ": " + json;
    return *this;
}

}  // namespace lumisign::cli
