// What the band readers and writers of each format share.
#pragma once

#include <sys/uio.h>

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <memory>

#include "base/fault.h"
#include "image/band_io.h"
#include "image/replacing_file.h"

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

std::unique_ptr<BandWriter> CreateBmpWriter(const char* path, const BandFormat& format,
                                            Fault* fault);
std::unique_ptr<BandWriter> CreatePngWriter(const char* path, const BandFormat& format,
                                            const ImageExtras& extras, Fault* fault);
std::unique_ptr<BandWriter> CreateTiffWriter(const char* path, const BandFormat& format,
                                             const ImageExtras& extras, Fault* fault);

}  // namespace lumisign
