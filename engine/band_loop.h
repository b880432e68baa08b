// The one loop over an image's bands that every band-wise pipeline runs, for
// every scheme: a reader's rows a band at a time, each with all its channels
// (the colours, and the alpha plane beside them where the image has one).
// What a scheme makes of them is its own: the default scheme works on a band's
// luma, the keyed one signs every sample.
#pragma once

#include <algorithm>

#include <opencv2/core/mat.hpp>

#include "base/fault.h"
#include "base/result_codes.h"
#include "base/second_thread.h"
#include "image/band_io.h"
#include "image/row_view.h"

namespace lumisign {

// One band's buffers, reused from band to band.
struct Band {
    cv::Mat pixels;  // CV_8UC(reader's channels)
    cv::Mat alpha;   // CV_8UC1 when the image has alpha
    RowView view;    // for a scheme that works on a plane of the pixels
};

// Rows of the band that starts at row first: whole block rows, about
// bandRows; the strip below the last block row goes with that row, whose
// keyed tags cover it.
inline int BandRowsAt(int bandRows, int rows, int first) {
    constexpr int kBlock = 8;
    int count = std::min(bandRows, rows - first);
    if (rows - (first + count) < kBlock) {
        count = rows - first;
    }
    return count;
}

// Runs work(band, firstRow) over every band of the reader's image: read,
// work, next, then what follows the rows. work returns 0 or a code that
// stops the run; a read that fails stops it with the reader's failure code.
template <typename Work>
int ForEachBand(BandReader* reader, SecondThread* second, Fault* fault, Work&& work) {
    const int bandRows = BandRowsFor(reader->width());
    Band band;
    for (int first = 0; first < reader->height();) {
        const int rows = BandRowsAt(bandRows, reader->height(), first);
        band.pixels.create(rows, reader->width(), CV_8UC(reader->channels()));
        if (reader->hasAlpha()) {
            band.alpha.create(rows, reader->width(), CV_8UC1);
        }
        if (!reader->ReadShared(&band.pixels, reader->hasAlpha() ? &band.alpha : nullptr, second,
                                fault)) {
            return reader->failure();
        }
        if (const int error = work(&band, first); error != 0) {
            return error;
        }
        first += rows;
    }
    return reader->Finish(fault) ? 0 : reader->failure();
}

}  // namespace lumisign
