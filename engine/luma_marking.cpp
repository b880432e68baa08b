/*
 * Embeds a scheme's bits band by band, directly in a one-channel band and through a luma plane
 * otherwise.
 */
#include "engine/luma_marking.h"

#include "engine/split_band.h"

namespace lumisign {

LumaMarking::LumaMarking(const Scheme& scheme, const char* bits, int bitCount, std::size_t cols)
    : scheme_(scheme), bits_(bits), bitCount_(bitCount), cols_(cols) {}

LumaMarking::~LumaMarking() = default;

void LumaMarking::MarkBand(Band* band, int firstRow, SecondThread* second) {
    const auto embed = [&](BMAT* plane, int planeRow) {
        SplitBand(second, plane, planeRow, [&](BMAT* part, int partRow, int) {
            // Row 16 at 100 columns gives offset 1600; the cast comes first so that a large image
            // does not overflow int.
            scheme_.EmbedBand(part, static_cast<std::size_t>(partRow) * cols_, bits_, bitCount_);
        });
    };
    if (band->pixels.channels() == 1) {
        band->view.Reset(band->pixels.data, band->pixels.rows, band->pixels.cols,
                         band->pixels.step);
        embed(band->view.mat(), firstRow);
        return;
    }
    // Built on the first colour band and then reused, so only that call's second reaches the
    // constructor.
    if (luma_ == nullptr) {
        luma_ = std::make_unique<LumaBandWorker>(second);
    }
    luma_->Run(band->pixels, firstRow, MergeBack::Corrected, embed);
}

}  // namespace lumisign
