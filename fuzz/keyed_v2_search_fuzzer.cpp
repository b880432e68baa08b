// Arbitrary samples as an image, checked under a fixed key: the header search
// (grid votes, identifier votes, part votes, every candidate transform) and
// the block checks must hold together whatever they find, and the keyless
// test must not fail on any image. Seeded with images signed under the key,
// so mutations start from real headers, carriers and locators. Read in bands
// of any size, the image gives the report it gives as one band.
#include <algorithm>
#include <cstddef>
#include <cstdint>

#include <opencv2/core.hpp>

#include "engine/image_bands.h"
#include "engine/keyed/keyed_scheme.h"
#include "fuzz/keyed_v2_fuzz.h"

namespace {

// The image's colours and alpha in bands of rows rows, each a copy.
class RowBands : public lumisign::ImageBands {
  public:
    RowBands(const cv::Mat& image, int rows) : rows_(rows) {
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
    const lumisign::ImageExtras& extras() const override { return extras_; }
    bool Pass(const std::function<bool(lumisign::Band*, int)>& take,
              lumisign::Fault* fault) override {
        static_cast<void>(fault);
        for (int first = 0; first < shape_.rows; first += rows_) {
            const int end = std::min(shape_.rows, first + rows_);
            lumisign::Band band;
            band.pixels = colours_.rowRange(first, end).clone();
            if (shape_.alpha) {
                band.alpha = alpha_.rowRange(first, end).clone();
            }
            if (!take(&band, first)) {
                return false;
            }
        }
        return true;
    }

  private:
    int rows_;
    cv::Mat colours_;
    cv::Mat alpha_;
    lumisign::ImageExtras extras_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace lumisign;
    static const keyed::SecretKey key = fuzz::KeyedFuzzKey();
    const cv::Mat image = fuzz::SearchImage(data, size);
    if (image.empty()) {
        return 0;
    }
    const keyed::KeyedReport report = keyed::KeyedVerify(image, key);
    fuzz::CheckReport(image, report);
    // The same pixels in bands of 1 to 24 rows give the same report.
    RowBands bands(image, 1 + static_cast<int>(size > 0 ? data[size - 1] % 24 : 0));
    Fault fault;
    const keyed::KeyedReport again = keyed::KeyedVerifyBands(&bands, key, &fault);
    fuzz::Require(again.status == report.status && again.verdict == report.verdict &&
                  again.detail == report.detail && again.failed == report.failed &&
                  again.message == report.message &&
                  again.unverified_pixels == report.unverified_pixels &&
                  again.grid_y == report.grid_y && again.grid_x == report.grid_x);
    static_cast<void>(keyed::CarriesKeyedHeader(image, false));
    static_cast<void>(keyed::CarriesKeyedHeader(image, true));
    return 0;
}
