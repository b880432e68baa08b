// The image writers' files: replaced whole (base/replacing_file.h), in the
// format that the target's extension names.
#pragma once

#include <string>

#include "base/replacing_file.h"

namespace lumisign {

// ".ext" from the run of letters and digits after the path's last '.'; "."
// when there is none.
std::string ExtensionOf(const std::string& path);

}  // namespace lumisign
