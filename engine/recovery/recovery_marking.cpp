#include "engine/recovery/recovery_marking.h"

#include <algorithm>
#include <new>

#include <opencv2/core/utility.hpp>

#include "engine/keyed/keyed_marking.h"
#include "engine/recovery/recovery_parity.h"
#include "engine/recovery/reference_coder.h"

namespace lumisign::recovery {
namespace {

constexpr int kBlock = 8;
// Samples of the rows gathered before their blocks are coded: 6 MiB.
constexpr int kStageSamples = 6 << 20;

}  // namespace

void ReferencesOfBand(const cv::Mat& colours, int colours_count, int firstRow, long long blockRows,
                      long long blockCols, std::size_t referenceBytes, std::uint8_t* refs) {
    const long long first = firstRow / kBlock;
    const long long end =
        std::min(blockRows, static_cast<long long>(firstRow + colours.rows) / kBlock);
    const long long count = (end - first) * blockCols;
    if (count <= 0) {
        return;
    }
    // The coder is most of an embedding's time, and every block's reference
    // is its own: the blocks, not the block rows (a few, in a wide image),
    // go over every core. Each block writes only its own bytes, so the result
    // is the same on any count.
    const auto run = [&](const cv::Range& range) {
        for (long long b = range.start; b < range.end; ++b) {
            const long long i = first + b / blockCols;
            const long long j = b % blockCols;
            EncodeReference(colours, colours_count, static_cast<int>(i * kBlock) - firstRow,
                            static_cast<int>(j * kBlock),
                            refs + static_cast<std::size_t>(i * blockCols + j) * referenceBytes);
        }
    };
    constexpr long long kBlocksAPart = 256;
    if (count < 2 * kBlocksAPart) {
        run(cv::Range(0, static_cast<int>(count)));
        return;
    }
    cv::parallel_for_(cv::Range(0, static_cast<int>(count)), run,
                      static_cast<double>(count) / kBlocksAPart);
}

RecoveryMarking::RecoveryMarking(keyed::v2::BandSigner* signer, const Layout& layout, int colours)
    : signer_(signer), layout_(layout), colours_(colours) {}

bool RecoveryMarking::Survey(ImageBands* bands, Fault* fault) {
    const long long blockRows = bands->shape().rows / kBlock;
    const long long blockCols = bands->shape().cols / kBlock;
    std::vector<std::uint8_t> refs;
    try {
        refs.assign(static_cast<std::size_t>(layout_.blocks()) * layout_.referenceBytes(), 0);
    } catch (const std::bad_alloc&) {
        fault->Record("not enough memory for the blocks' references");
        return false;
    }
    // A wide image's bands are one or two block rows, too few blocks to keep
    // every core busy: bands are gathered into a stage of a few megabytes and
    // coded together.
    cv::Mat stage;
    int stageFirst = 0;
    int staged = 0;
    const auto codeStage = [&] {
        if (staged > 0) {
            ReferencesOfBand(stage.rowRange(0, staged), colours_, stageFirst, blockRows, blockCols,
                             layout_.referenceBytes(), refs.data());
        }
        staged = 0;
    };
    const bool read = bands->Pass(
        [&](Band* band, int firstRow) {
            const cv::Mat& pixels = band->pixels;
            if (stage.empty()) {
                const int rows = std::max(
                    pixels.rows, kStageSamples / std::max(1, pixels.cols * pixels.channels()));
                try {
                    stage.create(rows, pixels.cols, pixels.type());
                } catch (const cv::Exception&) {
                    fault->Record("not enough memory for the blocks' references");
                    return false;
                }
            }
            if (staged + pixels.rows > stage.rows) {
                codeStage();
            }
            // Only a last band that takes the strip can outgrow a stage of one band.
            if (pixels.rows > stage.rows) {
                ReferencesOfBand(pixels, colours_, firstRow, blockRows, blockCols,
                                 layout_.referenceBytes(), refs.data());
                return true;
            }
            if (staged == 0) {
                stageFirst = firstRow;
            }
            pixels.copyTo(stage.rowRange(staged, staged + pixels.rows));
            staged += pixels.rows;
            return true;
        },
        fault);
    if (!read) {
        return false;
    }
    codeStage();
    if (!EncodeParity(layout_, refs, &parity_)) {
        fault->Record("not enough memory for the recovery parity");
        return false;
    }
    signer_->UseParity(&parity_, layout_.parityBytesPerBlock());
    return true;
}

void RecoveryMarking::MarkBand(Band* band, int firstRow, SecondThread* second) {
    keyed::KeyedMarking(*signer_).MarkBand(band, firstRow, second);
}

}  // namespace lumisign::recovery
