// The tamper map as the tool saves it: meant to be read at a glance, so it
// does not keep the preview's look (altered blocks white in the luma), which
// leaves them pale on a colour image and invisible on white areas.
#pragma once

#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "base/fault.h"
#include "engine/block_code.h"
#include "request/detect_request.h"

namespace lumisign {

// The picture dimmed to grey, each altered 8x8 block filled red inside a white
// border, and every pixel that unverified marks (255; empty for none) blue:
// nothing vouches for it. image has 1 or 3 channels; the result is a 3-channel
// BGR image. The blocks count from origin, the grid's top-left pixel.
cv::Mat DrawTamperMap(const cv::Mat& image, const std::vector<BlockPos>& altered,
                      cv::Point origin = cv::Point(0, 0), const cv::Mat& unverified = cv::Mat());

// Reads image again band by band and writes its map to path, the picture
// DrawTamperMap makes of the image the check painted, without the image
// whole in memory. False with the reason in fault.
bool WriteTamperMap(const std::string& path, const std::string& image, const DetectOutcome& outcome,
                    Fault* fault);

}  // namespace lumisign
