#include "image/luma_bands.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include <opencv2/core.hpp>

#include "base/row_splitter.h"
#include "image/ipl_mat.h"
#include "image/luma_correction.h"

namespace lumisign {

namespace {

// Bands hold whole rows of the watermark's 8x8 blocks.
constexpr int kBandRowMultiple = 8;

// About 128 k pixels a band, at least two block rows: small enough to stay in
// the cache, large enough to keep the per-band calls cheap on wide images.
int BandRows(int cols) {
    const int rows = (131072 / std::max(cols, 1)) / kBandRowMultiple * kBandRowMultiple;
    return std::max(rows, 2 * kBandRowMultiple);
}

}  // namespace

// One thread's buffers, reused from band to band.
struct LumaBandBuffers {
    std::vector<unsigned char> luma;
    std::vector<unsigned char*> lumaRows;
    LumaCorrector correctors[2];  // one for each half of a band's rows
};

namespace {

// Rows [begin, end) of the band (3 or 4 channels, blue first when bgr) to
// their luma in the luma rows, straight from the pixels.
void ToLuma(const cv::Mat& band, int begin, int end, bool bgr, LumaBandBuffers* buffers) {
    for (int i = begin; i < end; ++i) {
        LumaRow(band.ptr<unsigned char>(i), band.cols, band.channels(), bgr, buffers->lumaRows[i]);
    }
}

// Rows [begin, end) of a BGR band: the luma that work left back into the
// band's colours, in place, as OpenCV's two conversions give them; with
// Corrected, each pixel is then corrected as CorrectLuma does, so that it
// converts back to that luma.
void FromLuma(const cv::Mat& band, int begin, int end, MergeBack merge, LumaBandBuffers* buffers,
              LumaCorrector* corrector) {
    for (int i = begin; i < end; ++i) {
        unsigned char* row = const_cast<unsigned char*>(band.ptr<unsigned char>(i));
        if (merge == MergeBack::Corrected) {
            MergeCorrectedRow(row, buffers->lumaRows[i], band.cols, corrector, row);
        } else {
            MergeRow(row, buffers->lumaRows[i], band.cols, row);
        }
    }
}

// band: rows of the image from its row first; destination rows are the
// image's. With a second thread, each half of the band's rows converts on a
// thread of its own; work itself runs once, on the caller's.
void DoBand(const cv::Mat& band, int first, MergeBack merge, BMAT* destination,
            const std::function<void(BMAT*, int)>& work, LumaBandBuffers* buffers,
            SecondThread* second = nullptr, bool bgr = true) {
    const int cols = band.cols;
    const int rows = band.rows;
    // Made whole first: the halves write into their own rows of these.
    buffers->luma.resize(static_cast<std::size_t>(rows) * cols);
    buffers->lumaRows.resize(static_cast<std::size_t>(rows));
    for (int i = 0; i < rows; ++i) {
        buffers->lumaRows[i] = destination != nullptr
                                   ? destination->data[first + i]
                                   : buffers->luma.data() + static_cast<std::size_t>(i) * cols;
    }
    const int middle = rows / 2;
    const auto halves = [&](auto&& step) {
        if (second == nullptr) {
            step(0, rows, 0);
            return;
        }
        second->Both([&](int half) {
            const int begin = half == 0 ? 0 : middle;
            const int end = half == 0 ? middle : rows;
            if (begin < end) {
                step(begin, end, half);
            }
        });
    };
    halves([&](int begin, int end, int) { ToLuma(band, begin, end, bgr, buffers); });
    BMAT luma{rows, cols, buffers->lumaRows.data()};
    work(&luma, first);
    if (merge == MergeBack::No) {
        return;
    }
    halves([&](int begin, int end, int half) {
        FromLuma(band, begin, end, merge, buffers, &buffers->correctors[half]);
    });
}

}  // namespace

void ForEachLumaBand(IplImage* bgr, MergeBack merge,
                     const std::function<void(BMAT* band, int firstRow)>& work, BMAT* destination) {
    const cv::Mat image = IplView(*bgr);
    const int bandRows = BandRows(image.cols);
    const int bands = (image.rows + bandRows - 1) / bandRows;
    SplitRows(bands, 1LL * image.rows * image.cols, [&](int begin, int end) {
        LumaBandBuffers buffers;
        for (int b = begin; b < end; ++b) {
            const int first = b * bandRows;
            DoBand(image.rowRange(first, first + std::min(bandRows, image.rows - first)), first,
                   merge, merge == MergeBack::No ? destination : nullptr, work, &buffers);
        }
    });
}

LumaBandWorker::LumaBandWorker(SecondThread* second)
    : buffers_(std::make_unique<LumaBandBuffers>()), second_(second) {}
LumaBandWorker::~LumaBandWorker() = default;

void LumaBandWorker::Run(const cv::Mat& band, int firstRow, MergeBack merge,
                         const std::function<void(BMAT* band, int firstRow)>& work) {
    DoBand(band, firstRow, merge, nullptr, work, buffers_.get(), second_);
}

void LumaBandWorker::RunOnPixels(const cv::Mat& band, bool bgr, int firstRow,
                                 const std::function<void(BMAT* band, int firstRow)>& work) {
    // Either order, and a fourth channel, which the luma ignores.
    DoBand(band, firstRow, MergeBack::No, nullptr, work, buffers_.get(), second_, bgr);
}

void ExtractLuma(IplImage* bgr, BMAT* luma) {
    ForEachLumaBand(
        bgr, MergeBack::No, [](BMAT*, int) {}, luma);
}

void MergeLuma(IplImage* bgr, const BMAT* luma) {
    ForEachLumaBand(bgr, MergeBack::Plain, [luma](BMAT* band, int first) {
        for (int i = 0; i < band->rows; ++i) {
            std::memcpy(band->data[i], luma->data[first + i], static_cast<std::size_t>(band->cols));
        }
    });
}

void LumaOverRows(IplImage* bgr, RowView* view,
                  const std::function<void(BMAT* band, int firstRow)>& work) {
    // A row's luma goes over the row's first bytes behind the reading of its
    // colours, so it only ever replaces colours already read.
    view->Reset(reinterpret_cast<unsigned char*>(bgr->imageData), bgr->height, bgr->width,
                static_cast<std::size_t>(bgr->widthStep));
    ForEachLumaBand(bgr, MergeBack::No, work, view->mat());
}

}  // namespace lumisign
