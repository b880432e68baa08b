/*
 * Loads Qt's base catalogue from the toolkit's own translations folder and registers it with the
 * running application, leaving ownership to the caller.
 */
#include "app/toolkit_translations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QString>
#include <QTranslator>

namespace lumisign::app {

std::unique_ptr<QTranslator> InstallToolkitTranslations(const QLocale& locale) {
    const QString folder = QLibraryInfo::location(QLibraryInfo::TranslationsPath);
    auto translator = std::make_unique<QTranslator>();
    // The fixed name bypasses the lookup by locale, which would try names such as qtbase_zh_TW
    // first.
    const bool loaded =
        locale.language() == QLocale::Chinese
            ? translator->load(QStringLiteral("qtbase_zh_CN"), folder)
            : translator->load(locale, QStringLiteral("qtbase"), QStringLiteral("_"), folder);
    if (!loaded || !QCoreApplication::installTranslator(translator.get())) {
        return nullptr;
    }
    return translator;
}

}  // namespace lumisign::app
