#include "request/detect_marks.h"

#include <algorithm>

namespace lumisign {

std::vector<BlockMark> BlockMarks(const DetectOutcome& outcome) {
    if (!outcome.blocksListed || outcome.blockRows <= 0 || outcome.blockCols <= 0) {
        return {};
    }
    const auto at = [&](long long row, long long col) -> long long {
        if (row < 0 || col < 0 || row >= outcome.blockRows || col >= outcome.blockCols) {
            return -1;
        }
        return row * outcome.blockCols + col;
    };
    std::vector<BlockMark> marks(
        static_cast<std::size_t>(outcome.blockRows) * static_cast<std::size_t>(outcome.blockCols),
        BlockMark::kPasses);
    for (const BlockPos& block : outcome.altered) {
        if (const long long n = at(block.row, block.col); n >= 0) {
            marks[static_cast<std::size_t>(n)] = BlockMark::kAltered;
        }
    }
    // The restore names blocks in the signed grid's numbers, and only
    // altered ones can have been rebuilt.
    for (const BlockPos& block : outcome.restored) {
        const long long n =
            at(block.row - outcome.firstBlockRow, block.col - outcome.firstBlockCol);
        if (n >= 0 && marks[static_cast<std::size_t>(n)] == BlockMark::kAltered) {
            marks[static_cast<std::size_t>(n)] = BlockMark::kRestored;
        }
    }
    return marks;
}

cv::Mat UnverifiedRows(const DetectOutcome& outcome, int top, int rows) {
    const int width = std::max(outcome.imageWidth, 0);
    rows = std::max(rows, 0);
    if (!outcome.blocksListed) {
        return cv::Mat(rows, width, CV_8UC1, cv::Scalar(255));
    }
    if (outcome.scheme == SchemeKind::Keyed) {
        return keyed::UnverifiedMaskRows(outcome.keyedGrid, width, top, rows);
    }
    cv::Mat unverified(rows, width, CV_8UC1, cv::Scalar(255));
    const cv::Rect blocks(0, 0, outcome.blockCols * 8, outcome.blockRows * 8);
    const cv::Rect covered = blocks & cv::Rect(0, top, width, rows);
    if (covered.area() > 0) {
        unverified(covered - cv::Point(0, top)).setTo(cv::Scalar(0));
    }
    return unverified;
}

}  // namespace lumisign
