/*
 * Makes repeatable inputs for the pipeline tests and records the previews they trigger. Image
 * noise and message bits come from seeded generators, so a failing case can be run again. The
 * recorder registers an observer that captures this, so its destructor has to take the observer
 * out.
 */
#include "support/pipeline_fixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <random>

#include <opencv2/core/core_c.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "base/diag.h"
#include "image/preview.h"

namespace lumisign::test {

cv::Mat TexturedImage(int rows, int cols, int channels, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> noise(-12, 12);
    cv::Mat image(rows, cols, CV_8UC(channels));
    for (int y = 0; y < rows; ++y) {
        for (int x = 0; x < cols; ++x) {
            for (int c = 0; c < channels; ++c) {
                // Slanted ramp that wraps at 256, with slope and offset per channel: x=10, y=4,
                // c=1 gives 40+16+40=96.
                const int base = (x * (3 + c) + y * (5 - c) + 40 * c) % 256;
                const int wave = static_cast<int>(40.0 * std::sin((x + 2 * y + c) * 0.21));
                // The ramp part gives 64 to 191, the wave adds at most 40 either way and the noise
                // 12, so values stay within 12 to 243 without clipping.
                image.ptr<uchar>(y)[x * channels + c] =
                    cv::saturate_cast<uchar>(base / 2 + 64 + wave + noise(rng));
            }
        }
    }
    return image;
}

void WriteBmp(const std::string& path, const cv::Mat& image) {
    ASSERT_TRUE(cv::imwrite(path, image)) << path;
}

cv::Mat ReadAsStored(const std::string& path) {
    return cv::imread(path, cv::IMREAD_UNCHANGED);
}

std::string RandomBits(std::size_t count, unsigned seed) {
    std::mt19937 rng(seed);
    std::string bits(count, '0');
    for (char& c : bits) {
        c = (rng() & 1U) != 0 ? '1' : '0';
    }
    return bits;
}

PreviewRecorder::PreviewRecorder() {
    // The detection echo would flood the test log; tests that check it capture it.
    static FILE* const sink = std::fopen("/dev/null", "w");
    SetDiagStream(sink);
    SetPreviewMode(PreviewMode::Headless);
    SetPreviewObserver([this](const char* title, const IplImage& image) {
        titles_.emplace_back(title);
        // Cloned because cvarrToMat only wraps the caller's pixels, which need not outlive the
        // callback.
        images_.push_back(cv::cvarrToMat(&image).clone());
    });
}

PreviewRecorder::~PreviewRecorder() {
    SetPreviewObserver(nullptr);
}

}  // namespace lumisign::test
