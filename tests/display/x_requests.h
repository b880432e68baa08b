// Requests that a window manager would make of a window, sent over a separate
// X connection so that they reach the program the way real ones do. Kept apart
// from the tests because Xlib's macros clash with Qt's names.
#pragma once

namespace lumisign::test {

// The WM_DELETE_WINDOW message that a close box sends; false when no display.
bool SendCloseRequest(unsigned long window);

}  // namespace lumisign::test
