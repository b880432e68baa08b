// The call tables filled with OpenCV's own functions; built into programs
// that link the libraries and into the modules that others load.
#pragma once

#include "image/opencv_calls.h"

namespace lumisign {

const CodecCalls& LinkedCodecTable();
const WindowCalls& LinkedWindowTable();

}  // namespace lumisign
