// What the band readers and writers of each format share.
#pragma once

#include <sys/uio.h>

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "base/fault.h"
#include "base/replacing_file.h"
#include "image/band_io.h"
#include "image/file_extension.h"

namespace lumisign {

// Whole transfers at an offset, resuming after short ones; false (errno set) on failure.
bool ReadFullyAt(int fd, unsigned char* data, std::size_t size, std::int64_t offset);
// The same for a run of parts that lie one after another in the file (the
// parts are used up as they fill).
bool ReadVectorFullyAt(int fd, iovec* parts, int count, std::int64_t offset);
bool WriteFullyAt(int fd, const unsigned char* data, std::size_t size, std::int64_t offset);
bool WriteVectorFullyAt(int fd, iovec* parts, int count, std::int64_t offset);

// The refusal of a header that claims more pixels than its file can hold:
// TooLarge when the claim is over the whole-image loader's cap as well (its
// code for such a file), else Refused.
OpenResult RefuseTooLargeForFile(const char* name, std::int64_t width, std::int64_t height,
                                 Fault* fault);

// The display items of each format's file (docs/keyed-format.md, "Display
// metadata"), read from the file's structure, not through its decoder, so
// that what a viewer would apply is seen even where the decoder skips it:
// Ok, or Refused with the reason in fault when an item lies outside the
// file or the items pass kMaxDisplayBytes.
OpenResult ReadBmpDisplay(int fd, const char* name, std::vector<DisplayItem>* items, Fault* fault);
OpenResult ReadPngDisplay(int fd, const char* name, std::vector<DisplayItem>* items, Fault* fault);
OpenResult ReadTiffDisplay(int fd, const char* name, std::vector<DisplayItem>* items, Fault* fault);
// What the PNG and TIFF writers put back of a source's display items.
std::vector<DisplayItem> PngDisplayWritten(const ImageExtras& source);
std::vector<DisplayItem> TiffDisplayWritten(const ImageExtras& source);

std::unique_ptr<BandWriter> CreateBmpWriter(const char* path, const BandFormat& format,
                                            Fault* fault);
std::unique_ptr<BandWriter> CreatePngWriter(const char* path, const BandFormat& format,
                                            const ImageExtras& extras, Fault* fault);
std::unique_ptr<BandWriter> CreateTiffWriter(const char* path, const BandFormat& format,
                                             const ImageExtras& extras, Fault* fault);

}  // namespace lumisign
