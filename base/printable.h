// Text for a terminal that cannot act on it: a message or a file name may hold
// bytes that clear the screen, ring the bell or overwrite the line before.
#pragma once

#include <string>

namespace lumisign {

// Control characters (C0 but newline and tab, DEL, and the C1 controls
// U+0080..U+009F in UTF-8) written as \xNN, one escape per byte. Everything
// else, invalid UTF-8 included, passes as it is.
std::string Printable(const std::string& text);

}  // namespace lumisign
