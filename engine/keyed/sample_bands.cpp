/*
 * Serves the samples of an image for as many passes as a check asks for. Whole hands out a matrix
 * in memory as a single band starting at row 0, while Readers takes a fresh BandReader for each
 * pass and joins alpha to the colours with WithAlpha before the callback sees a band. Both set
 * size, channel count and second thread when constructed, so these can be asked for before the
 * first Pass.
 */
#include "engine/keyed/sample_bands.h"

#include <utility>

#include "engine/band_loop.h"
#include "engine/keyed/keyed_samples.h"

namespace lumisign::keyed {
namespace {

class Whole : public SampleBands {
  public:
    explicit Whole(const cv::Mat& image) : image_(image) {
        rows_ = image.rows;
        cols_ = image.cols;
        channels_ = image.channels();
        second_ = SecondThreadFor(static_cast<long long>(rows_) * cols_);
    }
    bool Pass(const std::function<bool(const cv::Mat&, int)>& take, Fault* fault) override {
        static_cast<void>(fault);
        return take(image_, 0);
    }

  private:
    // A header that shares the caller's pixels: a change to them between passes would show in the
    // next pass.
    cv::Mat image_;
};

class Readers : public SampleBands {
  public:
    Readers(std::unique_ptr<BandReader> first, std::function<std::unique_ptr<BandReader>()> open)
        : next_(std::move(first)), open_(std::move(open)) {
        // The first reader is used at once for the size, so it must not be null.
        rows_ = next_->height();
        cols_ = next_->width();
        channels_ = next_->channels() + (next_->hasAlpha() ? 1 : 0);
        second_ = SecondThreadFor(static_cast<long long>(rows_) * cols_);
    }
    bool Pass(const std::function<bool(const cv::Mat&, int)>& take, Fault* fault) override {
        // The first pass uses the reader handed in. Moving it out leaves next_ null, so every
        // later pass calls open_.
        std::unique_ptr<BandReader> reader = next_ != nullptr ? std::move(next_) : open_();
        if (reader == nullptr) {
            fault->Record("the image cannot be read again");
            return false;
        }
        // The image must be the one the first pass read.
        if (reader->height() != rows_ || reader->width() != cols_ ||
            reader->channels() + (reader->hasAlpha() ? 1 : 0) != channels_) {
            fault->Record("the image changed while it was checked");
            return false;
        }
        // Kept apart from error, so that a stop asked for by take makes Pass return false whatever
        // the loop itself returns.
        bool stopped = false;
        const int error =
            ForEachBand(reader.get(), second_.get(), fault, [&](Band* band, int first) {
                if (!take(WithAlpha(band->pixels, band->alpha), first)) {
                    stopped = true;
                    return 1;
                }
                return 0;
            });
        return error == 0 && !stopped;
    }

  private:
    std::unique_ptr<BandReader> next_;
    std::function<std::unique_ptr<BandReader>()> open_;
};

}  // namespace

std::unique_ptr<SampleBands> WholeSamples(const cv::Mat& image) {
    return std::make_unique<Whole>(image);
}

std::unique_ptr<SampleBands> ReaderSamples(std::unique_ptr<BandReader> first,
                                           std::function<std::unique_ptr<BandReader>()> open) {
    return std::make_unique<Readers>(std::move(first), std::move(open));
}

}  // namespace lumisign::keyed
