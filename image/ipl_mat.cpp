/*
 * Moves pictures between the two OpenCV image types, one way by wrapping the pixels and the other
 * by allocating and copying.
 */
#include "image/ipl_mat.h"

#include <cstring>

#include <opencv2/core/core_c.h>

namespace lumisign {

cv::Mat IplView(const IplImage& image) {
    return cv::Mat(image.height, image.width,
                   CV_MAKETYPE(IPL2CV_DEPTH(image.depth), image.nChannels), image.imageData,
                   static_cast<size_t>(image.widthStep));
}

IplImage* MatToIpl(const cv::Mat& mat) {
    CV_Assert(mat.depth() == CV_8U && mat.channels() >= 1 && mat.channels() <= 4);
    IplImage* image = cvCreateImage(cvSize(mat.cols, mat.rows), IPL_DEPTH_8U, mat.channels());
    const size_t rowBytes = static_cast<size_t>(mat.cols) * mat.elemSize();
    for (int i = 0; i < mat.rows; ++i) {
        // Strides can differ, so rows are copied singly: 5 BGR pixels take 15 bytes, but the new
        // image's rows start 16 apart.
        std::memcpy(image->imageData + static_cast<size_t>(i) * image->widthStep, mat.ptr(i),
                    rowBytes);
    }
    return image;
}

}  // namespace lumisign
