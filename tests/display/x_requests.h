// Requests that a window manager would make of a window, sent over a separate
// X connection so that they reach the program the way real ones do, and what
// another client can see of a program's windows. Kept apart from the tests
// because Xlib's macros clash with Qt's names.
#pragma once

#include <string>
#include <vector>

namespace lumisign::test {

// The WM_DELETE_WINDOW message that a close box sends; false when no display.
bool SendCloseRequest(unsigned long window);

struct TopLevelWindow {
    unsigned long id = 0;
    std::string title;
    int width = 0;
    int height = 0;
};

// The viewable top-level windows that the process pid has put on the display
// (by their _NET_WM_PID), titled by _NET_WM_NAME or WM_NAME. Windows that
// vanish while they are being looked at are left out.
std::vector<TopLevelWindow> WindowsOfProcess(long pid);

// The colour of a window's pixel as 0xRRGGBB; -1 when it cannot be read.
long WindowPixel(unsigned long window, int x, int y);

}  // namespace lumisign::test
