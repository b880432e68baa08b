// Checking keyed block tags band by band: a grid of 8x8 windows anywhere in
// the image, each taken for a signed block, its tag recomputed over its area
// once the rows of that area have gone by. Bands may end anywhere; the rows
// of a window row cut by a band's end are held until the next band. Both
// versions of the keyed format tag their blocks this way.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include <opencv2/core/mat.hpp>

#include "base/second_thread.h"
#include "engine/keyed/v2_blocks.h"

namespace lumisign::keyed {

// Window (a, b) starts at image pixel (gridY + 8a, gridX + 8b) and is checked
// as signed block (a + rowShift, b + colShift) when its row and its column
// both are: its area then ends before image row rowEnd[a] and column
// colEnd[b]; -1 marks a row or column that is not checked.
struct CheckGrid {
    int gridY = 0;
    int gridX = 0;
    long long rowShift = 0;
    long long colShift = 0;
    std::vector<int> rowEnd;
    std::vector<int> colEnd;
};

// Per window, in raster order: 0 its tag holds, 1 it fails, 2 not checked.
struct CheckedBlocks {
    std::vector<std::uint8_t> state;
    std::size_t failing = 0;
    std::size_t passing = 0;
    long long covered = 0;  // pixels of the checked areas
};

using BlockKeyBytes = std::array<std::uint8_t, v2::kBlockKeyBytes>;

// The same grid checked under several block keys at once (the headers that
// hold in a collage, the identifiers voted for): one result per key.
class BandTagCheck {
  public:
    BandTagCheck(CheckGrid grid, const v2::BitPlaces& bits, std::vector<BlockKeyBytes> keys);
    ~BandTagCheck();
    BandTagCheck(const BandTagCheck&) = delete;
    BandTagCheck& operator=(const BandTagCheck&) = delete;

    // The next band's samples (every channel, as signed), from image row
    // firstRow, right after the last band's; second may be null.
    void Add(const cv::Mat& band, int firstRow, SecondThread* second);

    // One result per key, in the keys' order; after the last band, when
    // every checked window has been.
    std::vector<CheckedBlocks> Finish();

  private:
    // Checks the window rows from next_ on whose areas lie in rows, which
    // start at image row first.
    void CheckRows(const cv::Mat& rows, int first, SecondThread* second);

    CheckGrid grid_;
    v2::BitPlaces bits_;
    std::vector<BlockKeyBytes> keys_;
    std::vector<CheckedBlocks> results_;
    long long next_ = 0;  // the first window row not yet checked
    cv::Mat held_;        // rows from heldFirst_ that a window row still needs
    int heldFirst_ = 0;
};

}  // namespace lumisign::keyed
