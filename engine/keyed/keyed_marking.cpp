/*
 * Signs one band: colours and alpha are joined into samples, the signer works through their block
 * rows on one or two threads, and with alpha present the colours are then copied back to the band.
 */
#include "engine/keyed/keyed_marking.h"

#include "engine/keyed/keyed_samples.h"

namespace lumisign::keyed {
namespace {

constexpr int kBlock = 8;

}  // namespace

void KeyedMarking::MarkBand(Band* band, int firstRow, SecondThread* second) {
    cv::Mat samples = WithAlpha(band->pixels, band->alpha);
    // Block rows are signed apart, so the band splits over two threads.
    const int blocks = samples.rows / kBlock;
    // Block rows count from the image's top: a band starting at row 64 starts at block row 8.
    const int firstBlock = firstRow / kBlock;
    if (second != nullptr && blocks >= 2) {
        // Five block rows from 8 split at 10: one half signs 8 and 9, the other 10 to 12.
        const int middle = firstBlock + blocks / 2;
        second->Both([&](int half) {
            if (half == 0) {
                signer_.SignRows(samples, firstRow, firstBlock, middle);
            } else {
                signer_.SignRows(samples, firstRow, middle, firstBlock + blocks);
            }
        });
    } else {
        signer_.SignRows(samples, firstRow, firstBlock, firstBlock + blocks);
    }
    if (!band->alpha.empty()) {
        ColoursBack(samples, band->pixels);
    }
}

}  // namespace lumisign::keyed
