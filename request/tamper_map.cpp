#include "request/tamper_map.h"

#include <opencv2/imgproc.hpp>

#include "engine/keyed/keyed_scheme.h"
#include "request/picture_bands.h"

namespace lumisign {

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

bool WriteTamperMap(const std::string& path, const std::string& image, const DetectOutcome& outcome,
                    Fault* fault) {
    PictureSink sink;
    if (!sink.Open(path, outcome.imageWidth, outcome.imageHeight, fault)) {
        return false;
    }
    const bool keyed = outcome.scheme == SchemeKind::Keyed;
    const keyed::KeyedReport& grid = outcome.keyedGrid;
    cv::Mat painted;
    const auto drawBand = [&](const cv::Mat& pixels, int top) {
        // The altered blocks whose rows reach into the band, counted from
        // its own first row.
        const int bottom = top + pixels.rows;
        std::vector<BlockPos> altered;
        for (const BlockPos& block : outcome.altered) {
            const int y = outcome.gridTop + block.row * kBlock;
            if (y < bottom && y + kBlock > top) {
                altered.push_back(block);
            }
        }
        pixels.copyTo(painted);
        // The keyed check paints the whole area a failing tag covers, which
        // at the image's far edges reaches past its block.
        if (keyed) {
            for (const BlockPos& block : altered) {
                const int height = block.row == grid.edge_row ? grid.edge_area_rows : kBlock;
                const int width = block.col == grid.edge_col ? grid.edge_area_cols : kBlock;
                const cv::Rect area =
                    cv::Rect(outcome.gridLeft + block.col * kBlock,
                             outcome.gridTop + block.row * kBlock - top, width, height) &
                    cv::Rect(0, 0, painted.cols, painted.rows);
                if (area.area() > 0) {
                    painted(area).setTo(cv::Scalar::all(255));
                }
            }
        }
        const cv::Mat unverified =
            keyed ? keyed::UnverifiedMaskRows(grid, pixels.cols, top, pixels.rows) : cv::Mat();
        return sink.Write(
            DrawTamperMap(painted, altered, cv::Point(outcome.gridLeft, outcome.gridTop - top),
                          unverified),
            fault);
    };
    return ReadPictureBands(image, outcome, BandRowsFor(outcome.imageWidth), drawBand, fault) &&
           sink.Finish(fault);
}

}  // namespace lumisign
