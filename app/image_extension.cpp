/*
 * Passes the path to the shared extension check as UTF-8.
 */
#include "app/image_extension.h"

#include "request/image_paths.h"

namespace lumisign::app {

bool HasImageExtension(const QString& path) {
    return HasBmpExtension(path.toStdString());
}

}  // namespace lumisign::app
