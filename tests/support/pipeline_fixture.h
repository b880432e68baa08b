// Images, messages and preview recording for the pipeline tests.
#pragma once

#include <string>
#include <vector>

#include <opencv2/core/mat.hpp>

namespace lumisign::test {

// A textured image with noise (not flat colour), 1 or 3 channels.
cv::Mat TexturedImage(int rows, int cols, int channels, unsigned seed);
// Writes the image as BMP with OpenCV; the test fails when it cannot.
void WriteBmp(const std::string& path, const cv::Mat& image);
// Loads as stored (1 or 3 channels).
cv::Mat ReadAsStored(const std::string& path);
// count random '0'/'1' characters.
std::string RandomBits(std::size_t count, unsigned seed);

// Records the titles of the previews requested while it lives (headless mode).
class PreviewRecorder {
  public:
    PreviewRecorder();
    ~PreviewRecorder();
    PreviewRecorder(const PreviewRecorder&) = delete;
    PreviewRecorder& operator=(const PreviewRecorder&) = delete;

    const std::vector<std::string>& titles() const { return titles_; }
    const std::vector<cv::Mat>& images() const { return images_; }

  private:
    std::vector<std::string> titles_;
    std::vector<cv::Mat> images_;
};

}  // namespace lumisign::test
