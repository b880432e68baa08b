// The module that a program loads when it first meets a PNG or TIFF file.
// Inside it, formats_linked.cpp is the table's provider.
#include "base/pending_files.h"
#include "providers/format_table.h"

extern "C" __attribute__((visibility("default"))) const lumisign::FormatCalls*
lumisign_png_tiff_formats() {
    return &lumisign::LinkedFormatTable();
}

// The temporary files of the PNG and TIFF writers go on the program's list,
// which a stopped program empties (base/pending_files.h).
extern "C" __attribute__((visibility("default"))) void lumisign_use_pending_files(
    const lumisign::PendingFileCalls* program) {
    lumisign::UseProgramPendingFiles(program);
}
