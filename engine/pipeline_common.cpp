#include "engine/pipeline_common.h"

#include <cstdio>

#include "base/result_codes.h"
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

int LoadInput(const char* path, ImageHolder* image, Fault* fault) {
    int error = kNotAnImage;
    *image->slot() = LoadImageChecked(path, -1, &error, fault);
    return image->get() != nullptr ? 0 : error;
}

void ShowPreview(IplImage** image, const char* title, bool previews) {
    if (previews) {
        Imshow1(image, title);
    }
}

}  // namespace lumisign
