// The samples the keyed scheme signs and checks: a file's colours with its
// alpha plane as one more, last channel.
#pragma once

#include <opencv2/core/mat.hpp>

namespace lumisign::keyed {

// colours with alpha as their last channel; colours themselves when alpha is empty.
cv::Mat WithAlpha(const cv::Mat& colours, const cv::Mat& alpha);

// The first colours.channels() channels of samples into colours, of the same size.
void ColoursBack(const cv::Mat& samples, cv::Mat& colours);

}  // namespace lumisign::keyed
