// The provider of the PNG and TIFF codecs for programs that link libpng and libtiff.
#include "providers/format_table.h"

namespace lumisign {

const FormatCalls* PngTiffFormats(Fault*) {
    return &LinkedFormatTable();
}

}  // namespace lumisign
