#include "image/content_kind.h"

#include <cstring>

namespace lumisign {

ImageKind KindOfContent(const unsigned char* bytes, std::size_t size) {
    if (size >= 2 && bytes[0] == 'B' && bytes[1] == 'M') {
        return ImageKind::Bmp;
    }
    if (size >= 8 && std::memcmp(bytes, "\x89PNG\r\n\x1a\n", 8) == 0) {
        return ImageKind::Png;
    }
    if (size >= 4 && (std::memcmp(bytes, "II*\0", 4) == 0 || std::memcmp(bytes, "MM\0*", 4) == 0)) {
        return ImageKind::Tiff;
    }
    return ImageKind::Other;
}

bool IsBigTiff(const unsigned char* bytes, std::size_t size) {
    return size >= 4 &&
           (std::memcmp(bytes, "II+\0", 4) == 0 || std::memcmp(bytes, "MM\0+", 4) == 0);
}

bool IsJpeg(const unsigned char* bytes, std::size_t size) {
    return size >= 3 && bytes[0] == 0xFF && bytes[1] == 0xD8 && bytes[2] == 0xFF;
}

bool IsBmpOf32Bits(const unsigned char* bytes, std::size_t size) {
    // The bit count is the 16-bit word at 28, in every header from the
    // 40-byte one up.
    return size >= 30 && KindOfContent(bytes, size) == ImageKind::Bmp && bytes[28] == 32 &&
           bytes[29] == 0;
}

}  // namespace lumisign
