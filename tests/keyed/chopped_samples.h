// An image in memory read in bands of any sizes, as a reader that ends its
// bands anywhere would give them, for the tests of what is read band by band.
#pragma once

#include <algorithm>
#include <functional>
#include <utility>
#include <vector>

#include <opencv2/core.hpp>

#include "engine/image_bands.h"

namespace lumisign::keyed::test {

// An image in bands of sizes that go round sizes, counting its passes.
class ChoppedSamples : public ImageBands {
  public:
    // image: its colours, then alpha when it has 2 or 4 channels.
    ChoppedSamples(const cv::Mat& image, std::vector<int> sizes) : sizes_(std::move(sizes)) {
        shape_.rows = image.rows;
        shape_.cols = image.cols;
        shape_.alpha = image.channels() == 2 || image.channels() == 4;
        shape_.colours = image.channels() - (shape_.alpha ? 1 : 0);
        colours_.create(image.rows, image.cols, CV_8UC(shape_.colours));
        const int pairs[] = {0, 0, 1, 1, 2, 2};
        cv::mixChannels(&image, 1, &colours_, 1, pairs, static_cast<std::size_t>(shape_.colours));
        if (shape_.alpha) {
            cv::extractChannel(image, alpha_, shape_.colours);
        }
    }
    const ImageExtras& extras() const override { return extras_; }
    bool Pass(const std::function<bool(Band*, int)>& take, Fault* fault) override {
        static_cast<void>(fault);
        ++passes;
        std::size_t n = 0;
        for (int first = 0; first < shape_.rows; ++n) {
            const int rows = std::min(sizes_[n % sizes_.size()], shape_.rows - first);
            // Copies, as a reader's reused buffers would be.
            Band band;
            band.pixels = colours_.rowRange(first, first + rows).clone();
            if (shape_.alpha) {
                band.alpha = alpha_.rowRange(first, first + rows).clone();
            }
            if (!take(&band, first)) {
                return false;
            }
            first += rows;
        }
        return true;
    }
    int passes = 0;

  private:
    cv::Mat colours_;
    cv::Mat alpha_;
    ImageExtras extras_;
    std::vector<int> sizes_;
};

}  // namespace lumisign::keyed::test
