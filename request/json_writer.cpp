#include "request/json_writer.h"

#include <cstdio>

namespace lumisign {

namespace {

void Escape(std::string* out, const char* format, unsigned value) {
    char escaped[8];
    std::snprintf(escaped, sizeof escaped, format, value);
    *out += escaped;
}

}  // namespace

// The length of the well-formed UTF-8 sequence at text[i], or 0 when the byte
// there does not start one (overlong forms and surrogates included).
std::size_t Utf8Length(const std::string& text, std::size_t i) {
    const auto at = [&](std::size_t k) { return static_cast<unsigned char>(text[i + k]); };
    const unsigned char lead = at(0);
    const std::size_t left = text.size() - i;
    // The bound is tested before the byte is read, so a sequence cut off by the end of the text
    // counts as malformed.
    const auto cont = [&](std::size_t k) { return k < left && (at(k) & 0xc0) == 0x80; };
    if (lead < 0x80) {
        return 1;
    }
    // 0xc0 and 0xc1 are left out because they could only start overlong forms of ASCII.
    if (lead >= 0xc2 && lead <= 0xdf) {
        return cont(1) ? 2 : 0;
    }
    if (lead >= 0xe0 && lead <= 0xef) {
        if (!cont(1) || !cont(2)) {
            return 0;
        }
        const unsigned char second = at(1);
        // The second byte settles both cases: E0 9F BF would be U+07FF, which fits in two bytes,
        // and ED A0 80 would be the surrogate U+D800.
        if ((lead == 0xe0 && second < 0xa0) || (lead == 0xed && second >= 0xa0)) {
            return 0;
        }
        return 3;
    }
    if (lead >= 0xf0 && lead <= 0xf4) {
        if (!cont(1) || !cont(2) || !cont(3)) {
            return 0;
        }
        const unsigned char second = at(1);
        // F0 8F BF BF would be U+FFFF, which fits in three bytes, and F4 90 80 80 would be
        // U+110000, past the last code point.
        if ((lead == 0xf0 && second < 0x90) || (lead == 0xf4 && second >= 0x90)) {
            return 0;
        }
        return 4;
    }
    return 0;
}

std::string JsonString(const std::string& text) {
    std::string out = "\"";
    for (std::size_t i = 0; i < text.size();) {
        const auto byte = static_cast<unsigned char>(text[i]);
        const std::size_t length = Utf8Length(text, i);
        if (length == 0) {
            Escape(&out, "\\udc%02x", byte);
            ++i;
            continue;
        }
        if (length == 2 && byte == 0xc2 && static_cast<unsigned char>(text[i + 1]) < 0xa0) {
            // C1 controls (U+0080..U+009F) act on terminals like C0 ones.
            Escape(&out, "\\u%04x", static_cast<unsigned char>(text[i + 1]));
        } else if (length > 1) {
            out.append(text, i, length);
        } else if (byte == '"') {
            out += "\\\"";
        } else if (byte == '\\') {
            out += "\\\\";
        } else if (byte == '\n') {
            out += "\\n";
        } else if (byte == '\r') {
            out += "\\r";
        } else if (byte == '\t') {
            out += "\\t";
        } else if (byte < 0x20 || byte == 0x7f) {
            Escape(&out, "\\u%04x", byte);
        } else {
            out += static_cast<char>(byte);
        }
        // A character that was escaped as a whole is also stepped over as a whole, so its second
        // byte is not seen again.
        i += length;
    }
    return out + "\"";
}

std::string HexBytes(const std::string& bytes) {
    static const char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (const char c : bytes) {
        // Made unsigned so that the shift gives an index from 0 to 15. The byte 0xc5 gives 12 and
        // 5, hence "c5".
        const auto byte = static_cast<unsigned char>(c);
        out += kDigits[byte >> 4];
        out += kDigits[byte & 0x0f];
    }
    return out;
}

JsonObject& JsonObject::Add(const char* key, long long value) {
    return AddRaw(key, std::to_string(value));
}

JsonObject& JsonObject::AddString(const char* key, const std::string& text) {
    return AddRaw(key, JsonString(text));
}

JsonObject& JsonObject::AddStringOrNull(const char* key, const char* text) {
    return text == nullptr ? AddNull(key) : AddString(key, text);
}

JsonObject& JsonObject::AddBool(const char* key, bool value) {
    return AddRaw(key, value ? "true" : "false");
}

JsonObject& JsonObject::AddNull(const char* key) {
    return AddRaw(key, "null");
}

JsonObject& JsonObject::AddRaw(const char* key, const std::string& json) {
    if (!members_.empty()) {
        members_ += ", ";
    }
    // The key is quoted and escaped here, but json goes in unchanged, so malformed input would
    // spoil the whole object.
    members_ += JsonString(key) + ": " + json;
    return *this;
}

JsonObject& JsonObject::Append(const JsonObject& other) {
    // An empty other adds nothing, not even a separator, which would leave a dangling comma.
    if (!other.members_.empty()) {
        if (!members_.empty()) {
            members_ += ", ";
        }
        members_ += other.members_;
    }
    return *this;
}

}  // namespace lumisign
