// The tamper map as the tool saves it: meant to be read at a glance, so it
// does not keep the preview's look (altered blocks white in the luma), which
// leaves them pale on a colour image and invisible on white areas.
#pragma once

#include <vector>

#include <opencv2/core.hpp>

#include "engine/block_code.h"

namespace lumisign::cli {

// The picture dimmed to grey, each altered 8x8 block filled red inside a white
// border, and every pixel that unverified marks (255; empty for none) blue:
// nothing vouches for it. image has 1 or 3 channels; the result is a 3-channel
// BGR image. The blocks count from origin, the grid's top-left pixel.
cv::Mat DrawTamperMap(const cv::Mat& image, const std::vector<BlockPos>& altered,
                      cv::Point origin = cv::Point(0, 0), const cv::Mat& unverified = cv::Mat());

}  // namespace lumisign::cli
