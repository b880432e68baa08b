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

// Saves an 8-bit image with 1 or 3 channels in the format that the path's
// extension names (.bmp, .png, ...), through a temporary file in the target's
// folder that replaces the target only when every byte is on disk; a failed
// save leaves an existing target as it was. Returns 0, or kCannotWrite with
// the reason in fault, or without one on standard error.
int SaveImageChecked(const char* path, const cv::Mat& image, Fault* fault = nullptr);
int SaveImageChecked(const char* path, const IplImage* image, Fault* fault = nullptr);

}  // namespace lumisign
