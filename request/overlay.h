// The overlay of a detection: the picture as it is, with what the check
// found drawn over it and a legend below, written band by band so that a
// large image is never held whole.
#pragma once

#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "base/fault.h"
#include "request/detect_marks.h"
#include "request/detect_request.h"

namespace lumisign {

// Rows top to top + band.rows - 1 of the picture (BGR), drawn on in place:
// altered blocks tinted red and outlined yellow where the region ends,
// restored ones outlined cyan instead, and every pixel that unverified marks
// (CV_8UC1, the band's size) hatched with blue diagonal lines. Blocks count
// from origin, the grid's top-left pixel; marks is BlockMarks' grid.
void DrawOverlayBand(cv::Mat& band, int top, const std::vector<BlockMark>& marks, int blockRows,
                     int blockCols, cv::Point origin, const cv::Mat& unverified);

// The strip below the picture, width columns: a swatch and a name for each
// kind of mark (the restored kind only when a restore was asked), then the
// verdict and the scheme. Its height grows with the width, so that it reads
// at the size a large picture is looked at.
cv::Mat OverlayLegend(int width, const DetectOutcome& outcome, bool restoreAsked);

// Reads image again and writes its overlay to path in the format that the
// path's extension names; width max(picture, legend's least), the legend
// below the picture. False with the reason in fault.
bool WriteOverlay(const std::string& path, const std::string& image, const DetectOutcome& outcome,
                  bool restoreAsked, Fault* fault);

}  // namespace lumisign
