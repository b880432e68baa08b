// Where a keyed check reads an image: its samples as signed (the colours,
// then alpha as the last channel), band by band from the top, as many times
// as the check needs them. A file is read again for each pass; pixels in
// memory are one band, read where they lie.
#pragma once

#include <functional>
#include <memory>

#include <opencv2/core/mat.hpp>

#include "base/fault.h"
#include "base/second_thread.h"
#include "image/band_io.h"

namespace lumisign::keyed {

class SampleBands {
  public:
    virtual ~SampleBands() = default;

    int rows() const { return rows_; }
    int cols() const { return cols_; }
    int channels() const { return channels_; }  // alpha included
    // A second thread for splitting a band's work; null for a small image.
    SecondThread* second() const { return second_.get(); }

    // Calls take(samples, firstRow) for each band in order until it returns
    // false. False when a read failed (the reason in fault) or take stopped.
    virtual bool Pass(const std::function<bool(const cv::Mat&, int)>& take, Fault* fault) = 0;

  protected:
    int rows_ = 0;
    int cols_ = 0;
    int channels_ = 0;
    std::unique_ptr<SecondThread> second_;
};

// An image in memory (8-bit, any channels, as signed): one band, itself.
std::unique_ptr<SampleBands> WholeSamples(const cv::Mat& image);

// The bands of readers that open() makes, one for each pass; first is the
// reader of the first pass, already open.
std::unique_ptr<SampleBands> ReaderSamples(std::unique_ptr<BandReader> first,
                                           std::function<std::unique_ptr<BandReader>()> open);

}  // namespace lumisign::keyed
