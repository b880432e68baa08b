// Message text travels in the image as GB18030 bytes (a superset of GBK), so
// that messages read the same here and on Chinese Windows.
#pragma once

#include <string>

namespace lumisign {

// False when the input is not valid UTF-8 or has no GB18030 form.
bool Utf8ToGb18030(const std::string& utf8, std::string* bytes);
// Whether text is well-formed UTF-8: no stray, overlong or surrogate sequence,
// nothing past U+10FFFF.
bool IsUtf8(const std::string& text);
// False when the bytes are not valid GB18030.
bool Gb18030ToUtf8(const std::string& bytes, std::string* utf8);

// Loads the converters' module now, on the calling thread, and keeps it for
// the life of the process. A program that converts on several threads calls
// it while it still has one: glibc loads a converter module under its
// converter lock, and that load can deadlock against a library being loaded
// on another thread while a third looks up a translated message.
void KeepConvertersLoaded();

}  // namespace lumisign
