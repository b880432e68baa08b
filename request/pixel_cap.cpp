#include "request/pixel_cap.h"

#include <cstdlib>

#include "image/image_io.h"

namespace lumisign {

std::int64_t PixelCap() {
    return MaxImagePixels();
}

const char* PixelCapVariable() {
    return kMaxPixelsVariable;
}

bool PixelCapMisset(std::string* text) {
    const char* cap = std::getenv(kMaxPixelsVariable);
    std::int64_t value = 0;
    if (cap == nullptr || ParseMaxPixels(cap, &value)) {
        return false;
    }
    *text = cap;
    return true;
}

}  // namespace lumisign
