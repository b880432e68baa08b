// Just enough JSON for the reports: one object per line, the same bytes in
// every locale and from every front end.
#pragma once

#include <cstddef>
#include <string>

namespace lumisign {

// The text as a quoted JSON string that is always valid UTF-8: control
// characters (C0, DEL and C1) become \u00XX, and each byte that is not part of
// a well-formed UTF-8 sequence becomes \udcXX (XX the byte), the convention of
// Python's surrogateescape, so os.fsencode(json.loads(...)) gives the bytes back.
std::string JsonString(const std::string& text);
// The length of the well-formed UTF-8 sequence at text[i], or 0 when the byte
// there does not start one (overlong forms and surrogates included).
std::size_t Utf8Length(const std::string& text, std::size_t i);
// Lower-case hex digits, two per byte.
std::string HexBytes(const std::string& bytes);

// Members in the order added: {"key": value, ...}.
class JsonObject {
  public:
    JsonObject& Add(const char* key, long long value);
    JsonObject& AddString(const char* key, const std::string& text);
    // A string, or null when text is nullptr.
    JsonObject& AddStringOrNull(const char* key, const char* text);
    JsonObject& AddBool(const char* key, bool value);
    JsonObject& AddNull(const char* key);
    // value must already be JSON (an array built by the caller, for instance).
    JsonObject& AddRaw(const char* key, const std::string& json);
    // The members of other after these ones.
    JsonObject& Append(const JsonObject& other);

    std::string str() const { return "{" + members_ + "}"; }

  private:
    std::string members_;
};

}  // namespace lumisign
