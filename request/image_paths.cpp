#include "request/image_paths.h"

#include "image/band_io.h"

namespace lumisign {

bool HasBmpExtension(const std::string& path) {
    if (path.size() < 4) {
        return false;
    }
    const std::string tail = path.substr(path.size() - 4);
    return tail == ".bmp" || tail == ".BMP";
}

bool InputPathAccepted(const std::string& path, ImagePathRule rule) {
    return rule == ImagePathRule::Lossless || HasBmpExtension(path);
}

bool OutputPathAccepted(const std::string& path, ImagePathRule rule, Fault* fault) {
    if (rule == ImagePathRule::BmpExtension) {
        return HasBmpExtension(path);
    }
    ImageKind kind = ImageKind::Other;
    return BandWriterFor(path.c_str(), &kind, fault);
}

}  // namespace lumisign
