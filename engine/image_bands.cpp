#include "engine/image_bands.h"

#include <string>
#include <utility>

namespace lumisign {
namespace {

class Whole : public ImageBands {
  public:
    Whole(const cv::Mat& pixels, const cv::Mat& alpha, ImageExtras extras)
        : extras_(std::move(extras)) {
        band_.pixels = pixels;
        band_.alpha = alpha;
        shape_.rows = pixels.rows;
        shape_.cols = pixels.cols;
        shape_.colours = pixels.channels();
        shape_.alpha = !alpha.empty();
        second_ = SecondThreadFor(static_cast<long long>(pixels.rows) * pixels.cols);
    }
    const ImageExtras& extras() const override { return extras_; }
    bool Pass(const std::function<bool(Band*, int)>& take, Fault* fault) override {
        static_cast<void>(fault);
        return take(&band_, 0);
    }

  private:
    Band band_;
    ImageExtras extras_;
};

class Readers : public ImageBands {
  public:
    Readers(std::unique_ptr<BandReader> first, std::function<std::unique_ptr<BandReader>()> open)
        : next_(std::move(first)), open_(std::move(open)) {
        shape_.rows = next_->height();
        shape_.cols = next_->width();
        shape_.colours = next_->channels();
        shape_.alpha = next_->hasAlpha();
        extras_ = next_->extras();
        second_ = SecondThreadFor(static_cast<long long>(shape_.rows) * shape_.cols);
    }
    const ImageExtras& extras() const override { return extras_; }
    bool Pass(const std::function<bool(Band*, int)>& take, Fault* fault) override {
        std::unique_ptr<BandReader> reader = next_ != nullptr ? std::move(next_) : open_();
        if (reader == nullptr) {
            fault->Record("the image cannot be read again");
            return false;
        }
        // Every pass must read the image the first one read.
        if (reader->height() != shape_.rows || reader->width() != shape_.cols ||
            reader->channels() != shape_.colours || reader->hasAlpha() != shape_.alpha) {
            fault->Record("the image changed while it was read");
            return false;
        }
        bool stopped = false;
        const int error = ForEachBand(reader.get(), second_.get(), fault, [&](Band* band, int row) {
            if (!take(band, row)) {
                stopped = true;
                return 1;
            }
            return 0;
        });
        extras_ = reader->extras();
        if (error != 0 && !stopped) {
            failure_ = error;
        }
        return error == 0 && !stopped;
    }

  private:
    std::unique_ptr<BandReader> next_;
    std::function<std::unique_ptr<BandReader>()> open_;
    ImageExtras extras_;
};

}  // namespace

std::unique_ptr<ImageBands> WholeBands(const cv::Mat& pixels, const cv::Mat& alpha,
                                       ImageExtras extras) {
    return std::make_unique<Whole>(pixels, alpha, std::move(extras));
}

std::unique_ptr<ImageBands> ReaderBands(std::unique_ptr<BandReader> first,
                                        std::function<std::unique_ptr<BandReader>()> open) {
    return std::make_unique<Readers>(std::move(first), std::move(open));
}

std::unique_ptr<ImageBands> FileBands(const char* path, OpenResult* result, Fault* fault,
                                      ReadFor purpose) {
    std::unique_ptr<BandReader> reader;
    *result = OpenBandReader(path, &reader, fault, purpose);
    if (*result != OpenResult::Ok) {
        return nullptr;
    }
    const std::string kept(path);
    return ReaderBands(std::move(reader), [kept, purpose] {
        std::unique_ptr<BandReader> again;
        Fault ignored;
        return OpenBandReader(kept.c_str(), &again, &ignored, purpose) == OpenResult::Ok
                   ? std::move(again)
                   : nullptr;
    });
}

std::unique_ptr<ImageBands> PixelBands(const cv::Mat& pixels, bool bgr) {
    // The opener captures the matrix header by value, which shares the pixels and holds a
    // reference to them if the matrix owns them.
    return ReaderBands(PixelBandReader(pixels, bgr),
                       [pixels, bgr] { return PixelBandReader(pixels, bgr); });
}

}  // namespace lumisign
