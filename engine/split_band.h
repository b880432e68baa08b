// A luma scheme's work on one band, split into two runs of whole block rows,
// one on each thread where there is a second: step(part, firstRow of the
// part, 0 or 1). Block rows are independent, so the bytes are those of one
// call.
#pragma once

#include "base/second_thread.h"
#include "engine/block_code.h"
#include "lumisign.h"

namespace lumisign {

template <typename Step>
void SplitBand(SecondThread* second, BMAT* band, int firstRow, Step&& step) {
    const int blockRows = band->rows / kBlockSize;
    if (second == nullptr || blockRows < 2) {
        step(band, firstRow, 0);
        return;
    }
    const int middle = blockRows / 2 * kBlockSize;
    BMAT top{middle, band->cols, band->data};
    BMAT bottom{band->rows - middle, band->cols, band->data + middle};
    second->Both([&](int half) {
        if (half == 0) {
            step(&top, firstRow, 0);
        } else {
            step(&bottom, firstRow + middle, 1);
        }
    });
}

}  // namespace lumisign
