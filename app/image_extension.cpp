#include "app/image_extension.h"

namespace lumisign::app {

bool HasImageExtension(const QString& path) {
    const QString extension = path.right(4);
    return extension == QLatin1String(".bmp") || extension == QLatin1String(".BMP");
}

}  // namespace lumisign::app
