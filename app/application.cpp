#include "app/application.h"

#include <QApplication>

#include "app/version.h"

namespace lumisign::app {

Application::Application() = default;

Application::~Application() = default;

int Application::Run(int argc, char** argv) {
    // Qt takes its own options from the command line; the program reads none.
    QApplication toolkit(argc, argv);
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
