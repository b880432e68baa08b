// The module that a program loads when it first meets a PNG or TIFF file.
// Inside it, the table is its own linked provider.
#include "on_demand/format_table.h"

namespace lumisign {

const FormatCalls* PngTiffFormats(Fault*) {
    return &LinkedFormatTable();
}

}  // namespace lumisign

extern "C" __attribute__((visibility("default"))) const lumisign::FormatCalls*
lumisign_png_tiff_formats() {
    return &lumisign::LinkedFormatTable();
}
