// A path's extension, which names the format an image is written in.
#pragma once

#include <string>

namespace lumisign {

// ".ext" from the run of letters and digits after the path's last '.'; "."
// when there is none.
std::string ExtensionOf(const std::string& path);

}  // namespace lumisign
