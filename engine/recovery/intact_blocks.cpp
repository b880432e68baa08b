#include "engine/recovery/intact_blocks.h"

#include <algorithm>
#include <utility>

#include <opencv2/core.hpp>
#include <opencv2/core/utility.hpp>

#include "engine/recovery/reference_coder.h"

namespace lumisign::recovery {
namespace {

constexpr int kBlock = 8;
// Blocks a thread of the pool takes at a time: a band of a wide image holds
// a few window rows only, so the blocks, not the rows, are shared out.
constexpr int kBlocksAStripe = 128;

keyed::v2::ImageIdBytes IdOf(const keyed::KeyedReport& report) {
    keyed::v2::ImageIdBytes id{};
    std::copy(report.image_id.begin(), report.image_id.end(), id.begin());
    return id;
}

}  // namespace

IntactReader::IntactReader(const keyed::SecretKey& key, const keyed::KeyedReport& report,
                           int channels, long long signedCols, long long blocks)
    : report_(report),
      channels_(channels),
      signedCols_(signedCols),
      refBytes_(ReferenceBytes(channels >= 3 ? 3 : 1)),
      parityBytes_(channels >= 3 ? keyed::v2::kRecoveryPlaneBytes : keyed::v2::kPayloadBytes),
      places_(key, IdOf(report)),
      bits_(keyed::v2::BitPlacesFor(channels)) {
    out_.known.assign(static_cast<std::size_t>(blocks), 0);
    out_.refs.assign(static_cast<std::size_t>(blocks) * refBytes_, 0);
    out_.parity.assign(static_cast<std::size_t>(blocks) * parityBytes_, 0);
}

void IntactReader::ReadRows(const cv::Mat& rows, int first) {
    int end = next_;
    while (end < report_.block_rows && report_.grid_y + end * kBlock >= first &&
           report_.grid_y + (end + 1) * kBlock <= first + rows.rows) {
        ++end;
    }
    const int cols = report_.block_cols;
    const long long count = static_cast<long long>(end - next_) * cols;
    if (count == 0) {
        return;
    }
    const int from = next_;
    // Each block writes only its own bytes.
    const auto read = [&](const cv::Range& range) {
        for (long long w = range.start; w < range.end; ++w) {
            const int a = from + static_cast<int>(w / cols);
            const int b = static_cast<int>(w % cols);
            if (report_.failed[static_cast<std::size_t>(a) * cols + b] != 0) {
                continue;
            }
            const long long i = a + report_.first_block_row;
            const long long j = b + report_.first_block_col;
            const auto n = static_cast<std::size_t>(i * signedCols_ + j);
            if (n >= out_.known.size()) {
                continue;
            }
            const int y = report_.grid_y + a * kBlock - first;
            const int x = report_.grid_x + b * kBlock;
            EncodeReference(rows, channels_, y, x, out_.refs.data() + n * refBytes_);
            std::uint8_t* into = out_.parity.data() + n * parityBytes_;
            if (channels_ >= 3) {
                keyed::v2::ReadRecoveryPlane(rows, y, x, into);
            } else {
                std::uint8_t stream[keyed::v2::kStreamBytes];
                keyed::v2::ReadStream(rows, bits_, y, x, stream);
                std::uint8_t pad[keyed::v2::kPayloadBytes];
                places_.Pad(i, j, pad);
                for (std::size_t t = 0; t < keyed::v2::kPayloadBytes; ++t) {
                    into[t] = stream[keyed::v2::kPayloadOffset + t] ^ pad[t];
                }
            }
            out_.known[n] = 1;
        }
    };
    const long long stripes = (count + kBlocksAStripe - 1) / kBlocksAStripe;
    if (stripes < 2) {
        read(cv::Range(0, static_cast<int>(count)));
    } else {
        cv::parallel_for_(cv::Range(0, static_cast<int>(count)), read,
                          static_cast<double>(stripes));
    }
    next_ = end;
}

void IntactReader::Add(const cv::Mat& rows, int firstRow) {
    if (!held_.empty()) {
        // The held rows with the rest of the core they start.
        cv::Mat joined;
        cv::vconcat(held_, rows.rowRange(0, std::min(rows.rows, kBlock)), joined);
        ReadRows(joined, heldFirst_);
    }
    ReadRows(rows, firstRow);
    if (next_ >= report_.block_rows) {
        held_.release();
        return;
    }
    // Keep what the next window row's core has of the rows seen so far.
    const int start = report_.grid_y + next_ * kBlock;
    const int end = firstRow + rows.rows;
    if (start >= end) {
        held_.release();
    } else if (start >= firstRow) {
        held_ = rows.rowRange(start - firstRow, rows.rows).clone();
    } else {
        cv::Mat kept;
        cv::vconcat(held_.rowRange(start - heldFirst_, held_.rows), rows, kept);
        held_ = std::move(kept);
    }
    heldFirst_ = start;
}

IntactBlocks IntactReader::Finish() {
    return std::move(out_);
}

IntactBlocks ReadIntactBlocks(const cv::Mat& colours, const keyed::SecretKey& key,
                              const keyed::KeyedReport& report, long long signedCols,
                              long long blocks) {
    IntactReader reader(key, report, colours.channels(), signedCols, blocks);
    reader.Add(colours, 0);
    return reader.Finish();
}

}  // namespace lumisign::recovery
