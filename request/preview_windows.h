// Whether the process shows its preview windows, as a front end sets it
// once before its first request: the dialog always, the command line with
// --preview; never otherwise (a library's callers never meet a window).
#pragma once

namespace lumisign {

// Shown: real windows that wait for a key in each.
void ShowPreviewWindows(bool shown);

}  // namespace lumisign
