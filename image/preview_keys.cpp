#include "image/preview_keys.h"

namespace lumisign {

bool IsCharacterKey(int code) {
    switch (code) {
        case 8:       // Backspace
        case 9:       // Tab
        case 10:      // Enter (line feed)
        case 13:      // Enter
        case 27:      // Escape
        case 0xFF08:  // X11 key symbols of the same keys, as some back ends report them
        case 0xFF09:
        case 0xFF0D:
        case 0xFF1B:
        case 0xFF8D:  // Enter on the keypad
            return true;
        default:
            break;
    }
    if (code >= 0x20 && code < 0x7F) {
        return true;  // printable ASCII, Space included
    }
    // Other characters come as X11 key symbols (Latin-1 and the older
    // alphabets); from 0xFE00 on they are dead, function and modifier keys.
    return code >= 0xA0 && code < 0xFE00;
}

}  // namespace lumisign
