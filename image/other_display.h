// The display items (image/band_io.h) of the files that only the image
// library decodes: a WebP's colour profile and Exif chunks, and a JPEG 2000
// file's colour boxes (colr) other than plain sRGB or grey. The library
// applies none of them to the samples it gives. docs/keyed-format.md,
// "Display metadata".
#pragma once

#include <cstddef>
#include <vector>

#include "base/fault.h"
#include "image/band_io.h"

namespace lumisign {

// The items of a WebP or JPEG 2000 file's bytes into items (any other file
// leaves them as they are): Ok, or Refused with the reason in fault when an
// item lies outside the file or the items pass kMaxDisplayBytes.
OpenResult ReadOtherDisplay(const unsigned char* bytes, std::size_t size, const char* name,
                            std::vector<DisplayItem>* items, Fault* fault);

}  // namespace lumisign
