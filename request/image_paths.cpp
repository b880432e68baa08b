#include "request/image_paths.h"

namespace lumisign {

bool HasBmpExtension(const std::string& path) {
    if (path.size() < 4) {
        return false;
    }
    const std::string tail = path.substr(path.size() - 4);
    return tail == ".bmp" || tail == ".BMP";
}

}  // namespace lumisign
