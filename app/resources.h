// The program's resources by id: icons, bitmaps and the string table.
#pragma once

#include <QIcon>
#include <QPixmap>
#include <QString>

namespace lumisign::app {

// A null icon, pixmap or empty string for an id that the program does not hold.
QIcon LoadIconResource(int id);
QPixmap LoadBitmapResource(int id);
QString LoadStringResource(int id);

}  // namespace lumisign::app
