// The module that a program loads when it first needs OpenCV's codecs.
#include "providers/opencv_tables.h"

extern "C" __attribute__((visibility("default"))) const lumisign::CodecCalls*
lumisign_opencv_codecs() {
    return &lumisign::LinkedCodecTable();
}
