// The image-path check of the commands, for the dialog's texts.
#pragma once

#include <QString>

namespace lumisign::app {

bool HasImageExtension(const QString& path);

}  // namespace lumisign::app
