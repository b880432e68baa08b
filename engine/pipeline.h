// The embedding and detection pipelines. Results are the codes of result_codes.h.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include <opencv2/core/mat.hpp>

#include "engine/block_code.h"

namespace lumisign {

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

// Writes the message bits and their NUL into bits, which holds capacity characters;
// a longer message gives kBufferTooSmall and leaves bits as it was.
int DetectWatermark(const char* path, char* bits, std::size_t capacity,
                    lumisign::DetectReport* report = nullptr);
// The same with a buffer that grows to the message: no length limit but the image's.
int DetectWatermark(const char* path, std::string* bits, lumisign::DetectReport* report = nullptr);
