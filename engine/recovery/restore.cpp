#include "engine/recovery/restore.h"

#include <algorithm>
#include <utility>

#include "engine/recovery/intact_blocks.h"
#include "engine/recovery/parity_search.h"
#include "engine/recovery/recovery_layout.h"
#include "engine/recovery/recovery_parity.h"
#include "engine/recovery/reference_coder.h"

namespace lumisign::recovery {
namespace {

constexpr int kBlock = 8;

bool Failing(const keyed::KeyedReport& report, int a, int b) {
    return report.failed[static_cast<std::size_t>(a) * report.block_cols + b] == 1;
}

void ListFailing(const keyed::KeyedReport& report, std::vector<BlockPos>* into) {
    for (int a = 0; a < report.block_rows; ++a) {
        for (int b = 0; b < report.block_cols; ++b) {
            if (Failing(report, a, b)) {
                into->push_back(BlockPos{static_cast<int>(a + report.first_block_row),
                                         static_cast<int>(b + report.first_block_col)});
            }
        }
    }
}

// The payload rebuilds colours only: a block of an image with alpha would
// show the alpha as found over them, which may be what was changed. Such
// blocks stay as they are.
bool SignedWithAlpha(const keyed::KeyedReport& report) {
    return report.signed_channels == 2 || report.signed_channels == 4;
}

// A grey image's parity lies where the message length says; with no header
// copy and no length found from the parity, any layout would be a guess,
// and a guess rebuilds blocks from the wrong bytes.
bool ParityPlaceKnown(const keyed::KeyedReport& report) {
    return report.signed_channels >= 3 || report.header_held || report.parity_located;
}

// The failing blocks' references as the code rebuilt them from the intact
// blocks' bytes.
struct Rebuilt {
    int channels = 0;
    long long signedCols = 0;
    std::size_t referenceBytes = 0;
    std::vector<std::uint8_t> refs;
    std::vector<bool> rebuilt;  // per signed block; empty when none is
};

long long SignedCols(const keyed::KeyedReport& report) {
    return report.signed_width / kBlock;
}

long long SignedBlocks(const keyed::KeyedReport& report) {
    return static_cast<long long>(report.signed_height / kBlock) * SignedCols(report);
}

// False when memory ran out. Throws std::bad_alloc too.
bool Solve(const keyed::KeyedReport& report, const keyed::SecretKey& key, int channels,
           IntactBlocks intact, Rebuilt* out) {
    keyed::v2::ImageIdBytes id{};
    std::copy(report.image_id.begin(), report.image_id.end(), id.begin());
    const Layout layout(report.signed_height / kBlock, SignedCols(report), channels, key, id,
                        report.message_length);
    out->channels = channels;
    out->signedCols = SignedCols(report);
    out->referenceBytes = layout.referenceBytes();
    out->refs = std::move(intact.refs);
    // A grey block's payload is parity only where the layout puts the
    // filler, and only there is it read.
    const std::vector<bool> known(intact.known.begin(), intact.known.end());
    return RebuildReferences(layout, &out->refs, intact.parity, known, &out->rebuilt);
}

bool IsRebuilt(const keyed::KeyedReport& report, const Rebuilt& plan, int a, int b) {
    if (plan.rebuilt.empty()) {
        return false;
    }
    const long long n = (a + report.first_block_row) * plan.signedCols + b + report.first_block_col;
    return plan.rebuilt[static_cast<std::size_t>(n)];
}

// The failing blocks, each rebuilt or not, in the report's order.
void ListFates(const keyed::KeyedReport& report, const Rebuilt& plan, RestoreReport* out) {
    for (int a = 0; a < report.block_rows; ++a) {
        for (int b = 0; b < report.block_cols; ++b) {
            if (!Failing(report, a, b)) {
                continue;
            }
            const BlockPos where{static_cast<int>(a + report.first_block_row),
                                 static_cast<int>(b + report.first_block_col)};
            (IsRebuilt(report, plan, a, b) ? out->restored : out->unrestorable).push_back(where);
        }
    }
}

// How far window row a's area reaches down: the core, and at the signed
// image's edge the strip.
int AreaRows(const keyed::KeyedReport& report, int a) {
    return a == report.edge_row ? report.edge_area_rows : kBlock;
}

// Whether any rebuilt block's area has a row in image rows first to
// first + count - 1.
bool TouchesRows(const keyed::KeyedReport& report, const Rebuilt& plan, int first, int count) {
    if (plan.rebuilt.empty()) {
        return false;
    }
    for (int a = std::max(0, (first - report.grid_y) / kBlock - 2); a < report.block_rows; ++a) {
        const int y = report.grid_y + a * kBlock;
        if (y >= first + count) {
            break;
        }
        if (y + AreaRows(report, a) <= first) {
            continue;
        }
        for (int b = 0; b < report.block_cols; ++b) {
            if (Failing(report, a, b) && IsRebuilt(report, plan, a, b)) {
                return true;
            }
        }
    }
    return false;
}

// Writes into rows, image rows first to first + rows.rows - 1 of the image's
// colours, the part of every rebuilt block's area that lies in them.
void PutRebuilt(const keyed::KeyedReport& report, const Rebuilt& plan, cv::Mat& rows, int first) {
    if (plan.rebuilt.empty()) {
        return;
    }
    const int channels = plan.channels;
    cv::Mat block(kBlock, kBlock, CV_8UC(channels));
    // An area is at most 15 rows, so no window row above these two can reach them.
    for (int a = std::max(0, (first - report.grid_y) / kBlock - 2); a < report.block_rows; ++a) {
        const int y = report.grid_y + a * kBlock;
        if (y >= first + rows.rows) {
            break;
        }
        const int areaRows = AreaRows(report, a);
        if (y + areaRows <= first) {
            continue;
        }
        for (int b = 0; b < report.block_cols; ++b) {
            if (!Failing(report, a, b) || !IsRebuilt(report, plan, a, b)) {
                continue;
            }
            const long long n =
                (a + report.first_block_row) * plan.signedCols + b + report.first_block_col;
            DecodeReference(plan.refs.data() + static_cast<std::size_t>(n) * plan.referenceBytes,
                            channels, block, 0, 0);
            const int x = report.grid_x + b * kBlock;
            const int cols = b == report.edge_col ? report.edge_area_cols : kBlock;
            const int from = std::max(y, first);
            const int to = std::min(y + areaRows, first + rows.rows);
            for (int image = from; image < to; ++image) {
                const std::uint8_t* source =
                    block.ptr<std::uint8_t>(std::min(image - y, kBlock - 1));
                std::uint8_t* target = rows.ptr<std::uint8_t>(image - first);
                for (int c = 0; c < cols && x + c < rows.cols; ++c) {
                    const int column = std::min(c, kBlock - 1);
                    for (int s = 0; s < channels; ++s) {
                        target[static_cast<std::size_t>(x + c) * channels + s] =
                            source[static_cast<std::size_t>(column) * channels + s];
                    }
                }
            }
        }
    }
}

}  // namespace

// RestoreBlocks does not repeat this test, so a caller has to ask here first.
bool Recoverable(const keyed::KeyedReport& report) {
    return report.version == keyed::v2::kVersion && report.payload_kind == 1 &&
           report.block_rows > 0 && report.block_cols > 0;
}

bool RestoreBlocks(cv::Mat& colours, const keyed::SecretKey& key, const keyed::KeyedReport& report,
                   RestoreReport* out) {
    try {
        if (SignedWithAlpha(report) || !ParityPlaceKnown(report)) {
            ListFailing(report, &out->unrestorable);
            return true;
        }
        Rebuilt plan;
        if (!Solve(report, key, colours.channels(),
                   ReadIntactBlocks(colours, key, report, SignedCols(report), SignedBlocks(report)),
                   &plan)) {
            return false;
        }
        PutRebuilt(report, plan, colours, 0);
        ListFates(report, plan, out);
        return true;
    } catch (...) {
        return false;  // out of memory, here or on a thread of the pool
    }
}

BandRestore RestoreBands(ImageBands* bands, const keyed::SecretKey& key, keyed::KeyedReport* report,
                         BandWriter* out, RestoreReport* rebuilt, Fault* fault) {
    try {
        const ImageShape& shape = bands->shape();
        Rebuilt plan;
        if (!SignedWithAlpha(*report)) {
            IntactReader reader(key, *report, shape.colours, SignedCols(*report),
                                SignedBlocks(*report));
            if (!bands->Pass(
                    [&](Band* band, int firstRow) {
                        reader.Add(band->pixels, firstRow);
                        return true;
                    },
                    fault)) {
                return BandRestore::kUnreadable;
            }
            IntactBlocks intact = reader.Finish();
            // Where the whole-image check looks for it: an image as checked
            // of one channel.
            if (!ParityPlaceKnown(*report) &&
                !(report->signed_channels == 1 && shape.channels() == 1 &&
                  LocateGreyParity(intact, key, report))) {
                return BandRestore::kParityUnknown;
            }
            if (!Solve(*report, key, shape.colours, std::move(intact), &plan)) {
                return BandRestore::kOutOfMemory;
            }
        } else if (!ParityPlaceKnown(*report)) {
            return BandRestore::kParityUnknown;
        }
        RestoreReport fates;
        ListFates(*report, plan, &fates);
        const int chunk = BandRowsFor(shape.cols);
        cv::Mat copy;
        bool writeFailed = false;
        const bool passed = bands->Pass(
            [&](Band* band, int firstRow) {
                for (int top = 0; top < band->pixels.rows && !writeFailed; top += chunk) {
                    const int count = std::min(chunk, band->pixels.rows - top);
                    cv::Mat pixels = band->pixels.rowRange(top, top + count);
                    const cv::Mat alpha =
                        band->alpha.empty() ? cv::Mat() : band->alpha.rowRange(top, top + count);
                    if (TouchesRows(*report, plan, firstRow + top, count)) {
                        pixels.copyTo(copy);
                        PutRebuilt(*report, plan, copy, firstRow + top);
                        pixels = copy;
                    }
                    writeFailed = !out->Write(pixels, alpha, fault);
                }
                return !writeFailed;
            },
            fault);
        if (writeFailed) {
            return BandRestore::kCannotWrite;
        }
        if (!passed) {
            return BandRestore::kUnreadable;
        }
        if (!out->Finish(bands->extras(), fault)) {
            return BandRestore::kCannotWrite;
        }
        *rebuilt = std::move(fates);
        return BandRestore::kWritten;
    } catch (...) {
        return BandRestore::kOutOfMemory;  // here or on a thread of the pool
    }
}

}  // namespace lumisign::recovery
