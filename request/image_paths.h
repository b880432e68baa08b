// Which image paths embed and detect requests accept.
//
// BmpExtension, the dialog's rule: the last four characters must be ".bmp" or
// ".BMP", case and all, so ".Bmp" is refused.
//
// Lossless, the command line's rule: any input (its content decides how it is
// read); an output whose extension names a lossless format that can be
// written (.bmp, .png, .tif/.tiff and the like). Lossy outputs are refused,
// since a lossy encoder destroys the watermark.
#pragma once

#include <string>

#include "base/fault.h"

namespace lumisign {

enum class ImagePathRule { BmpExtension, Lossless };

bool HasBmpExtension(const std::string& path);

// Whether a file name is taken for an image when a folder is listed (a batch):
// the formats read band by band, .bmp, .png, .tif and .tiff in any case.
bool ImageFileName(const std::string& name);

// Whether an input image path passes the rule.
bool InputPathAccepted(const std::string& path, ImagePathRule rule);
// Whether an output image path passes the rule; the reason goes into fault
// when the Lossless rule refuses it.
bool OutputPathAccepted(const std::string& path, ImagePathRule rule, Fault* fault);

}  // namespace lumisign
