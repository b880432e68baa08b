// A watermark scheme: what the band driver writes into each band of the
// working plane, what it checks there, and where the message goes. The driver
// owns the threads, the bands and the colour conversions; a scheme only sees
// byte matrices.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "engine/block_code.h"
#include "lumisign.h"

namespace lumisign {

class Scheme {
  public:
    virtual ~Scheme() = default;

    // Message bits that an image of this many pixels can carry.
    virtual long long Capacity(long long pixels) const = 0;

    // Marks one band; firstPixel is the index of the band's first pixel in the
    // whole plane. Bands written one by one, in any order or on any thread,
    // give the bytes of one call over the whole plane.
    virtual void EmbedBand(BMAT* band, std::size_t firstPixel, const char* bits,
                           int bitCount) const = 0;

    // Paints every altered block of one band (firstRow: the band's first row in
    // the whole plane) and appends their places, in raster order, to altered.
    // A band is any run of whole block rows (the image's last band may end in
    // a part row); the driver may split one over two threads.
    virtual void VerifyBand(BMAT* band, int firstRow, std::vector<BlockPos>* altered) const = 0;

    // The same check on a band that must not change: FindAlteredBand appends
    // the blocks VerifyBand would paint, and PaintBlock paints one of them in
    // the whole plane, whose rows may be copies. Finding, then painting each
    // block found, gives VerifyBand's bytes.
    virtual void FindAlteredBand(const BMAT* band, int firstRow,
                                 std::vector<BlockPos>* altered) const = 0;
    virtual void PaintBlock(BMAT* plane, BlockPos block) const = 0;

    // The message bits ('0'/'1') carried by the whole verified plane; false
    // when it carries none.
    virtual bool ReadMessage(const BMAT* plane, std::string* bits) const = 0;

    // The same message read from verified bands: AddBand for each, then
    // Finish. Bands may come in any order, and two threads may add bands at
    // once when their runs of rows meet at a row that is a multiple of 64.
    // Null for a scheme that reads its message from the whole plane only.
    class MessageReader {
      public:
        virtual ~MessageReader() = default;
        virtual void AddBand(const BMAT* band, int firstRow) = 0;
        virtual bool Finish(std::string* bits) = 0;
    };
    virtual std::unique_ptr<MessageReader> StartMessage(int rows, int cols) const {
        static_cast<void>(rows);
        static_cast<void>(cols);
        return nullptr;
    }
};

}  // namespace lumisign
