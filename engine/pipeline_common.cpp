#include "engine/pipeline_common.h"

#include <cstdio>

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

}  // namespace lumisign
