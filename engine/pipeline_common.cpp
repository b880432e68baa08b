#include "engine/pipeline_common.h"

#include <cstdio>

#include <opencv2/core/types_c.h>

#include "engine/result_codes.h"
#include "image/image_io.h"

namespace lumisign {

bool CanOpenForReading(const char* path) {
    FILE* file = std::fopen(path, "rb");
    if (file == nullptr) {
        return false;
    }
    std::fclose(file);
    return true;
}

int LoadInput(const char* path, ImageHolder* image) {
    int error = kNotAnImage;
    *image->slot() = LoadImageChecked(path, -1, &error);
    return image->get() != nullptr ? 0 : error;
}

int MakeWorkingMatrix(IplImage* image, MatrixHolder* working, ImageHolder* ycrcb) {
    const int channels = image->nChannels;
    if (channels == 1) {
        IPL2BMAT(&image, working->slot());
    } else if (channels == 3 || channels == 4) {
        GetYChannel(&image, working->slot(), ycrcb->slot());
    } else {
        return kBadChannels;
    }
    return working->usable() ? 0 : kImageTooLarge;
}

void RebuildImage(MatrixHolder* working, ImageHolder* ycrcb, bool colour, ImageHolder* out) {
    BMAT* mat = working->get();
    if (colour) {
        MergeImage(&mat, ycrcb->slot(), out->slot());
    } else {
        BMAT2IPL(&mat, out->slot());
    }
}

}  // namespace lumisign
