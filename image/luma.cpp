// GetYChannel and MergeImage: a colour image's luma plane goes out as a byte
// matrix and comes back into the YCrCb copy, whose chroma stays untouched.
#include <opencv2/core/core_c.h>
#include <opencv2/core/types_c.h>
#include <opencv2/imgproc/imgproc_c.h>

#include <algorithm>
#include <cstring>

#include "image/guarded.h"
#include "lumisign.h"

namespace {

// Steps by widthStep, not width times channels, because rows may end in padding.
unsigned char* RowOf(IplImage* image, int i) {
    return reinterpret_cast<unsigned char*>(image->imageData) +
           static_cast<size_t>(i) * image->widthStep;
}

// Releases the work copy on every path, exceptions included.
struct ReleaseOnExit {
    IplImage* image = nullptr;
    ~ReleaseOnExit() { cvReleaseImage(&image); }
};

}  // namespace

// The body returns 0 even when it refuses its arguments, so callers must look at the outputs
// instead.
extern "C" int GetYChannel(IplImage** image, BMAT** luma, IplImage** ycrcb) {
    return lumisign::Guarded(0, [&] {
        if (image == nullptr || *image == nullptr || luma == nullptr || ycrcb == nullptr) {
            return 0;
        }
        IplImage* source = *image;
        // Converting into a clone leaves the caller's image as it was. An image without three
        // channels stays unconverted, and *ycrcb then receives a plain copy.
        ReleaseOnExit work{cvCloneImage(source)};
        if (work.image->nChannels == 3) {
            cvCvtColor(source, work.image, CV_BGR2YCrCb);
        }
        *ycrcb = cvCloneImage(work.image);
        CreateBMAT(luma, work.image->height, work.image->width);
        if (*luma == nullptr || (*luma)->data == nullptr) {
            return 0;
        }
        for (int i = 0; i < work.image->height; ++i) {
            const unsigned char* row = RowOf(work.image, i);
            unsigned char* dst = (*luma)->data[i];
            if (work.image->nChannels == 3) {
                for (int j = 0; j < work.image->width; ++j) {
                    // Y comes first in each three-byte pixel, so pixel 2 has its luma at byte 6.
                    dst[j] = row[3 * j];
                }
            } else {
                std::memcpy(dst, row, static_cast<size_t>(work.image->width));
            }
        }
        return 0;
    });
}

// Writes the luma into *ycrcb itself, so that image is changed afterwards; for three channels *out
// is a newly created image.
extern "C" int MergeImage(BMAT** luma, IplImage** ycrcb, IplImage** out) {
    return lumisign::Guarded(0, [&] {
        if (luma == nullptr || *luma == nullptr || ycrcb == nullptr || *ycrcb == nullptr ||
            out == nullptr) {
            return 0;
        }
        IplImage* converted = *ycrcb;
        // GetYChannel never converted a grey image, so the matrix alone makes the picture.
        if (converted->nChannels == 1) {
            return BMAT2IPL(luma, out);
        }
        if (converted->nChannels != 3) {
            return 0;
        }
        *out = nullptr;
        *out = cvCreateImage(cvSize(converted->width, converted->height), IPL_DEPTH_8U, 3);
        const BMAT& mat = **luma;
        if (mat.data != nullptr) {
            // A smaller matrix only reaches as far as it goes.
            const int rows = std::min(mat.rows, converted->height);
            // A 6x8 matrix over a 10x10 image replaces the top left 6 rows by 8 columns; the other
            // pixels keep the Y they had.
            const int cols = std::min(mat.cols, converted->width);
            for (int i = 0; i < rows; ++i) {
                unsigned char* row = RowOf(converted, i);
                for (int j = 0; j < cols; ++j) {
                    row[3 * j] = mat.data[i][j];
                }
            }
        }
        // Results are rounded and clamped to 0..255, so a merged colour may not convert back to
        // exactly the luma written here.
        cvCvtColor(converted, *out, CV_YCrCb2BGR);
        return 0;
    });
}
