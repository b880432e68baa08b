#include "request/preview_windows.h"

#include "image/preview.h"

namespace lumisign {

void ShowPreviewWindows(bool shown) {
    SetPreviewMode(shown ? PreviewMode::Interactive : PreviewMode::Headless);
}

}  // namespace lumisign
