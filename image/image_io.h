// Loading and saving images with reasons for failure, for the pipelines and
// the command-line tool. The exported Imread1/Imwrite1 are built on these.
//
// Size cap: before a file is decoded, the picture size that its header claims
// (BMP, PNG, JPEG, PBM/PGM/PPM, Sun raster) is checked against a cap of
// 2^28 pixels (268,435,456). The environment variable LUMISIGN_MAX_PIXELS, a
// positive decimal number, replaces the cap; it is read at every load.
// Whatever the cap, an image whose bytes would not fit a 32-bit size is refused.
#pragma once

#include <cstdint>

#include <opencv2/core/types_c.h>
#include <opencv2/core.hpp>

#include "base/fault.h"
#include "image/band_io.h"

namespace lumisign {

constexpr std::int64_t kDefaultMaxPixels = std::int64_t{1} << 28;
constexpr const char* kMaxPixelsVariable = "LUMISIGN_MAX_PIXELS";

// The cap in force: LUMISIGN_MAX_PIXELS when it is a positive number, else the default.
std::int64_t MaxImagePixels();
// True when text is a positive decimal number that fits 64 bits, stored in *value;
// the rule by which MaxImagePixels reads the variable.
bool ParseMaxPixels(const char* text, std::int64_t* value);

// Loads like Imread1 (flag -1 as stored: 1 or 3 channels; 0 grey; > 0 colour),
// by the file's content whatever its name; always 8-bit. Returns the new image
// (the caller releases it) or null with *error set (error may be null):
//   kCannotOpen    the path cannot be opened for reading, or is a folder
//   kNotAnImage    the file opens but does not decode
//   kImageTooLarge the header claims more pixels than the cap
// The detail of a failure goes to fault, or without one to standard error.
IplImage* LoadImageChecked(const char* path, int flag, int* error, Fault* fault = nullptr);

// What a pipeline's whole load finds beside the pixels, for the save that
// puts the image back.
struct ImageAside {
    cv::Mat alpha;  // CV_8UC1, one byte a pixel; empty when the file has no alpha
    // A 32-bit BMP's fourth byte, which is padding to this loader and its
    // saves but alpha to some viewers; CV_8UC1, empty for other files.
    cv::Mat padding;
    // A 32-bit BMP whose fourth byte the image library dropped unread, so
    // that neither alpha nor padding holds it: a check cannot see it.
    bool fourthByteUnread = false;
    ImageExtras extras;  // a PNG's chunks or a TIFF's tags and compression
};

// Loads the image as stored for a pipeline, which must carry all of it into
// a watermarked copy or check all of it: as LoadImageChecked(path, -1, ...),
// but what would not come whole into the pixels is refused with the reason
// in fault instead of being narrowed or dropped:
//   kNotAnImage   more than one page or frame, samples wider than 8 bits
//                 (for a check, but 16-bit samples that an 8-bit image
//                 widens to, which it narrows: ReadFor)
//   kWideSamples  for a check, 16-bit samples that no 8-bit image widens to
//   kBadChannels  a colour model other than grey, RGB or palette (CMYK,
//                 YCbCr, Lab, ...), extra samples other than one alpha
// PNG and TIFF files are read by their band readers (image/band_io.h), so a
// whole load sees the pixels that a band-wise one sees. The alpha plane (the
// fourth byte of a 32-bit BMP is padding, not alpha) and a PNG's or TIFF's
// extras go to aside; with aside null they are dropped, which only a
// detection, writing no image, may do.
IplImage* LoadImageWhole(const char* path, int* error, Fault* fault, ImageAside* aside = nullptr,
                         ReadFor purpose = ReadFor::kSigning);

// Saves a pipeline's image with what its load put aside: PNG and TIFF
// outputs through the band writers, which carry the alpha plane and the
// input's extras; any other as SaveImageChecked, which holds no alpha (the
// pipelines refuse such an output first, see OutputKeepsAlpha). Returns 0 or
// kCannotWrite with the reason in fault.
int SaveImageWhole(const char* path, const IplImage* image, const ImageAside& aside, Fault* fault);

// Saves an 8-bit image with 1 or 3 channels in the format that the path's
// extension names (.bmp, .png, ...), through a temporary file in the target's
// folder that replaces the target only when every byte is on disk; a failed
// save leaves an existing target as it was. Returns 0, or kCannotWrite with
// the reason in fault, or without one on standard error.
int SaveImageChecked(const char* path, const cv::Mat& image, Fault* fault = nullptr);
int SaveImageChecked(const char* path, const IplImage* image, Fault* fault = nullptr);

}  // namespace lumisign
