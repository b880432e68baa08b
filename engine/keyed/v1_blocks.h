// The bits of version 1 blocks: the stream that runs through every full
// block in raster order, and each block's 64-bit tag over its pixels.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include <opencv2/core/mat.hpp>

#include "engine/keyed/stream_plane.h"
#include "engine/keyed/v1_format.h"

namespace lumisign::keyed::v1 {

// Stream bits offset to offset + 8 * count, most significant bit of each
// byte first.
void WriteStream(cv::Mat& image, const Layout& layout, std::size_t offset,
                 const std::uint8_t* bytes, std::size_t count);
void ReadStream(const cv::Mat& image, const Layout& layout, std::size_t offset, std::uint8_t* bytes,
                std::size_t count);

// The same read from an image's stream plane, for the grid of the image's
// full blocks from pixel (gridY, gridX), blockCols of them a row.
void ReadStream(const StreamPlane& plane, int gridY, int gridX, int blockCols, std::size_t offset,
                std::uint8_t* bytes, std::size_t count);

// Writes every block's tag, once the stream bits it covers are in place.
void TagAllBlocks(cv::Mat& image, const Layout& layout, const std::uint8_t* blockKey);

}  // namespace lumisign::keyed::v1
