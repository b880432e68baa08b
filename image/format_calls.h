// The PNG and TIFF band readers and writers, reached through a table for the
// same reason as OpenCV's codecs (image/opencv_calls.h): libtiff and libpng
// with what they pull in cost a process a noticeable part of its start, and a
// BMP job needs neither. Each program links one provider of the lookup.
#pragma once

#include <memory>
#include <vector>

#include "image/band_io.h"

namespace lumisign {

struct FormatCalls {
    // Bumped whenever the table changes, so a stale module is refused.
    int version;
    OpenResult (*openPng)(int fd, const char* name, std::unique_ptr<BandReader>* reader,
                          Fault* fault, ReadFor purpose);
    OpenResult (*openTiff)(int fd, const char* name, std::unique_ptr<BandReader>* reader,
                           Fault* fault, ReadFor purpose);
    std::unique_ptr<BandWriter> (*createPng)(const char* path, const BandFormat& format,
                                             const ImageExtras& extras, Fault* fault);
    std::unique_ptr<BandWriter> (*createTiff)(const char* path, const BandFormat& format,
                                              const ImageExtras& extras, Fault* fault);
    // The display items of a TIFF that no band reader takes, for the
    // whole-image loader: Ok, or Refused with the reason in fault.
    OpenResult (*readTiffDisplay)(int fd, const char* name, std::vector<DisplayItem>* items,
                                  Fault* fault);
    // What each writer puts into its file of a source's display items.
    std::vector<DisplayItem> (*pngDisplayWritten)(const ImageExtras& source);
    std::vector<DisplayItem> (*tiffDisplayWritten)(const ImageExtras& source);
};

constexpr int kFormatCallsVersion = 3;

// Null when the formats cannot be had; fault then says why.
const FormatCalls* PngTiffFormats(Fault* fault);

}  // namespace lumisign
