// A preview's picture built from an image's rows as they go by, top first, so
// that an image read band by band is never held whole to be shown.
#pragma once

#include <cstdint>
#include <vector>

#include <opencv2/core/mat.hpp>

namespace lumisign {

// The scale rule: an image that fits a full-HD screen (1920 x 1080) is shown
// pixel for pixel; a larger one is shrunk by the smallest whole factor that
// makes it fit, each picture pixel the rounded mean of its factor x factor
// square (fewer at the right and bottom edges). A whole factor keeps every
// picture row a mean of whole image rows, so bands of any height give the
// same picture; the window is resizable either way.
constexpr int kPreviewScreenWidth = 1920;
constexpr int kPreviewScreenHeight = 1080;
int PreviewFactor(int width, int height);

class PreviewPicture {
  public:
    // An image of width x height pixels with 1 or 3 channels.
    PreviewPicture(int width, int height, int channels);

    // The next rows of the image (CV_8UC(channels)), top first.
    void Add(const cv::Mat& rows);
    // Every row of the image was added: the picture is complete.
    bool complete() const { return added_ == height_; }
    int factor() const { return factor_; }
    cv::Mat& picture() { return picture_; }

  private:
    void AddRow(const unsigned char* row);
    void FlushRow();

    int width_;
    int height_;
    int channels_;
    int factor_;
    int added_ = 0;
    int summed_ = 0;  // image rows in sums_
    std::vector<std::uint32_t> sums_;
    cv::Mat picture_;
};

}  // namespace lumisign
