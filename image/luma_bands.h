// The luma plane of a colour image, handled band by band in the image's own
// memory: a BGR band's luma is computed from its pixels and merged back into
// them with OpenCV's fixed-point conversions (image/luma_correction.h), other
// orders go through a small YCrCb buffer, so a pipeline needs no YCrCb copy,
// no whole luma matrix and no second colour image. Per pixel the results are
// those of GetYChannel, MergeImage and CorrectLuma, which convert whole
// images with OpenCV's conversions.
#pragma once

#include <functional>
#include <memory>

#include <opencv2/core/mat.hpp>

#include <opencv2/core/types_c.h>

#include "base/second_thread.h"
#include "image/row_view.h"
#include "lumisign.h"

namespace lumisign {

enum class MergeBack { No, Plain, Corrected };

// For every band (whole 8-pixel block rows, the last band takes the rest), on
// up to two threads: the band's luma goes to work as a matrix together with
// the index of its first row; with Plain, the luma that work leaves is merged
// back into the band's colours as MergeImage does; with Corrected, CorrectLuma
// then makes every pixel convert back to that luma. With No and a destination
// (as large as the image), the band's luma is written straight into the
// destination's rows, which the band matrix then shows.
void ForEachLumaBand(IplImage* bgr, MergeBack merge,
                     const std::function<void(BMAT* band, int firstRow)>& work,
                     BMAT* destination = nullptr);

// The same for bands that arrive one by one (a file read band by band), with
// buffers kept from band to band; with a second thread (which the caller
// keeps), each band's conversions are split over it and the caller's; work
// runs on the caller's. band is a colour band (CV_8UC3)
// whose first row is row firstRow of the whole image; work sees it as that.
struct LumaBandBuffers;
class LumaBandWorker {
  public:
    explicit LumaBandWorker(SecondThread* second);
    ~LumaBandWorker();
    LumaBandWorker(const LumaBandWorker&) = delete;
    LumaBandWorker& operator=(const LumaBandWorker&) = delete;

    void Run(const cv::Mat& band, int firstRow, MergeBack merge,
             const std::function<void(BMAT* band, int firstRow)>& work);
    // Run with MergeBack::No on a caller's colour rows (3 or 4 channels, in
    // either order), which are only read: the same luma, with no copy made.
    void RunOnPixels(const cv::Mat& band, bool bgr, int firstRow,
                     const std::function<void(BMAT* band, int firstRow)>& work);

  private:
    std::unique_ptr<LumaBandBuffers> buffers_;
    SecondThread* second_;
};

// Copies the luma of every pixel into luma (at least as large as the image).
void ExtractLuma(IplImage* bgr, BMAT* luma);

// MergeImage in place: the image's colours take luma's values as their Y.
void MergeLuma(IplImage* bgr, const BMAT* luma);

// Overwrites the first width bytes of every row with the row's luma, so the
// image's own memory holds the working matrix, which view shows from the
// start. work gets each band as soon as its luma is in place. The colours are
// lost.
void LumaOverRows(IplImage* bgr, RowView* view,
                  const std::function<void(BMAT* band, int firstRow)>& work);

}  // namespace lumisign
