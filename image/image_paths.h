// The image paths that the Embed and Detect commands accept: the last four
// characters must be ".bmp" or ".BMP", case and all, so ".Bmp" is refused.
#pragma once

#include <string>

namespace lumisign {

bool HasBmpExtension(const std::string& path);

}  // namespace lumisign
