#include "app/application.h"

#include <QApplication>
#include <QTranslator>
#include <QtGlobal>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/toolkit_translations.h"
#include "app/version.h"

namespace lumisign::app {
namespace {

constexpr int kNoDisplayStatus = 2;
constexpr char kNoDisplayLine[] =
    "lumisign: no display: the dialog needs a graphical session; use lumisign-cli on a "
    "terminal\n";

bool IsSet(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0';
}

// Without any of these Qt would try the X server and abort when there is none.
bool DisplayNamed() {
    return IsSet("QT_QPA_PLATFORM") || IsSet("DISPLAY") || IsSet("WAYLAND_DISPLAY");
}

// Qt's messages while the toolkit starts: held back until it is known whether
// the window system opened, so that a failure ends with one line of ours.
struct HeldMessages {
    std::mutex lock;
    std::vector<std::string> lines;
};

HeldMessages& StartUpMessages() {
    static HeldMessages messages;
    return messages;
}

// A platform that cannot start (the X server named by DISPLAY is not there)
// is a fatal message in Qt, followed by an abort and a core dump; here it ends
// the program with the same line and status as no display at all.
void HoldStartUpMessage(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    if (type == QtFatalMsg) {
        std::fputs(kNoDisplayLine, stderr);
        std::fflush(stderr);
        std::_Exit(kNoDisplayStatus);
    }
    HeldMessages& messages = StartUpMessages();
    const std::lock_guard<std::mutex> lock(messages.lock);
    messages.lines.push_back(qFormatLogMessage(type, context, text).toStdString());
}

// The toolkit has started: Qt's own handler again, and what it said meanwhile.
void ReleaseStartUpMessages(QtMessageHandler previous) {
    qInstallMessageHandler(previous);
    HeldMessages& messages = StartUpMessages();
    const std::lock_guard<std::mutex> lock(messages.lock);
    for (const std::string& line : messages.lines) {
        std::fprintf(stderr, "%s\n", line.c_str());
    }
    messages.lines.clear();
}

}  // namespace

Application::Application() = default;

Application::~Application() = default;

int Application::Run(int argc, char** argv) {
    if (!DisplayNamed()) {
        std::fputs(kNoDisplayLine, stderr);
        return kNoDisplayStatus;
    }
    // The program reads no command line, so Qt gets none either: its own options
    // (-platform, -reverse, ...) would otherwise change the dialog.
    char fallbackName[] = "lumisign";
    char* toolkitArgv[] = {argc > 0 && argv[0] != nullptr ? argv[0] : fallbackName, nullptr};
    int toolkitArgc = 1;
    const QtMessageHandler previous = qInstallMessageHandler(HoldStartUpMessage);
    QApplication toolkit(toolkitArgc, toolkitArgv);
    ReleaseStartUpMessages(previous);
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
