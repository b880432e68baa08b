// The embedding and detection pipelines. Results are the codes of result_codes.h.
#pragma once

#include <cstddef>
#include <string>

#include <opencv2/core/mat.hpp>
#include <vector>

namespace lumisign {

struct BlockPos {
    int row;  // block row: pixel row / 8
    int col;  // block column: pixel column / 8
    bool operator==(const BlockPos& o) const { return row == o.row && col == o.col; }
};

// What detection found, beyond the result code.
struct DetectReport {
    int blockRows = 0;
    int blockCols = 0;
    std::vector<BlockPos> altered;  // raster order
    // With keepMap, the painted image that the preview shows (1 or 3 channels).
    bool keepMap = false;
    cv::Mat map;
};

}  // namespace lumisign

// input and output are paths; bits is a '0'/'1' string.
int EmbedWatermark(const char* input, const char* output, const char* bits);

// Writes the message bits and their NUL into bits, which holds capacity characters.
int DetectWatermark(const char* path, char* bits, std::size_t capacity,
                    lumisign::DetectReport* report = nullptr);
