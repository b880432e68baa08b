// The provider for programs that link OpenCV's codec and window libraries.
#include "providers/opencv_tables.h"

namespace lumisign {

const CodecCalls* OpencvCodecs(Fault*) {
    return &LinkedCodecTable();
}

const WindowCalls* OpencvWindows(Fault*) {
    return &LinkedWindowTable();
}

}  // namespace lumisign
