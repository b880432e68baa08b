#include "engine/recovery/intact_blocks.h"

#include <algorithm>

#include <opencv2/core/utility.hpp>

#include "engine/keyed/v2_blocks.h"
#include "engine/keyed/v2_places.h"
#include "engine/recovery/reference_coder.h"

namespace lumisign::recovery {
namespace {

constexpr int kBlock = 8;

}  // namespace

IntactBlocks ReadIntactBlocks(const cv::Mat& colours, const keyed::SecretKey& key,
                              const keyed::KeyedReport& report, long long signedCols,
                              long long blocks) {
    const int channels = colours.channels();
    const std::size_t refBytes = ReferenceBytes(channels >= 3 ? 3 : 1);
    const std::size_t parityBytes =
        channels >= 3 ? keyed::v2::kRecoveryPlaneBytes : keyed::v2::kPayloadBytes;
    IntactBlocks out;
    out.known.assign(static_cast<std::size_t>(blocks), 0);
    out.refs.assign(static_cast<std::size_t>(blocks) * refBytes, 0);
    out.parity.assign(static_cast<std::size_t>(blocks) * parityBytes, 0);
    keyed::v2::ImageIdBytes id{};
    std::copy(report.image_id.begin(), report.image_id.end(), id.begin());
    const keyed::v2::Places places(key, id);
    const keyed::v2::BitPlaces bits = keyed::v2::BitPlacesFor(channels);
    // A window row at a time: each row writes only its own blocks' bytes.
    cv::parallel_for_(cv::Range(0, report.block_rows), [&](const cv::Range& range) {
        for (int a = range.start; a < range.end; ++a) {
            for (int b = 0; b < report.block_cols; ++b) {
                if (report.failed[static_cast<std::size_t>(a) * report.block_cols + b] != 0) {
                    continue;
                }
                const long long i = a + report.first_block_row;
                const long long j = b + report.first_block_col;
                const auto n = static_cast<std::size_t>(i * signedCols + j);
                if (n >= out.known.size()) {
                    continue;
                }
                const int y = report.grid_y + a * kBlock;
                const int x = report.grid_x + b * kBlock;
                EncodeReference(colours, channels, y, x, out.refs.data() + n * refBytes);
                std::uint8_t* into = out.parity.data() + n * parityBytes;
                if (channels >= 3) {
                    keyed::v2::ReadRecoveryPlane(colours, y, x, into);
                } else {
                    std::uint8_t stream[keyed::v2::kStreamBytes];
                    keyed::v2::ReadStream(colours, bits, y, x, stream);
                    std::uint8_t pad[keyed::v2::kPayloadBytes];
                    places.Pad(i, j, pad);
                    for (std::size_t t = 0; t < keyed::v2::kPayloadBytes; ++t) {
                        into[t] = stream[keyed::v2::kPayloadOffset + t] ^ pad[t];
                    }
                }
                out.known[n] = 1;
            }
        }
    });
    return out;
}

}  // namespace lumisign::recovery
