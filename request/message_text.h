// The message as people type and read it (UTF-8) and as the image carries it
// (GB18030 bytes): the one conversion every front end and request uses.
#pragma once

#include <string>

namespace lumisign {

// False when utf8 is not UTF-8, or holds a character GB18030 cannot carry.
bool MessageBytesOfText(const std::string& utf8, std::string* bytes);

// False when bytes are not GB18030 text (utf8 is then left as it was).
bool TextOfMessageBytes(const std::string& bytes, std::string* utf8);

// Loads the converters for good, before threads convert at once (a batch,
// a library's callers), so that none of them loads them while another runs.
void KeepMessageConvertersLoaded();

}  // namespace lumisign
