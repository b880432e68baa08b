// Just enough JSON for the tool's one-object reports.
#pragma once

#include <string>

namespace lumisign::cli {

// The text as a quoted JSON string; the text must be UTF-8.
std::string JsonString(const std::string& utf8);
// Lower-case hex digits, two per byte.
std::string HexBytes(const std::string& bytes);

// Members in the order added: {"key": value, ...}.
class JsonObject {
  public:
    JsonObject& Add(const char* key, long long value);
    JsonObject& AddString(const char* key, const std::string& utf8);
    JsonObject& AddNull(const char* key);
    // value must already be JSON (an array built by the caller, for instance).
    JsonObject& AddRaw(const char* key, const std::string& json);

    std::string str() const { return "{" + members_ + "}"; }

  private:
    std::string members_;
};

}  // namespace lumisign::cli
