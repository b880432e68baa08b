// A caller's pixels as the whole-image pipelines take them.
#pragma once

#include <opencv2/core/mat.hpp>

namespace lumisign {

// A copy of pixels (8-bit; 1, 3 or 4 channels, blue first when bgr, else red
// first) as grey, or as blue-green-red; withAlpha keeps a fourth channel as
// the copy's fourth (the keyed scheme signs it), else the colours only.
cv::Mat EngineCopy(const cv::Mat& pixels, bool bgr, bool withAlpha);

}  // namespace lumisign
