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
// the formats read and written band by band (image/band_io.h's one table).
bool ImageFileName(const std::string& name);

// Whether an input image path passes the rule.
bool InputPathAccepted(const std::string& path, ImagePathRule rule);
// Whether an output image path passes the rule; the reason goes into fault
// when the Lossless rule refuses it.
bool OutputPathAccepted(const std::string& path, ImagePathRule rule, Fault* fault);

// Whether an output's path names an existing folder, which no file can
// replace; then the reason goes into fault, naming the output by role
// ("the tamper map"; null: by its path alone). Programs ask it before an
// output's extension, which says nothing of a folder, and before anything is
// read.
bool OutputIsFolder(const std::string& path, const char* role, Fault* fault);

// Whether an image that could not be watermarked was refused for its samples
// wider than 8 bits: it opens when read for a check, which takes 16-bit
// samples, and for nothing else. Asked after a failure only.
bool RefusedForWideSamples(const std::string& path);

// Whether some writer takes a picture's extension (a tamper map, an
// overlay, a restored image): the band writers' formats, or any encoder the
// image library has, since such a picture carries no watermark that a lossy
// format could destroy.
bool PictureWritable(const std::string& path);

}  // namespace lumisign
