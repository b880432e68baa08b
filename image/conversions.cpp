// IPL2BMAT and BMAT2IPL: image rows are aligned, matrix rows are packed, so
// every copy walks row by row.
#include <opencv2/core/core_c.h>
#include <opencv2/core/types_c.h>

#include <algorithm>
#include <cstring>

#include "image/grey_weighting.h"
#include "image/guarded.h"
#include "lumisign.h"

namespace {

bool HasRows(const BMAT* mat) {
    return mat != nullptr && mat->data != nullptr;
}

}  // namespace

// Returns 0 on every path, even after a caught exception, so success shows only in *out. Null
// arguments leave *out untouched.
extern "C" int IPL2BMAT(IplImage** image, BMAT** out) {
    return lumisign::Guarded(0, [&] {
        if (image == nullptr || *image == nullptr || out == nullptr) {
            return 0;
        }
        const IplImage& src = **image;
        CreateBMAT(out, src.height, src.width);
        if (!HasRows(*out)) {
            return 0;
        }
        for (int i = 0; i < src.height; ++i) {
            const auto* row = reinterpret_cast<const unsigned char*>(src.imageData) +
                              static_cast<size_t>(i) * src.widthStep;
            unsigned char* dst = (*out)->data[i];
            if (src.nChannels == 3) {
                for (int j = 0; j < src.width; ++j) {
                    // Pixels lie as blue, green, red, the order that GreyOf takes.
                    const unsigned char* px = row + 3 * j;
                    dst[j] = lumisign::GreyOf(px[0], px[1], px[2]);
                }
            } else {
                // A one-channel row is grey already; copying only width bytes leaves out the
                // alignment padding.
                std::memcpy(dst, row, static_cast<size_t>(src.width));
            }
        }
        return 0;
    });
}

// Also returns 0 whatever happens. *out is cleared before the image is created, so if that throws,
// the caller finds null and not an old pointer.
extern "C" int BMAT2IPL(BMAT** mat, IplImage** out) {
    return lumisign::Guarded(0, [&] {
        if (mat == nullptr || *mat == nullptr || out == nullptr) {
            return 0;
        }
        const BMAT& src = **mat;
        *out = nullptr;
        *out = cvCreateImage(cvSize(src.cols, src.rows), IPL_DEPTH_8U, 1);
        uchar* pixels = nullptr;
        int step = 0;
        CvSize size;
        cvGetRawData(*out, &pixels, &step, &size);
        // The image exists by now: a matrix without rows still yields one for the caller to
        // release, its pixels not filled in here.
        if (!HasRows(&src)) {
            return 0;
        }
        for (int i = 0; i < size.height; ++i) {
            // Source rows are reached through their own pointers, target rows by step: at width 5
            // the step is 8 and row 2 starts at byte 16.
            std::memcpy(pixels + static_cast<size_t>(i) * step, src.data[i],
                        static_cast<size_t>(std::min(size.width, src.cols)));
        }
        return 0;
    });
}
