// A small image signed with the recovery payload, edited as the input says
// (flipped bytes, painted rectangles), checked and restored. Whatever the
// edit: the restore lists exactly the failing blocks, a pixel outside every
// rebuilt block stays as found, and rebuilding the same check twice gives
// the same picture.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

#include <opencv2/core.hpp>

#include "base/result_codes.h"
#include "engine/image_bands.h"
#include "engine/keyed/keyed_pipeline.h"
#include "engine/keyed/keyed_scheme.h"
#include "engine/recovery/restore.h"
#include "fuzz/keyed_v2_fuzz.h"

namespace {

using namespace lumisign;
using fuzz::Input;
using fuzz::Require;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const keyed::SecretKey key = fuzz::KeyedFuzzKey();
    Input in(data, size);
    const int channels = (in.Next() % 2) == 0 ? 1 : 3;
    const int rows = 64 + in.Next() % 64;
    const int cols = 64 + in.Next() % 64;
    cv::Mat pixels(rows, cols, CV_8UC(channels));
    const std::uint8_t seed = in.Next();
    for (int y = 0; y < rows; ++y) {
        for (int x = 0; x < cols * channels; ++x) {
            pixels.ptr<std::uint8_t>(y)[x] =
                static_cast<std::uint8_t>(seed + 3 * y + 5 * x + x * y % 7);
        }
    }
    keyed::ImageId id{};
    id[0] = seed;
    const std::unique_ptr<ImageBands> bands = WholeBands(pixels);
    EmbedReport embedded;
    Require(SignImageBands(bands.get(), nullptr, "fuzz", key, "fuzz", true, &embedded, &id) ==
            kEmbedOk);
    const cv::Mat signedImage = pixels.clone();
    // Edits: painted rectangles and flipped bytes.
    cv::Mat edited = signedImage.clone();
    while (in.More()) {
        const std::uint8_t op = in.Next();
        if (op % 2 == 0) {
            const int x = in.Next() % cols;
            const int y = in.Next() % rows;
            const int w = 1 + in.Next() % (cols - x);
            const int h = 1 + in.Next() % (rows - y);
            edited(cv::Rect(x, y, w, h)).setTo(cv::Scalar::all(in.Next()));
        } else {
            const std::size_t at = (static_cast<std::size_t>(in.Next()) << 8 | in.Next()) %
                                   (edited.total() * edited.elemSize());
            edited.data[at] ^= static_cast<std::uint8_t>(1 + in.Next() % 255);
        }
    }
    const keyed::KeyedReport report = keyed::KeyedVerify(edited, key);
    if (!recovery::Recoverable(report)) {
        return 0;  // nothing verified, or a header lost: nothing to restore from
    }
    cv::Mat restored = edited.clone();
    recovery::RestoreReport out;
    Require(recovery::RestoreBlocks(restored, key, report, &out));
    Require(out.restored.size() + out.unrestorable.size() == report.failed_count);
    cv::Mat rebuilt(edited.size(), CV_8UC1, cv::Scalar(0));
    for (const BlockPos& block : out.restored) {
        const int a = static_cast<int>(block.row - report.first_block_row);
        const int b = static_cast<int>(block.col - report.first_block_col);
        // The block's area: its core, and the strip at the signed image's edge.
        const cv::Rect area(report.grid_x + 8 * b, report.grid_y + 8 * a,
                            b == report.edge_col ? report.edge_area_cols : 8,
                            a == report.edge_row ? report.edge_area_rows : 8);
        rebuilt(area & cv::Rect(0, 0, cols, rows)).setTo(255);
    }
    cv::Mat outside = restored.clone();
    edited.copyTo(outside, ~rebuilt);
    Require(cv::norm(outside, restored, cv::NORM_INF) == 0);
    cv::Mat again = edited.clone();
    recovery::RestoreReport second;
    Require(recovery::RestoreBlocks(again, key, report, &second));
    Require(cv::norm(again, restored, cv::NORM_INF) == 0 &&
            second.restored.size() == out.restored.size());
    return 0;
}
