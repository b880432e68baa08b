#include "engine/recovery/recovery_marking.h"

#include <algorithm>
#include <new>

#include "engine/keyed/keyed_marking.h"
#include "engine/recovery/recovery_parity.h"
#include "engine/recovery/reference_coder.h"

namespace lumisign::recovery {
namespace {

constexpr int kBlock = 8;

}  // namespace

void ReferencesOfBand(const cv::Mat& colours, int colours_count, int firstRow, long long blockRows,
                      long long blockCols, std::size_t referenceBytes, std::uint8_t* refs,
                      SecondThread* second) {
    const long long first = firstRow / kBlock;
    const long long end =
        std::min(blockRows, static_cast<long long>(firstRow + colours.rows) / kBlock);
    const auto run = [&](long long from, long long to) {
        for (long long i = from; i < to; ++i) {
            const int y = static_cast<int>(i * kBlock) - firstRow;
            for (long long j = 0; j < blockCols; ++j) {
                EncodeReference(
                    colours, colours_count, y, static_cast<int>(j * kBlock),
                    refs + static_cast<std::size_t>(i * blockCols + j) * referenceBytes);
            }
        }
    };
    if (second == nullptr || end - first < 2) {
        run(first, end);
        return;
    }
    const long long middle = first + (end - first) / 2;
    second->Both([&](int half) { half == 0 ? run(first, middle) : run(middle, end); });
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
    SecondThread* second = bands->second();
    if (!bands->Pass(
            [&](Band* band, int firstRow) {
                ReferencesOfBand(band->pixels, colours_, firstRow, blockRows, blockCols,
                                 layout_.referenceBytes(), refs.data(), second);
                return true;
            },
            fault)) {
        return false;
    }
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
