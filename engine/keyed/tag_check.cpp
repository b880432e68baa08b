/*
 * Checks the tags of a grid of blocks under one or more keys while the image goes by in bands. Add
 * takes the bands from the top without gaps: it first finishes window rows that began in earlier
 * bands, using the rows in held_, then those inside the new band, and last keeps the rows the next
 * window row needs. CheckRows does the comparing and moves next_, the first window row not yet
 * done. Finish counts the outcomes and moves the results out, so it comes last and once.
 */
#include "engine/keyed/tag_check.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include <sodium.h>
#include <opencv2/core.hpp>

namespace lumisign::keyed {
namespace {

constexpr int kBlock = v2::kBlock;

}  // namespace

BandTagCheck::BandTagCheck(CheckGrid grid, const v2::BitPlaces& bits,
                           std::vector<BlockKeyBytes> keys)
    : grid_(std::move(grid)), bits_(bits), keys_(std::move(keys)), results_(keys_.size()) {
    const std::size_t windows = grid_.rowEnd.size() * grid_.colEnd.size();
    for (CheckedBlocks& result : results_) {
        // Every window starts as 2, not checked. CheckRows replaces this with 0 or 1 only where
        // both the row and the column of the window have an end that is not negative.
        result.state.assign(windows, 2);
    }
}

BandTagCheck::~BandTagCheck() {
    for (BlockKeyBytes& key : keys_) {
        // sodium_memzero is used because a compiler may drop an ordinary fill of memory that is
        // about to be freed.
        sodium_memzero(key.data(), key.size());
    }
}

void BandTagCheck::CheckRows(const cv::Mat& rows, int first, SecondThread* second) {
    const long long windowRows = static_cast<long long>(grid_.rowEnd.size());
    const long long windowCols = static_cast<long long>(grid_.colEnd.size());
    // The window rows whose areas lie wholly in these rows.
    long long end = next_;
    while (end < windowRows) {
        const int y = grid_.gridY + static_cast<int>(end) * kBlock;
        const int yEnd = grid_.rowEnd[static_cast<std::size_t>(end)];
        // A negative end means there is nothing to check, so such a row is passed over at once.
        // The first area not wholly inside stops the loop, which keeps window rows in order: with
        // gridY 0, 20 rows from row 0 and ends 8, 16 and 24, rows 0 and 1 are checked and row 2
        // waits.
        if (yEnd >= 0 && (y < first || yEnd > first + rows.rows)) {
            break;
        }
        ++end;
    }
    const auto check = [&](long long from, long long to) {
        std::uint8_t tag[crypto_shorthash_BYTES];
        std::uint8_t stored[crypto_shorthash_BYTES];
        for (long long a = from; a < to; ++a) {
            const int yEnd = grid_.rowEnd[static_cast<std::size_t>(a)];
            if (yEnd < 0) {
                continue;
            }
            const int y = grid_.gridY + static_cast<int>(a) * kBlock - first;
            // The tag is computed for the block's number in the signed grid, which differs from
            // its window number by the shift, while pixel positions are relative to the rows
            // passed in.
            const auto i = static_cast<std::uint32_t>(a + grid_.rowShift);
            for (long long b = 0; b < windowCols; ++b) {
                const int xEnd = grid_.colEnd[static_cast<std::size_t>(b)];
                if (xEnd < 0) {
                    continue;
                }
                const int x = grid_.gridX + static_cast<int>(b) * kBlock;
                const auto j = static_cast<std::uint32_t>(b + grid_.colShift);
                // The stored tag does not depend on the key, so it is read once and compared with
                // the tag each key gives.
                v2::ReadTag(rows, bits_, y, x, stored);
                for (std::size_t k = 0; k < keys_.size(); ++k) {
                    v2::ComputeTag(rows, bits_, i, j, y, x, yEnd - first, xEnd, keys_[k].data(),
                                   tag);
                    results_[k].state[static_cast<std::size_t>(a * windowCols + b)] =
                        std::memcmp(tag, stored, sizeof(tag)) != 0 ? 1 : 0;
                }
            }
        }
    };
    if (second == nullptr || end - next_ < 2) {
        check(next_, end);
    } else {
        // The halves cover different window rows and so write different elements of state: with
        // next_ 4 and end 9, one takes rows 4 and 5, the other 6 to 8. next_ may move only after
        // both are done, since the first half starts from it.
        const long long middle = next_ + (end - next_) / 2;
        second->Both([&](int half) { half == 0 ? check(next_, middle) : check(middle, end); });
    }
    next_ = end;
}

void BandTagCheck::Add(const cv::Mat& band, int firstRow, SecondThread* second) {
    if (!held_.empty()) {
        // The held rows with enough of this band for any area they start:
        // an area is at most 15 rows.
        cv::Mat joined;
        cv::vconcat(held_, band.rowRange(0, std::min(band.rows, 2 * kBlock)), joined);
        // This may also finish window rows that lie wholly in the rows joined on. next_ has then
        // passed them, so the call on the band itself does not check them again.
        CheckRows(joined, heldFirst_, nullptr);
    }
    CheckRows(band, firstRow, second);
    const long long windowRows = static_cast<long long>(grid_.rowEnd.size());
    if (next_ >= windowRows) {
        held_.release();
        return;
    }
    // Keep what the next window row needs of the rows seen so far.
    const int start = grid_.gridY + static_cast<int>(next_) * kBlock;
    const int end = firstRow + band.rows;
    // The next window row starts below this band, so none of its rows are needed.
    if (start >= end) {
        held_.release();
    } else if (start >= firstRow) {
        // The held rows are used in the next call, so they are cloned rather than left as a view
        // of the band's pixels.
        held_ = band.rowRange(start - firstRow, band.rows).clone();
    } else {
        cv::Mat kept;
        // The area began in an earlier band and is still not complete, as happens with very short
        // bands, so the held rows from its start and all of this band are kept together.
        cv::vconcat(held_.rowRange(start - heldFirst_, held_.rows), band, kept);
        held_ = std::move(kept);
    }
    heldFirst_ = start;
}

std::vector<CheckedBlocks> BandTagCheck::Finish() {
    long long height = 0;
    for (std::size_t a = 0; a < grid_.rowEnd.size(); ++a) {
        if (grid_.rowEnd[a] >= 0) {
            // Checked windows are every pairing of a checked row with a checked column, so the
            // covered area is the product of two sums: heights 8 and 11 with widths 8 and 8 give
            // 19 * 16 = 304 pixels, the same as 64 + 64 + 88 + 88.
            height += grid_.rowEnd[a] - (grid_.gridY + static_cast<long long>(a) * kBlock);
        }
    }
    long long width = 0;
    for (std::size_t b = 0; b < grid_.colEnd.size(); ++b) {
        if (grid_.colEnd[b] >= 0) {
            width += grid_.colEnd[b] - (grid_.gridX + static_cast<long long>(b) * kBlock);
        }
    }
    for (CheckedBlocks& result : results_) {
        result.failing = static_cast<std::size_t>(
            std::count(result.state.begin(), result.state.end(), std::uint8_t{1}));
        result.passing = static_cast<std::size_t>(
            std::count(result.state.begin(), result.state.end(), std::uint8_t{0}));
        result.covered = height * width;
    }
    return std::move(results_);
}

}  // namespace lumisign::keyed
