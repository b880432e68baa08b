// The PNG and TIFF call table filled with our libpng and libtiff band codecs.
#pragma once

#include "image/format_calls.h"

namespace lumisign {

const FormatCalls& LinkedFormatTable();

}  // namespace lumisign
