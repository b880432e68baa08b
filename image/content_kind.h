// What an image file is, told by its first bytes: the one test of content
// that every reader, the size check and the loaders ask. A file's name never
// decides how it is read.
#pragma once

#include <cstddef>

namespace lumisign {

// Other: a format that only the whole-image saver writes (the image is then
// collected in memory), or one told by content elsewhere (JPEG, PNM).
enum class ImageKind { Bmp, Png, Tiff, Other };

// Bytes a test needs at most.
constexpr std::size_t kContentBytes = 8;

// BMP ("BM"), PNG (its 8-byte signature) or classic TIFF ("II*\0", "MM\0*");
// Other for anything else, BigTIFF included.
ImageKind KindOfContent(const unsigned char* bytes, std::size_t size);

// A BigTIFF ("II+\0", "MM\0+"), which only the general path decodes.
bool IsBigTiff(const unsigned char* bytes, std::size_t size);

// A JPEG (its start-of-image marker and the next marker's 0xFF): read, never
// written, and a lossy encoder keeps no keyed watermark.
bool IsJpeg(const unsigned char* bytes, std::size_t size);

// A BMP whose header says 32 bits a pixel: its fourth byte is padding to
// this loader and alpha to some viewers. size: at least 30 bytes to tell.
bool IsBmpOf32Bits(const unsigned char* bytes, std::size_t size);

}  // namespace lumisign
