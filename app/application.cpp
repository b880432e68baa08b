#include "app/application.h"

#include <QApplication>
#include <QTranslator>

#include <memory>

#include "app/toolkit_translations.h"
#include "app/version.h"

namespace lumisign::app {

Application::Application() = default;

Application::~Application() = default;

int Application::Run(int argc, char** argv) {
    // The program reads no command line, so Qt gets none either: its own options
    // (-platform, -reverse, ...) would otherwise change the dialog.
    char fallbackName[] = "lumisign";
    char* toolkitArgv[] = {argc > 0 && argv[0] != nullptr ? argv[0] : fallbackName, nullptr};
    int toolkitArgc = 1;
    QApplication toolkit(toolkitArgc, toolkitArgv);
    const std::unique_ptr<QTranslator> translations = InstallToolkitTranslations(QLocale::system());
    QApplication::setApplicationName(QString::fromUtf8(kProductName));
    QApplication::setApplicationVersion(QString::fromUtf8(kVersion));
    QApplication::setDesktopFileName(QStringLiteral("lumisign"));
    if (!InitInstance()) {
        return ExitInstance();
    }
    QApplication::exec();
    return ExitInstance();
}

}  // namespace lumisign::app
