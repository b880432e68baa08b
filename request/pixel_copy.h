// A caller's pixels as the whole-image pipelines take them.
#pragma once

#include <opencv2/core/mat.hpp>

namespace lumisign {

// A copy of pixels (8-bit; 1, 3 or 4 channels, blue first when bgr, else red
// first) as grey, or as blue-green-red; withAlpha keeps a fourth channel as
// the copy's fourth (the keyed scheme signs it), else the colours only.
cv::Mat EngineCopy(const cv::Mat& pixels, bool bgr, bool withAlpha);

// Whether out shares bytes with pixels without being exactly them (the same
// first byte and row stride): writing out band by band would then overwrite
// rows of pixels before they are read, so they must be read from a copy.
bool OverlapsWithoutBeing(const cv::Mat& pixels, const cv::Mat& out);

}  // namespace lumisign
