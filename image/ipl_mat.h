// Bridges between OpenCV's classic IplImage, which the exported interface
// hands out, and cv::Mat, which the codecs and windows of OpenCV 4 take.
#pragma once

#include <opencv2/core/types_c.h>
#include <opencv2/core.hpp>

namespace lumisign {

// A header over the image's own pixels: no copy, valid while the image lives.
cv::Mat IplView(const IplImage& image);

// A new classic image (cvCreateImage, rows aligned to 4 bytes) holding a copy
// of an 8-bit mat with 1 to 4 channels. Throws what cvCreateImage throws.
IplImage* MatToIpl(const cv::Mat& mat);

}  // namespace lumisign
