#include "engine/recovery/restore.h"

#include <algorithm>
#include <new>

#include "engine/recovery/intact_blocks.h"
#include "engine/recovery/recovery_layout.h"
#include "engine/recovery/recovery_parity.h"
#include "engine/recovery/reference_coder.h"

namespace lumisign::recovery {
namespace {

constexpr int kBlock = 8;

void ListFailing(const keyed::KeyedReport& report, std::vector<BlockPos>* into) {
    for (int a = 0; a < report.block_rows; ++a) {
        for (int b = 0; b < report.block_cols; ++b) {
            if (report.failed[static_cast<std::size_t>(a) * report.block_cols + b] == 1) {
                into->push_back(BlockPos{static_cast<int>(a + report.first_block_row),
                                         static_cast<int>(b + report.first_block_col)});
            }
        }
    }
}

}  // namespace

bool Recoverable(const keyed::KeyedReport& report) {
    return report.version == keyed::v2::kVersion && report.payload_kind == 1 &&
           report.block_rows > 0 && report.block_cols > 0;
}

bool RestoreBlocks(cv::Mat& colours, const keyed::SecretKey& key, const keyed::KeyedReport& report,
                   RestoreReport* out) {
    try {
        // The payload rebuilds colours only: a block of an image with alpha
        // would show the alpha as found over them, which may be what was
        // changed. Such blocks stay as they are.
        if (report.signed_channels == 2 || report.signed_channels == 4) {
            ListFailing(report, &out->unrestorable);
            return true;
        }
        // A grey image's parity lies where the message length says; with no
        // header copy and no length found from the parity, any layout would
        // be a guess, and a guess rebuilds blocks from the wrong bytes.
        if (report.signed_channels == 1 && !report.header_held && !report.parity_located) {
            ListFailing(report, &out->unrestorable);
            return true;
        }
        const int channels = colours.channels();
        const long long signedRows = report.signed_height / kBlock;
        const long long signedCols = report.signed_width / kBlock;
        keyed::v2::ImageIdBytes id{};
        std::copy(report.image_id.begin(), report.image_id.end(), id.begin());
        const Layout layout(signedRows, signedCols, channels, key, id, report.message_length);
        const std::size_t rb = layout.referenceBytes();
        // What the blocks whose tags hold say; a grey block's payload is
        // parity only where the layout puts the filler, and only there is it
        // read.
        IntactBlocks intact = ReadIntactBlocks(colours, key, report, signedCols, layout.blocks());
        std::vector<std::uint8_t>& refs = intact.refs;
        const std::vector<std::uint8_t>& parity = intact.parity;
        std::vector<bool> known(intact.known.begin(), intact.known.end());
        std::vector<bool> rebuilt;
        if (!RebuildReferences(layout, &refs, parity, known, &rebuilt)) {
            return false;
        }
        cv::Mat block(kBlock, kBlock, colours.type());
        for (int a = 0; a < report.block_rows; ++a) {
            for (int b = 0; b < report.block_cols; ++b) {
                if (report.failed[static_cast<std::size_t>(a) * report.block_cols + b] != 1) {
                    continue;
                }
                const long long i = a + report.first_block_row;
                const long long j = b + report.first_block_col;
                const BlockPos where{static_cast<int>(i), static_cast<int>(j)};
                const long long n = i * signedCols + j;
                if (!rebuilt[static_cast<std::size_t>(n)]) {
                    out->unrestorable.push_back(where);
                    continue;
                }
                DecodeReference(refs.data() + static_cast<std::size_t>(n) * rb, channels, block, 0,
                                0);
                // The area: the core, and at the signed image's edge the strip.
                const int y = report.grid_y + a * kBlock;
                const int x = report.grid_x + b * kBlock;
                const int rows = a == report.edge_row ? report.edge_area_rows : kBlock;
                const int cols = b == report.edge_col ? report.edge_area_cols : kBlock;
                for (int r = 0; r < rows && y + r < colours.rows; ++r) {
                    const std::uint8_t* from = block.ptr<std::uint8_t>(std::min(r, kBlock - 1));
                    std::uint8_t* to = colours.ptr<std::uint8_t>(y + r);
                    for (int c = 0; c < cols && x + c < colours.cols; ++c) {
                        const int source = std::min(c, kBlock - 1);
                        for (int s = 0; s < channels; ++s) {
                            to[static_cast<std::size_t>(x + c) * channels + s] =
                                from[static_cast<std::size_t>(source) * channels + s];
                        }
                    }
                }
                out->restored.push_back(where);
            }
        }
        return true;
    } catch (...) {
        return false;  // out of memory, here or on a thread of the pool
    }
}

}  // namespace lumisign::recovery
