// The pieces under the dialogs: dialog units, picker filters, message bytes,
// image extensions, the real message box, the guard around commands, and the
// program's start without a display.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QAbstractButton>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTranslator>

#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "app/dialog_builder.h"
#include "app/file_picker.h"
#include "app/message_box.h"
#include "app/message_text.h"
#include "app/resource_ids.h"
#include "app/template_dialog.h"
#include "app/toolkit_translations.h"
#include "app_fixture.h"
#include "support/capture_stdout.h"
#include "support/temp_dir.h"

namespace lumisign::app {
namespace {

TEST(DialogUnitsTest, ScalesByQuarterWidthAndEighthHeightRounded) {
    const DialogUnits units{7, 15};
    // 10 * 7 / 4 = 17.5 and 3 * 15 / 8 = 5.625 round up; 1 * 7 / 4 = 1.75 -> 2.
    EXPECT_EQ(MapDialogRect(units, 10, 3, 1, 8), QRect(18, 6, 2, 15));
    EXPECT_EQ(MapDialogRect(units, 0, 0, 332, 311), QRect(0, 0, 581, 583));
}

TEST(DialogUnitsTest, AverageWidthComesFromTheLetters) {
    const QFont font = DialogFont("宋体", 9);
    const DialogUnits units = MeasureDialogUnits(font);
    const QFontMetrics metrics(font);
    const int letters = metrics.horizontalAdvance(
        QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
    EXPECT_EQ(units.baseX, (letters / 26 + 1) / 2);
    EXPECT_EQ(units.baseY, metrics.height());
    EXPECT_GT(units.baseX, 0);
}

TEST(FilterTest, ConvertsTheOriginalSyntax) {
    struct Case {
        const char* filter;
        QStringList expected;
    } const cases[] = {
        {"BMP Files(*.bmp)|*.bmp||", {"BMP Files(*.bmp)"}},
        {"BMP Files(*.bmp)|*.bmp|JPEG Files(*.jpg)|*.jpg||",
         {"BMP Files(*.bmp)", "JPEG Files(*.jpg)"}},
        // "*.*" is every file, also those without a dot.
        {"TEXT Files(*.txt)|*.txt|ALL Files(*.*)|*.*||",
         {"TEXT Files(*.txt)", "ALL Files(*.*) (*)"}},
        {"Images|*.bmp;*.dib||", {"Images (*.bmp *.dib)"}},
        {"", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.filter);
        EXPECT_EQ(ConvertFilter(QString::fromUtf8(c.filter)), c.expected);
    }
}

TEST(MessageTextTest, TypedTextBecomesGb18030WithCrLf) {
    std::string bytes;
    ASSERT_TRUE(MessageTextToBytes(QStringLiteral("水印\nA"), &bytes));
    EXPECT_EQ(bytes, std::string("\xCB\xAE\xD3\xA1\r\nA"));
    ASSERT_TRUE(MessageTextToBytes(QStringLiteral("a\r\nb"), &bytes));
    EXPECT_EQ(bytes, "a\r\nb") << "a CR LF stays one line break";
}

TEST(MessageTextTest, ExtractedBytesStopAtTheFirstZero) {
    EXPECT_EQ(MessageBytesToText(std::string("\xCB\xAE\xD3\xA1"
                                             "A\0BC",
                                             8)),
              QStringLiteral("水印A"));
    EXPECT_EQ(MessageBytesToText(std::string()), QString());
    // Not GB18030: still shown, not dropped.
    EXPECT_FALSE(MessageBytesToText(std::string("ok\x81", 3)).isEmpty());
}

TEST(MessageBoxTest, WarningHasTheExclamationIconAndPlainHasNone) {
    struct Case {
        unsigned type;
        QMessageBox::Icon icon;
    } const cases[] = {{kMbOk, QMessageBox::NoIcon}, {kMbIconExclamation, QMessageBox::Warning}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        auto box = CreateMessageBox(nullptr, QStringLiteral("文本"),
                                    QStringLiteral("Lumisign v2.0"), c.type);
        EXPECT_EQ(box->icon(), c.icon);
        EXPECT_EQ(box->text(), QStringLiteral("文本"));
        EXPECT_EQ(box->windowTitle(), QStringLiteral("Lumisign v2.0"));
        EXPECT_EQ(box->standardButtons(), QMessageBox::StandardButtons(QMessageBox::Ok));
        EXPECT_EQ(box->buttons().size(), 1);
    }
}

TEST(ToolkitTranslationsTest, BoxesAndPickersSpeakTheLocalesLanguage) {
    struct Case {
        QLocale locale;
        const char* ok;
        const char* open;  // without the mnemonic mark
        const char* cancel;
        const char* lookIn;
    } const cases[] = {
        {QLocale(QLocale::Chinese, QLocale::China), "确定", "打开(O)", "取消", "查找范围："},
        // Every Chinese locale gets the simplified texts, as the program's own are.
        {QLocale(QLocale::Chinese, QLocale::Taiwan), "确定", "打开(O)", "取消", "查找范围："},
        {QLocale(QLocale::English, QLocale::UnitedStates), "OK", "Open", "Cancel", "Look in:"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.locale.name().toStdString());
        const std::unique_ptr<QTranslator> translations = InstallToolkitTranslations(c.locale);
        auto box = CreateMessageBox(nullptr, QStringLiteral("文本"),
                                    QStringLiteral("Lumisign v2.0"), kMbOk);
        EXPECT_EQ(box->button(QMessageBox::Ok)->text(), QString::fromUtf8(c.ok));
        QFileDialog picker;
        picker.setOption(QFileDialog::DontUseNativeDialog);
        auto* buttons = picker.findChild<QDialogButtonBox*>();
        ASSERT_NE(buttons, nullptr);
        EXPECT_EQ(buttons->button(QDialogButtonBox::Open)->text().remove(QLatin1Char('&')),
                  QString::fromUtf8(c.open));
        EXPECT_EQ(buttons->button(QDialogButtonBox::Cancel)->text(), QString::fromUtf8(c.cancel));
        auto* lookIn = picker.findChild<QLabel*>(QStringLiteral("lookInLabel"));
        ASSERT_NE(lookIn, nullptr);
        EXPECT_EQ(lookIn->text(), QString::fromUtf8(c.lookIn));
    }
}

// A dialog whose Embed button runs a command that throws.
class ThrowingDialog : public TemplateDialog {
  public:
    ThrowingDialog() : TemplateDialog(IDD_LUMISIGN_DIALOG, nullptr) {}

  protected:
    void BindMessageMap() override {
        OnNotification(Notification::Clicked, IDC_EMBED,
                       [] { throw std::runtime_error("command failed"); });
    }
};

TEST(TemplateDialogTest, ExceptionFromACommandStopsAtTheDialog) {
    ThrowingDialog dialog;
    dialog.Create();
    auto* button = qobject_cast<QAbstractButton*>(dialog.GetDlgItem(IDC_EMBED));
    ASSERT_NE(button, nullptr);
    button->setEnabled(true);
    test::CaptureStream err(stderr);
    button->click();
    EXPECT_EQ(err.Finish(), "lumisign: command failed\n");
}

using test::FileExists;
using test::ReadFileBytes;
using test::TempDir;

// The built program in a child, with no display of the caller's: DISPLAY,
// WAYLAND_DISPLAY and QT_QPA_PLATFORM come only from env. No core file is
// written, whatever happens.
class DialogProcess {
  public:
    DialogProcess(const std::vector<std::pair<std::string, std::string>>& env,
                  const std::vector<std::string>& args)
        : errPath_(dir_.file("stderr")) {
        // Everything is made before the fork: this test has threads, and the
        // child may only make async-signal-safe calls until it execs.
        std::vector<std::string> argv{LUMISIGN_DIALOG};
        argv.insert(argv.end(), args.begin(), args.end());
        std::vector<std::string> envp;
        for (char** entry = environ; *entry != nullptr; ++entry) {
            const std::string text = *entry;
            const std::string name = text.substr(0, text.find('='));
            if (name != "DISPLAY" && name != "WAYLAND_DISPLAY" && name != "QT_QPA_PLATFORM") {
                envp.push_back(text);
            }
        }
        for (const auto& [name, value] : env) {
            envp.push_back(name + "=" + value);
        }
        const std::vector<char*> argvPointers = Pointers(&argv);
        const std::vector<char*> envPointers = Pointers(&envp);
        const rlimit noCore{0, 0};
        pid_ = fork();
        if (pid_ == 0) {
            const int err = open(errPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            if (err < 0 || dup2(err, 2) < 0) {
                _exit(126);
            }
            setrlimit(RLIMIT_CORE, &noCore);
            execve(argvPointers[0], argvPointers.data(), envPointers.data());
            _exit(127);
        }
    }
    ~DialogProcess() {
        if (Running()) {
            kill(pid_, SIGKILL);
            waitpid(pid_, &status_, 0);
        }
    }
    DialogProcess(const DialogProcess&) = delete;
    DialogProcess& operator=(const DialogProcess&) = delete;

    bool Started() const { return pid_ > 0; }

    // False once the program has ended; its wait status is then kept.
    bool Running() {
        if (ended_ || pid_ <= 0) {
            return false;
        }
        ended_ = waitpid(pid_, &status_, WNOHANG) == pid_;
        return !ended_;
    }

    // Waits up to the time given for the program to end by itself.
    bool Ends(std::chrono::seconds limit) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (Running() && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return !Running();
    }

    // Whether the program, past its exec (before it, the child is a copy of
    // this test and has its libraries), has mapped a shared object whose path
    // holds name.
    bool Maps(const std::string& name) const {
        const std::string proc = "/proc/" + std::to_string(pid_);
        char exe[PATH_MAX] = {};
        char dialog[PATH_MAX] = {};
        if (readlink((proc + "/exe").c_str(), exe, sizeof exe - 1) <= 0 ||
            realpath(LUMISIGN_DIALOG, dialog) == nullptr || std::strcmp(exe, dialog) != 0) {
            return false;
        }
        return ReadFileBytes(proc + "/maps").find(name) != std::string::npos;
    }

    int status() const { return status_; }
    std::string err() const { return ReadFileBytes(errPath_); }

  private:
    static std::vector<char*> Pointers(std::vector<std::string>* strings) {
        std::vector<char*> pointers;
        for (std::string& text : *strings) {
            pointers.push_back(text.data());
        }
        pointers.push_back(nullptr);
        return pointers;
    }

    TempDir dir_;
    std::string errPath_;
    pid_t pid_ = -1;
    int status_ = 0;
    bool ended_ = false;
};

// An X display number that no server on this machine serves.
std::string UnservedDisplay() {
    for (int number = 99;; ++number) {
        const std::string n = std::to_string(number);
        if (!FileExists("/tmp/.X11-unix/X" + n) && !FileExists("/tmp/.X" + n + "-lock")) {
            return ":" + n;
        }
    }
}

constexpr char kNoDisplayLine[] =
    "lumisign: no display: the dialog needs a graphical session; use lumisign-cli on a "
    "terminal\n";

// Without a display that opens, Qt itself would abort with its own page of
// advice ("Reinstalling the application may fix this problem") and a core.
TEST(ProgramStartTest, WithoutADisplaySaysSoInOneLineAndExitsTwo) {
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> env;
        std::vector<std::string> args;
    } const cases[] = {
        {"NoDisplayNamed", {}, {}},
        {"DisplayWithNoServer", {{"DISPLAY", UnservedDisplay()}}, {}},
        {"XcbWithoutDisplay", {{"QT_QPA_PLATFORM", "xcb"}}, {}},
        {"UnknownPlatform", {{"QT_QPA_PLATFORM", "nonesuch"}, {"DISPLAY", UnservedDisplay()}}, {}},
        {"EmptyVariables", {{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}, {"QT_QPA_PLATFORM", ""}}, {}},
        {"HelpWithoutDisplay", {}, {"--help"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DialogProcess program(c.env, c.args);
        ASSERT_TRUE(program.Started());
        ASSERT_TRUE(program.Ends(std::chrono::seconds(60))) << "still running";
        ASSERT_TRUE(WIFEXITED(program.status()))
            << "ended by signal " << WTERMSIG(program.status()) << "; stderr: " << program.err();
        EXPECT_EQ(WEXITSTATUS(program.status()), 2);
        EXPECT_EQ(program.err(), kNoDisplayLine);
    }
}

// The tests' own platform still opens the dialog, which then waits for its
// user; the command line, Qt's options and --help alike, changes nothing.
TEST(ProgramStartTest, OffscreenPlatformStillOpensTheDialog) {
    DialogProcess program({{"QT_QPA_PLATFORM", "offscreen"}}, {"--help", "-platform", "xcb"});
    ASSERT_TRUE(program.Started());
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (program.Running() && !program.Maps("libqoffscreen") &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_TRUE(program.Maps("libqoffscreen"))
        << "running: " << program.Running() << ", wait status " << program.status()
        << ", stderr: " << program.err();
    // Past the platform's start, the dialog runs until it is closed.
    EXPECT_FALSE(program.Ends(std::chrono::seconds(2))) << "stderr: " << program.err();
    EXPECT_EQ(program.err().find("lumisign: no display"), std::string::npos) << program.err();
}

}  // namespace
}  // namespace lumisign::app
