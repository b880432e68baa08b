// PNG and TIFF files written by libpng and libtiff themselves, with what a
// test adds to them: the files a viewer or another program would make of a
// signed image's pixels.
#pragma once

#include <png.h>
#include <tiffio.h>

#include <cstdint>
#include <functional>
#include <string>

#include <opencv2/core/mat.hpp>

namespace lumisign::test {

// Called after the header is set and before anything is written: png_set_*
// calls, or AddPngChunk.
using PngExtras = std::function<void(png_structp, png_infop)>;
// Called after the image's own tags are set: TIFFSetField calls.
using TiffExtras = std::function<void(TIFF*)>;

// A chunk stored as given, before the image data or after it.
void AddPngChunk(png_structp png, png_infop info, const char* type, const std::string& data,
                 bool afterImage = false);

// image: 8- or 16-bit; grey, grey and alpha, blue-green-red or with alpha
// (OpenCV's order); Adam7-interlaced when asked. False when libpng refuses.
bool WritePngFile(const std::string& path, const cv::Mat& image,
                  const PngExtras& extras = PngExtras(), bool interlaced = false);

// The same layouts as a TIFF in strips, with this compression (libtiff's
// code; LZW, Deflate and none stream, PackBits is loaded whole).
bool WriteTiffFile(const std::string& path, const cv::Mat& image,
                   std::uint16_t compression = COMPRESSION_LZW,
                   const TiffExtras& extras = TiffExtras(), const char* mode = "w");

// The samples of a file as stored (OpenCV's order, grey with alpha as two
// channels), whatever its orientation says: a PNG through libpng, a TIFF's
// 8-bit strips through libtiff's scanlines, any other file through OpenCV.
// Empty when it cannot be read.
cv::Mat ReadStoredPixels(const std::string& path);

// An eXIf chunk's (or an APP1's) TIFF structure holding one Orientation.
std::string ExifWithOrientation(std::uint16_t orientation);

}  // namespace lumisign::test
