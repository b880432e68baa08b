#include <algorithm>

#include <opencv2/core.hpp>

#include "engine/keyed/keyed_scheme.h"

namespace lumisign::keyed {

cv::Mat UnverifiedMaskRows(const KeyedReport& report, int cols, int top, int rows) {
    cv::Mat unverified(rows, cols, CV_8UC1, cv::Scalar(255));
    const cv::Rect band(0, top, cols, rows);
    // Only the block rows that reach into the band: a band costs its own
    // blocks, not the whole grid's.
    const int first = std::max(0, (top - report.grid_y) / 8 - 1);
    const int last = std::min(report.block_rows, (top + rows - report.grid_y) / 8 + 1);
    for (int i = first; i < last; ++i) {
        for (int j = 0; j < report.block_cols; ++j) {
            const std::size_t n =
                static_cast<std::size_t>(i) * static_cast<std::size_t>(report.block_cols) +
                static_cast<std::size_t>(j);
            if (n >= report.failed.size() || report.failed[n] == 2) {
                continue;
            }
            const int height = i == report.edge_row ? report.edge_area_rows : 8;
            const int width = j == report.edge_col ? report.edge_area_cols : 8;
            const cv::Rect area =
                cv::Rect(report.grid_x + j * 8, report.grid_y + i * 8, width, height) & band;
            if (area.area() > 0) {
                unverified(area - cv::Point(0, top)).setTo(cv::Scalar(0));
            }
        }
    }
    return unverified;
}

cv::Mat UnverifiedMask(const KeyedReport& report, int rows, int cols) {
    return UnverifiedMaskRows(report, cols, 0, rows);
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
