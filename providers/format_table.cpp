#include "providers/format_table.h"

#include "image/band_support.h"

namespace lumisign {

const FormatCalls& LinkedFormatTable() {
    static const FormatCalls table{kFormatCallsVersion, OpenPngReader,     OpenTiffReader,
                                   CreatePngWriter,     CreateTiffWriter,  ReadTiffDisplay,
                                   PngDisplayWritten,   TiffDisplayWritten};
    return table;
}

}  // namespace lumisign
