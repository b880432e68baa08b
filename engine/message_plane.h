// The message plane (bit 1 of every pixel in raster order), word-parallel: the same
// result as EmbedBitPlane / ExtractBitPlane with plane 2 over the whole matrix,
// with AppendEndMarker and StripEndMarker, without any '0'/'1' text of N characters.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "lumisign.h"

namespace lumisign {

// Bit 1 of pixel i takes bits[i] for i < bitCount ('1' sets, anything else clears),
// then the 32 characters of EndMarker, then 0 up to the last pixel. bits holds
// bitCount characters; whatever lies beyond the last pixel is ignored.
void EmbedMessagePlane(BMAT* mat, const char* bits, int bitCount);
// The same for a band of rows whose first pixel is pixel firstPixel of the
// whole plane: bands written one by one give the bytes of one call over all.
void EmbedMessagePlaneRows(BMAT* band, const char* bits, int bitCount, std::size_t firstPixel);

class PackedBits;

// The message plane gathered band by band: bit 1 of every pixel, packed one
// bit a pixel (total / 8 bytes), then searched as ExtractMessagePlane does.
class MessagePlaneReader {
  public:
    explicit MessagePlaneReader(std::size_t total);
    ~MessagePlaneReader();
    MessagePlaneReader(const MessagePlaneReader&) = delete;
    MessagePlaneReader& operator=(const MessagePlaneReader&) = delete;

    // A band of rows whose first pixel is pixel firstPixel of the whole plane.
    void AddRows(const BMAT* band, std::size_t firstPixel);
    // ExtractMessagePlane's result once every row is in.
    int Finish(std::string* message) const;

  private:
    std::size_t total_;
    std::unique_ptr<PackedBits> plane_;
};

// 0 with the message bits ('0'/'1') before the end marker, or -1 when no marker
// is found (then message is left as it was). The search runs from the end of the
// plane, never tries position 0 and accepts at most one differing bit.
int ExtractMessagePlane(const BMAT* mat, std::string* message);

}  // namespace lumisign
