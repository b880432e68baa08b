// The exported image-file functions: thin wrappers over LoadImageChecked and
// SaveImageChecked that keep the classic results (null, or 0 always).
#include <opencv2/core/core_c.h>
#include <opencv2/core/types_c.h>

#include <cstdio>

#include "base/diag.h"
#include "image/guarded.h"
#include "image/image_io.h"
#include "lumisign.h"

// The reason code is dropped; without a fault object the detail goes to standard error.
extern "C" IplImage* Imread1(const char* path, int flag) {
    return lumisign::LoadImageChecked(path, flag, nullptr);
}

// Loads as stored, then IPL2BMAT turns colour into grey. The image is released whether or not that
// worked, and a failed conversion can return a record without rows, so check data as well as null.
extern "C" BMAT* Imread2(const char* path) {
    IplImage* image = Imread1(path, -1);
    if (image == nullptr) {
        return nullptr;
    }
    BMAT* mat = nullptr;
    IPL2BMAT(&image, &mat);
    Imrelease(&image);
    return mat;
}

// Takes over the image: it is released and the caller's pointer cleared even when the save fails,
// and the result does not tell.
extern "C" int Imwrite1(const char* path, IplImage** image) {
    if (image == nullptr) {
        return 0;
    }
    lumisign::SaveImageChecked(path, *image);
    Imrelease(image);
    return 0;
}

// Unlike Imwrite1, this leaves the caller's matrix alone and releases only its own temporary
// image.
extern "C" int Imwrite2(const char* path, BMAT** mat) {
    IplImage* image = nullptr;
    BMAT2IPL(mat, &image);
    if (image != nullptr) {
        lumisign::SaveImageChecked(path, image);
        Imrelease(&image);
    }
    return 0;
}

// Returns 1 when there is nothing to release, else 0. The caller's pointer becomes null, so a
// second call gives 1.
extern "C" int Imrelease(IplImage** image) {
    if (image == nullptr || *image == nullptr) {
        return 1;
    }
    return lumisign::Guarded(0, [&] {
        cvReleaseImage(image);
        return 0;
    });
}

// Reads the image without changing or releasing it; a null image prints nothing and also returns
// 0.
extern "C" int ImageInfo(IplImage** image) {
    if (image == nullptr || *image == nullptr) {
        return 0;
    }
    const IplImage& info = **image;
    FILE* out = lumisign::DiagStream();
    std::fprintf(out, "\nImage infomation:\n");
    std::fprintf(out, "    Image size: %dx%d\n", info.width, info.height);
    std::fprintf(out, "    Channels: %d\n", info.nChannels);
    std::fprintf(out, "    Pixel depth in bits: %d\n", info.depth);
    std::fprintf(out, "    Size of aligned line in bytes: %d\n", info.widthStep);
    std::fflush(out);
    return 0;
}
