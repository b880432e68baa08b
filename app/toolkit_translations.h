// Qt's own texts (the buttons of message boxes, the labels of file pickers)
// in the user's language, as the original platform's boxes and pickers speak it.
#pragma once

#include <QLocale>

#include <memory>

class QTranslator;

namespace lumisign::app {

// Installs Qt's translation for the locale and returns it; it stays installed
// while it lives. Chinese locales all take the simplified one, the script of the
// program's own texts. Null when no translation is installed for the locale.
std::unique_ptr<QTranslator> InstallToolkitTranslations(const QLocale& locale);

}  // namespace lumisign::app
