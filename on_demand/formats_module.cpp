// The module that a program loads when it first meets a PNG or TIFF file.
// Inside it, formats_linked.cpp is the table's provider.
#include "on_demand/format_table.h"

extern "C" __attribute__((visibility("default"))) const lumisign::FormatCalls*
lumisign_png_tiff_formats() {
    return &lumisign::LinkedFormatTable();
}
