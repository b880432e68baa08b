/*
 * Joins the block code and the message plane into one scheme that works band by band. Embedding
 * writes both layers into the same band. Checking finds blocks by their row within the band and
 * then shifts them to rows of the whole image. The message comes out either from a whole plane at
 * once or through a reader fed one band at a time.
 */
#include "engine/column_parity_scheme.h"

#include "engine/end_marker.h"
#include "engine/message_plane.h"

namespace lumisign {

namespace {

class ColumnParity final : public Scheme {
  public:
    long long Capacity(long long pixels) const override {
        // The marker's 32 bits follow the message, and position 0 is never searched.
        return pixels - (kEndMarkerLength + 1);
    }

    void EmbedBand(BMAT* band, std::size_t firstPixel, const char* bits,
                   int bitCount) const override {
        // The block code covers bits 7..2 only, so the message plane may follow it.
        EmbedBlockCodeRows(band, 0, band->rows / kBlockSize);
        EmbedMessagePlaneRows(band, bits, bitCount, firstPixel);
    }

    void VerifyBand(BMAT* band, int firstRow, std::vector<BlockPos>* altered) const override {
        // The list may already hold blocks of earlier bands, so only entries added from here on
        // are shifted.
        const std::size_t before = altered->size();
        MarkAlteredBlockRows(band, 0, band->rows / kBlockSize, altered);
        // With firstRow 64, block row 2 of the band becomes row 10 of the image. The division is
        // exact only when a band starts on a multiple of 8 rows.
        for (std::size_t i = before; i < altered->size(); ++i) {
            (*altered)[i].row += firstRow / kBlockSize;
        }
    }

    void FindAlteredBand(const BMAT* band, int firstRow,
                         std::vector<BlockPos>* altered) const override {
        const std::size_t before = altered->size();
        FindAlteredBlockRows(band, 0, band->rows / kBlockSize, altered);
        for (std::size_t i = before; i < altered->size(); ++i) {
            (*altered)[i].row += firstRow / kBlockSize;
        }
    }

    void PaintBlock(BMAT* plane, BlockPos block) const override {
        // The qualified name picks the free function; a bare PaintBlock would call this member
        // again without end.
        lumisign::PaintBlock(plane, block);
    }

    bool ReadMessage(const BMAT* plane, std::string* bits) const override {
        return ExtractMessagePlane(plane, bits) == 0;
    }

    std::unique_ptr<MessageReader> StartMessage(int rows, int cols) const override {
        return std::make_unique<PlaneReader>(rows, cols);
    }

  private:
    class PlaneReader final : public MessageReader {
      public:
        PlaneReader(int rows, int cols)
            : cols_(static_cast<std::size_t>(cols)),
              reader_(static_cast<std::size_t>(rows) * static_cast<std::size_t>(cols)) {}
        void AddBand(const BMAT* band, int firstRow) override {
            // The offset is the raster index of the band's first pixel, multiplied as size_t so
            // that a large image does not overflow an int.
            reader_.AddRows(band, static_cast<std::size_t>(firstRow) * cols_);
        }
        bool Finish(std::string* bits) override { return reader_.Finish(bits) == 0; }

      private:
        std::size_t cols_;
        MessagePlaneReader reader_;
    };
};

}  // namespace

const Scheme& ColumnParityScheme() {
    static const ColumnParity scheme;
    return scheme;
}

}  // namespace lumisign
