// Small images and matrices for the image-layer tests.
#pragma once

#include <opencv2/core/core_c.h>
#include <opencv2/core/types_c.h>

#include <functional>

#include "image/holders.h"
#include "lumisign.h"

namespace lumisign::test {

// A new 8-bit image whose byte k of pixel (i, j) is value(i, j, k).
inline IplImage* MakeImage(int width, int height, int channels,
                           const std::function<int(int, int, int)>& value) {
    IplImage* image = cvCreateImage(cvSize(width, height), IPL_DEPTH_8U, channels);
    for (int i = 0; i < height; ++i) {
        auto* row = reinterpret_cast<unsigned char*>(image->imageData + i * image->widthStep);
        for (int j = 0; j < width * channels; ++j) {
            row[j] = static_cast<unsigned char>(value(i, j / channels, j % channels));
        }
    }
    return image;
}

inline unsigned char* Pixel(IplImage* image, int i, int j) {
    return reinterpret_cast<unsigned char*>(image->imageData + i * image->widthStep) +
           j * image->nChannels;
}

}  // namespace lumisign::test
