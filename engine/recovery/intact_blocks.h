// What the blocks whose tags hold say, the only thing restoring trusts:
// each one's reference, recomputed from its core, and the parity bytes it
// carries (colour: its recovery plane; grey: its payload, pad taken off,
// which is parity in a filler block).
#pragma once

#include <cstdint>
#include <vector>

#include <opencv2/core/mat.hpp>

#include "engine/keyed/key_file.h"
#include "engine/keyed/keyed_scheme.h"
#include "engine/keyed/v2_blocks.h"
#include "engine/keyed/v2_places.h"

namespace lumisign::recovery {

struct IntactBlocks {
    // Per signed block, in raster order: 1 where its tag holds.
    std::vector<std::uint8_t> known;
    std::vector<std::uint8_t> refs;    // referenceBytes a block, zero where unknown
    std::vector<std::uint8_t> parity;  // parityBytes a block, zero where unknown
};

// The same bytes gathered from the image's rows as they come, band by band:
// a window row's blocks are read once all its cores' rows have gone by, and
// the rows of a window row cut by a band's end are held until the next band.
// report describes the image, whose colours have channels (1 or 3)
// channels; the signed grid has signedCols columns and blocks blocks.
// report must outlive the reader. Throws std::bad_alloc when memory runs out.
class IntactReader {
  public:
    IntactReader(const keyed::SecretKey& key, const keyed::KeyedReport& report, int channels,
                 long long signedCols, long long blocks);
    IntactReader(const IntactReader&) = delete;
    IntactReader& operator=(const IntactReader&) = delete;

    // The next rows of the image's colours (CV_8UC(channels)), from image row
    // firstRow, right after the last ones.
    void Add(const cv::Mat& rows, int firstRow);
    // After the last rows.
    IntactBlocks Finish();

  private:
    // Reads the window rows from next_ on whose cores lie in rows, which
    // start at image row first.
    void ReadRows(const cv::Mat& rows, int first);

    const keyed::KeyedReport& report_;
    int channels_;
    long long signedCols_;
    std::size_t refBytes_;
    std::size_t parityBytes_;
    keyed::v2::Places places_;
    keyed::v2::BitPlaces bits_;
    IntactBlocks out_;
    int next_ = 0;  // the first window row not yet read
    cv::Mat held_;  // rows from heldFirst_ that window row next_ still needs
    int heldFirst_ = 0;
};

// colours: the whole image as checked (1 or 3 channels), which report
// describes; the signed grid has signedCols columns and blocks blocks.
// Reads on every core. Throws std::bad_alloc when memory runs out.
IntactBlocks ReadIntactBlocks(const cv::Mat& colours, const keyed::SecretKey& key,
                              const keyed::KeyedReport& report, long long signedCols,
                              long long blocks);

}  // namespace lumisign::recovery
