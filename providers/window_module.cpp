// The module that a program loads when it first shows a preview.
#include "providers/opencv_tables.h"

extern "C" __attribute__((visibility("default"))) const lumisign::WindowCalls*
lumisign_opencv_windows() {
    return &lumisign::LinkedWindowTable();
}
