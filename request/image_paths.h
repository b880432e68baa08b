// The extension rule: the image paths that embed and detect requests accept: the last four
// characters must be ".bmp" or ".BMP", case and all, so ".Bmp" is refused.
#pragma once

#include <string>

namespace lumisign {

bool HasBmpExtension(const std::string& path);

}  // namespace lumisign
