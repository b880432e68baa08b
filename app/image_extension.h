// The image paths that the commands accept: ending in ".bmp" or ".BMP", case
// and all, as the original program compared them.
#pragma once

#include <QString>

namespace lumisign::app {

bool HasImageExtension(const QString& path);

}  // namespace lumisign::app
