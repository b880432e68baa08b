/*
 * Turns a check's report into pixels: a mask that stays 255 wherever no checked block lies, and a
 * map with failing blocks in white and that mask's area in mid grey. Both walk the block grid in
 * raster order, shift it by the grid's origin and clip each block to the image.
 */
#include <opencv2/core.hpp>

#include "engine/keyed/keyed_scheme.h"

namespace lumisign::keyed {

cv::Mat UnverifiedMask(const KeyedReport& report, int rows, int cols) {
    cv::Mat unverified(rows, cols, CV_8UC1, cv::Scalar(255));
    const cv::Rect image(0, 0, cols, rows);
    for (int i = 0; i < report.block_rows; ++i) {
        for (int j = 0; j < report.block_cols; ++j) {
            const std::size_t n =
                static_cast<std::size_t>(i) * static_cast<std::size_t>(report.block_cols) +
                static_cast<std::size_t>(j);
            // A 2, or a block beyond the end of the list, leaves its area at 255; a failing block
            // (1) is still cleared, since it was checked.
            if (n >= report.failed.size() || report.failed[n] == 2) {
                continue;
            }
            const int height = i == report.edge_row ? report.edge_area_rows : 8;
            const int width = j == report.edge_col ? report.edge_area_cols : 8;
            // With 20 columns and grid_x 0, block column 2 spans 16 to 23 and is cut to 16 to 19.
            const cv::Rect area =
                cv::Rect(report.grid_x + j * 8, report.grid_y + i * 8, width, height) & image;
            unverified(area).setTo(cv::Scalar(0));
        }
    }
    return unverified;
}

void PaintKeyedMap(cv::Mat& image, const KeyedReport& report) {
    for (int i = 0; i < report.block_rows; ++i) {
        for (int j = 0; j < report.block_cols; ++j) {
            const std::size_t n =
                static_cast<std::size_t>(i) * static_cast<std::size_t>(report.block_cols) +
                static_cast<std::size_t>(j);
            if (n < report.failed.size() && report.failed[n] == 1) {
                const int height = i == report.edge_row ? report.edge_area_rows : 8;
                const int width = j == report.edge_col ? report.edge_area_cols : 8;
                const cv::Rect area =
                    cv::Rect(report.grid_x + j * 8, report.grid_y + i * 8, width, height) &
                    cv::Rect(0, 0, image.cols, image.rows);
                image(area).setTo(cv::Scalar::all(255));
            }
        }
    }
    // The mask is 0 under failing blocks, so this grey leaves their white alone.
    image.setTo(cv::Scalar::all(128), UnverifiedMask(report, image.rows, image.cols));
}

}  // namespace lumisign::keyed
