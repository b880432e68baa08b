// What a picture of a detection marks on each pixel: the rules every drawing
// of an outcome follows (the overlay and the report's thumbnails), so that
// none of them vouches for a pixel that the check did not.
#pragma once

#include <cstdint>
#include <vector>

#include <opencv2/core/mat.hpp>

#include "request/detect_request.h"

namespace lumisign {

enum class BlockMark : std::uint8_t { kPasses = 0, kAltered = 1, kRestored = 2 };

// One mark a block of the checked grid (blockRows x blockCols, raster order,
// counted from the grid's top left): altered blocks that the restore rebuilt
// are kRestored. Empty when the outcome lists no blocks.
std::vector<BlockMark> BlockMarks(const DetectOutcome& outcome);

// 255 for every pixel of rows top to top + rows - 1 (rows x imageWidth) that
// no check vouches for: outside every full block of the default scheme,
// outside every checked keyed tag, and the whole picture when the outcome
// lists no blocks (never watermarked, keyed without the key, no keyed
// watermark for the key).
cv::Mat UnverifiedRows(const DetectOutcome& outcome, int top, int rows);

}  // namespace lumisign
