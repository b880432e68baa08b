#include "cli/tamper_map.h"

#include <opencv2/imgproc.hpp>

namespace lumisign::cli {

namespace {

constexpr int kBlock = 8;
// Grey levels 32..159: dark enough that white borders show, light enough that
// the picture stays recognisable; no grey pixel can be taken for a marked one.
constexpr double kDimScale = 0.5;
constexpr double kDimOffset = 32.0;
const cv::Scalar kFill(0, 0, 255);        // red, BGR
const cv::Scalar kBorder(255, 255, 255);  // white
const cv::Scalar kUnverified(255, 0, 0);  // blue

}  // namespace

cv::Mat DrawTamperMap(const cv::Mat& image, const std::vector<BlockPos>& altered, cv::Point origin,
                      const cv::Mat& unverified) {
    cv::Mat grey;
    if (image.channels() == 3) {
        cv::cvtColor(image, grey, cv::COLOR_BGR2GRAY);
    } else {
        grey = image;
    }
    cv::Mat dimmed;
    grey.convertTo(dimmed, CV_8U, kDimScale, kDimOffset);
    cv::Mat map;
    cv::cvtColor(dimmed, map, cv::COLOR_GRAY2BGR);
    if (!unverified.empty()) {
        map.setTo(kUnverified, unverified);
    }
    for (const BlockPos& block : altered) {
        const cv::Rect area(origin.x + block.col * kBlock, origin.y + block.row * kBlock, kBlock,
                            kBlock);
        cv::rectangle(map, area, kFill, cv::FILLED);
        cv::rectangle(map, area, kBorder, 1);
    }
    return map;
}

}  // namespace lumisign::cli
