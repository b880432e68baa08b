#include "app/resources.h"

#include "app/resource_ids.h"

// The resources live in a static library, whose registration the linker would
// drop; Q_INIT_RESOURCE must stand outside every namespace.
static void RegisterResources() {
    static const bool registered = [] {
        Q_INIT_RESOURCE(resources);
        return true;
    }();
    (void)registered;
}

namespace lumisign::app {

QIcon LoadIconResource(int id) {
    RegisterResources();
    const QString path = QStringLiteral(":/lumisign/icon/%1.ico").arg(id);
    QPixmap pixmap(path);
    return pixmap.isNull() ? QIcon() : QIcon(pixmap);
}

QPixmap LoadBitmapResource(int id) {
    RegisterResources();
    return QPixmap(QStringLiteral(":/lumisign/bitmap/%1.bmp").arg(id));
}

QString LoadStringResource(int id) {
    if (id == IDS_ABOUTBOX) {
        return QStringLiteral("关于 Lumisign(&A)...");
    }
    return QString();
}

}  // namespace lumisign::app
