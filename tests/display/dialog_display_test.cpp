// The dialog on a real X server (started by run-on-xvfb) with the image
// library's real preview windows. Input reaches the windows through the X
// server (xdotool, and close requests as a window manager sends them), so
// whatever Qt blocks for a real user is blocked here too.
#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QImage>
#include <QInputMethodEvent>
#include <QMessageBox>
#include <QPixmap>
#include <QProcess>
#include <QRadioButton>
#include <QScreen>
#include <QStatusBar>
#include <QThread>
#include <QTimer>
#include <QToolBar>
#include <QWindow>

#include <opencv2/core.hpp>
#include <opencv2/highgui.hpp>
#include <opencv2/imgcodecs.hpp>

#include <algorithm>
#include <cstdlib>
#include <deque>
#include <functional>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/file_picker.h"
#include "app/lumisign_dlg.h"
#include "app/message_box.h"
#include "app/resource_ids.h"
#include "display/x_requests.h"
#include "engine/keyed/key_file.h"
#include "engine/pipeline.h"
#include "image/preview.h"
#include "request/embed_request.h"
#include "support/temp_dir.h"

namespace lumisign::test {
namespace {

using namespace lumisign::app;

// One QApplication on the xcb platform for the whole program.
class XcbEnvironment : public ::testing::Environment {
  public:
    void SetUp() override { app_ = std::make_unique<QApplication>(argc_, argv_); }
    void TearDown() override { app_.reset(); }

  private:
    int argc_ = 1;
    char name_[13] = "test_display";
    char* argv_[2] = {name_, nullptr};
    std::unique_ptr<QApplication> app_;
};

::testing::Environment* const kEnvironment =
    ::testing::AddGlobalTestEnvironment(new XcbEnvironment);

// The OpenGL pieces that a process maps only once something asks for a GL
// context: Qt's xcb GL integrations, a vendor's GLX or EGL library, a DRI
// driver. Nothing here draws with OpenGL, and such a driver leaves buffers
// behind that the leak checker reports once the driver is unloaded, where no
// suppression can name it. Qt's own libraries link libGL, so it is not listed.
std::set<std::string> OpenGlDriversIn(const std::string& mapsPath) {
    static const char* const kMarks[] = {
        "xcbglintegrations/", "libGLX_", "libEGL_", "_dri.so", "/dri/", "libgallium"};
    std::set<std::string> found;
    std::istringstream maps(test::ReadFileBytes(mapsPath));
    for (std::string line; std::getline(maps, line);) {
        for (const char* mark : kMarks) {
            if (line.find(mark) != std::string::npos) {
                found.insert(line.substr(std::min(line.find('/'), line.size())));
                break;
            }
        }
    }
    return found;
}

// Generous: the machine that runs the tests may be slow and busy.
constexpr qint64 kStepTimeoutMs = 60000;
constexpr qint64 kResendMs = 3000;
constexpr int kTickMs = 20;

const char kOriginal[] = "original image";
const char kWatermarked[] = "watermarked image";
const char kRestored[] = "restored image";

QString WindowId(const QWidget* window) {
    return QString::number(window->winId());
}

// Runs xdotool to its end; a failure is a test failure.
void Xdotool(const QStringList& args) {
    QProcess tool;
    tool.start(QStringLiteral("xdotool"), args);
    if (!tool.waitForFinished(30000) || tool.exitStatus() != QProcess::NormalExit ||
        tool.exitCode() != 0) {
        ADD_FAILURE() << "xdotool " << args.join(' ').toStdString()
                      << " failed: " << tool.readAllStandardError().toStdString();
    }
}

// A visible, exposed top-level window with this title (the previews' titles).
QWidget* ShownWindow(const QString& title) {
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (window->windowTitle() == title && window->isVisible() &&
            window->windowHandle() != nullptr && window->windowHandle()->isExposed()) {
            return window;
        }
    }
    return nullptr;
}

QWidget* Preview(const char* title) {
    return ShownWindow(QString::fromUtf8(title));
}

// What is on screen, for the report of a step that timed out.
std::string TopLevelWindows() {
    std::string report;
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (window->windowHandle() == nullptr) {
            continue;
        }
        report += "\n  \"" + window->windowTitle().toStdString() + "\"" +
                  (window->isVisible() ? " visible" : " hidden") +
                  (window->windowHandle()->isExposed() ? " exposed" : "");
    }
    return report;
}

// Steps run from a timer, so they also run inside the event loops that the
// previews and commands wait in. Each waits for its condition, then acts.
class Script {
  public:
    using Condition = std::function<bool()>;
    using Action = std::function<void()>;

    explicit Script(std::function<void()> rescue) : rescue_(std::move(rescue)) {
        QObject::connect(&timer_, &QTimer::timeout, [this] { Tick(); });
    }

    Script& Then(const std::string& what, Condition ready, Action act) {
        steps_.push_back(Step{what, std::move(ready), std::move(act)});
        return *this;
    }

    void Start() {
        sinceStep_.start();
        timer_.start(kTickMs);
    }

    bool Done() const { return steps_.empty(); }

  private:
    struct Step {
        std::string what;
        Condition ready;
        Action act;
    };

    void Tick() {
        if (running_ || steps_.empty()) {
            return;
        }
        running_ = true;
        if (steps_.front().ready()) {
            Step step = std::move(steps_.front());
            steps_.pop_front();
            step.act();
            sinceStep_.restart();
        } else if (sinceStep_.elapsed() > kStepTimeoutMs) {
            ADD_FAILURE() << "timed out waiting for: " << steps_.front().what
                          << "; windows:" << TopLevelWindows();
            steps_.clear();
            rescue_();
        }
        running_ = false;
        if (steps_.empty()) {
            timer_.stop();
        }
    }

    std::deque<Step> steps_;
    QTimer timer_;
    QElapsedTimer sinceStep_;
    std::function<void()> rescue_;
    bool running_ = false;
};

class DisplayTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_FALSE(qEnvironmentVariableIsEmpty("DISPLAY"))
            << "run under tests/display/run-on-xvfb";
        ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
        SetPreviewMode(PreviewMode::Interactive);
        SetPreviewObserver([this](const char* title, const IplImage&) { titles.push_back(title); });
        previousBox_ = SetMessageBoxHandler(
            [this](QWidget* owner, const QString& text, const QString&, unsigned) {
                boxes.push_back(text);
                EXPECT_EQ(owner, &dlg);
                EXPECT_TRUE(dlg.isVisible()) << "a box with no dialog behind it";
                return IDOK;
            });
        previousPicker_ = SetFilePickerHandler([](const FilePickerRequest&, QString*) {
            ADD_FAILURE() << "unexpected file picker";
            return false;
        });
        // A flat colour in a frame of another shape than the window's.
        cv::Mat image(40, 64, CV_8UC3, cv::Scalar(40, 160, 220));
        ASSERT_TRUE(cv::imwrite(input, image));
        dlg.installEventFilter(&paints);
    }

    void TearDown() override {
        // The dialog and its previews have been on the display by now.
        EXPECT_EQ(OpenGlDriversIn("/proc/self/maps"), std::set<std::string>{});
        SetPreviewObserver(nullptr);
        SetMessageBoxHandler(previousBox_);
        SetFilePickerHandler(previousPicker_);
    }

    // Counts the dialog's paint events.
    class PaintCounter : public QObject {
      public:
        int count = 0;
        bool eventFilter(QObject*, QEvent* event) override {
            if (event->type() == QEvent::Paint) {
                ++count;
            }
            return false;
        }
    };

    QWidget* Item(int id) { return dlg.GetDlgItem(id); }

    // Types text as an input method commits it.
    void Type(int id, const QString& text) {
        QInputMethodEvent event;
        event.setCommitString(text);
        QApplication::sendEvent(Item(id), &event);
    }

    // A real pointer click on a control (a radio button on its indicator).
    void ClickOn(int id) {
        QWidget* control = Item(id);
        const QPoint at = qobject_cast<QRadioButton*>(control) != nullptr
                              ? QPoint(4, control->height() / 2)
                              : control->rect().center();
        const QPoint inDialog = control->mapTo(&dlg, at);
        Xdotool({"mousemove", "--window", WindowId(&dlg), QString::number(inDialog.x()),
                 QString::number(inDialog.y()), "click", "1"});
    }

    // A real key typed into a window that gets the keyboard focus first.
    static void KeyInto(const QWidget* window, const QString& key) {
        Xdotool({"windowfocus", "--sync", WindowId(window), "key", key});
    }

    static void CloseRequest(const QWidget* window) {
        EXPECT_TRUE(SendCloseRequest(window->winId()));
    }

    bool DialogShown() const { return ShownWindow(dlg.windowTitle()) == &dlg; }

    // Runs the dialog as the program does, with the script driving it.
    int Run(Script& script) {
        script.Start();
        const int result = dlg.RunMainWindow();
        EXPECT_TRUE(script.Done()) << "the dialog ended before the script";
        return result;
    }

    // After a timeout: no more windows to wait for, and the dialog ends.
    std::function<void()> Rescue() {
        return [this] {
            SetPreviewMode(PreviewMode::Headless);
            cv::destroyAllWindows();
            auto* poll = new QTimer(&dlg);
            QObject::connect(poll, &QTimer::timeout, [this, poll] {
                if (!dlg.CommandRunning()) {
                    poll->stop();
                    dlg.EndDialog(IDCANCEL);
                }
            });
            poll->start(kTickMs);
        };
    }

    TempDir dir;
    const std::string input = dir.file("in.bmp");
    const std::string output = dir.file("out.bmp");
    CLumisignDlg dlg;
    PaintCounter paints;
    std::vector<std::string> titles;
    std::vector<QString> boxes;

  private:
    MessageBoxHandler previousBox_;
    FilePickerHandler previousPicker_;
};

// Ends a preview with a key or a close request and waits until it is gone.
// Just after showing a preview the image library may give it a new X window;
// input sent to the old one is lost, so it goes once more to the new one.
void EndPreview(Script& script, const char* title, const std::function<void(QWidget*)>& end) {
    auto sentTo = std::make_shared<WId>(0);
    // A key or close request that reaches a window before its client is ready
    // for input can be lost on a busy machine: it is sent again after a while.
    auto sentAt = std::make_shared<QElapsedTimer>();
    script
        .Then(
            std::string("the ") + title, [title] { return Preview(title) != nullptr; },
            [title, end, sentTo, sentAt] {
                QWidget* preview = Preview(title);
                *sentTo = preview->winId();
                sentAt->start();
                end(preview);
            })
        .Then(
            std::string("the end of the ") + title,
            [title, end, sentTo, sentAt] {
                QWidget* preview = Preview(title);
                if (preview == nullptr) {
                    return true;
                }
                if (preview->winId() != *sentTo || sentAt->elapsed() > kResendMs) {
                    *sentTo = preview->winId();
                    sentAt->restart();
                    end(preview);
                }
                return false;
            },
            [] {});
}

// The original image fills the preview's client area: no toolbar, status bar
// or bars beside an image kept at its own proportions.
bool ShowsTheFlatImageEverywhere(QWidget* preview) {
    const QImage shot = preview->screen()
                            ->grabWindow(preview->winId())
                            .toImage()
                            .convertToFormat(QImage::Format_RGB32);
    if (shot.width() < 8 || shot.height() < 8) {
        return false;
    }
    const QRgb expected = qRgb(220, 160, 40);
    for (int y : {1, shot.height() / 2, shot.height() - 2}) {
        for (int x : {1, shot.width() / 2, shot.width() - 2}) {
            if (shot.pixel(x, y) != expected) {
                return false;
            }
        }
    }
    return true;
}

TEST_F(DisplayTest, EmbedsAndDetectsWithPreviewsEndedByKeysAndCloseRequests) {
    int paintsBefore = 0;
    Script script(Rescue());
    script
        .Then(
            "the dialog on screen", [this] { return DialogShown(); },
            [this] {
                Type(IDC_IMAGE_PATH, QString::fromStdString(input));
                Type(IDC_TARGET_PATH, QString::fromStdString(output));
                Type(IDC_MESSAGE, QStringLiteral("水印"));
                ClickOn(IDC_EMBED);
            })
        .Then(
            "the original image", [] { return Preview(kOriginal) != nullptr; },
            [this, &paintsBefore] {
                EXPECT_TRUE(dlg.CommandRunning());
                EXPECT_TRUE(Preview(kOriginal)->findChildren<QToolBar*>().isEmpty());
                EXPECT_TRUE(Preview(kOriginal)->findChildren<QStatusBar*>().isEmpty());
                paintsBefore = paints.count;
                dlg.update();
            })
        .Then(
            "the dialog repainted while the preview waits",
            [this, &paintsBefore] { return paints.count > paintsBefore; }, [] {})
        .Then(
            "the image over the whole preview",
            [] { return ShowsTheFlatImageEverywhere(Preview(kOriginal)); }, [] {});
    EndPreview(script, kOriginal, [](QWidget* preview) { KeyInto(preview, QStringLiteral("a")); });
    EndPreview(script, kWatermarked, [](QWidget* preview) { CloseRequest(preview); });
    script
        .Then(
            "the end of the embedding", [this] { return !dlg.CommandRunning(); },
            [this] {
                EXPECT_EQ(boxes, std::vector<QString>{QStringLiteral("水印信息嵌入成功!")});
                EXPECT_TRUE(FileExists(output));
                ClickOn(IDC_DETECT_MODE);
            })
        .Then(
            "detect mode", [this] { return dlg.m_mode == 2; },
            [this] {
                // The output path typed for the embedding is the image to check.
                EXPECT_EQ(dlg.GetDlgItemText(IDC_TARGET_PATH), QString::fromStdString(output));
                ClickOn(IDC_DETECT);
            });
    EndPreview(script, kWatermarked,
               [](QWidget* preview) { KeyInto(preview, QStringLiteral("Return")); });
    script.Then(
        "the end of the detection", [this] { return !dlg.CommandRunning(); },
        [this] {
            EXPECT_EQ(boxes, (std::vector<QString>{QStringLiteral("水印信息嵌入成功!"),
                                                   QStringLiteral("水印信息提取成功!")}));
            EXPECT_EQ(dlg.GetDlgItemText(IDC_EXTRACTED), QStringLiteral("水印"));
            CloseRequest(&dlg);
        });
    EXPECT_EQ(Run(script), IDCANCEL);
    EXPECT_EQ(titles, (std::vector<std::string>{kOriginal, kWatermarked, kWatermarked}));
}

// The key is picked through the row's button with a real click; both commands
// then run the keyed scheme, and detection adds its verdict to the boxes.
TEST_F(DisplayTest, PicksAKeyThroughTheRowThenEmbedsAndDetectsWithIt) {
    const std::string key = dir.file("signing.key");
    ASSERT_EQ(keyed::GenerateKeyFile(key).status, keyed::KeyFileStatus::kOk);
    // 64 full blocks: room for the keyed headers and the message.
    const std::string photo = dir.file("photo.bmp");
    cv::Mat image(64, 64, CV_8UC3);
    cv::randu(image, cv::Scalar::all(0), cv::Scalar::all(256));
    ASSERT_TRUE(cv::imwrite(photo, image));
    int pickers = 0;
    SetFilePickerHandler([&pickers, key](const FilePickerRequest& request, QString* path) {
        ++pickers;
        EXPECT_EQ(request.title, QStringLiteral("打开密钥文件"));
        *path = QString::fromStdString(key);
        return true;
    });

    Script script(Rescue());
    script
        .Then(
            "the dialog on screen", [this] { return DialogShown(); },
            [this] { ClickOn(IDC_BROWSE_KEY); })
        .Then(
            "the key in its row",
            [this, key] { return dlg.GetDlgItemText(IDC_KEY_PATH) == QString::fromStdString(key); },
            [this, photo] {
                Type(IDC_IMAGE_PATH, QString::fromStdString(photo));
                Type(IDC_TARGET_PATH, QString::fromStdString(output));
                Type(IDC_MESSAGE, QStringLiteral("水印"));
                ClickOn(IDC_EMBED);
            });
    EndPreview(script, kOriginal, [](QWidget* preview) { KeyInto(preview, QStringLiteral("a")); });
    EndPreview(script, kWatermarked, [](QWidget* preview) { CloseRequest(preview); });
    script
        .Then(
            "the end of the embedding", [this] { return !dlg.CommandRunning() && !boxes.empty(); },
            [this] {
                EXPECT_EQ(boxes, std::vector<QString>{QStringLiteral("水印信息嵌入成功!")});
                ClickOn(IDC_DETECT_MODE);
            })
        .Then(
            "detect mode", [this] { return dlg.m_mode == 2; },
            [this, key] {
                EXPECT_EQ(dlg.GetDlgItemText(IDC_KEY_PATH), QString::fromStdString(key));
                ClickOn(IDC_DETECT);
            });
    EndPreview(script, kWatermarked,
               [](QWidget* preview) { KeyInto(preview, QStringLiteral("Return")); });
    script.Then(
        "the end of the detection", [this] { return !dlg.CommandRunning() && boxes.size() > 1; },
        [this] {
            EXPECT_EQ(boxes, (std::vector<QString>{QStringLiteral("水印信息嵌入成功!"),
                                                   QStringLiteral("水印验证通过,图像未被篡改!"),
                                                   QStringLiteral("水印信息提取成功!")}));
            EXPECT_EQ(dlg.GetDlgItemText(IDC_EXTRACTED), QStringLiteral("水印"));
            CloseRequest(&dlg);
        });
    EXPECT_EQ(Run(script), IDCANCEL);
    EXPECT_EQ(pickers, 1);
    EXPECT_EQ(titles, (std::vector<std::string>{kOriginal, kWatermarked, kWatermarked}));
}

// Within tolerance of a colour (blue, green, red) at the window's centre and
// around it, where the picture's middle is shown whatever the window's size.
bool ShowsNearTheMiddle(QWidget* preview, const cv::Vec3b& colour, int tolerance) {
    const QImage shot = preview->screen()
                            ->grabWindow(preview->winId())
                            .toImage()
                            .convertToFormat(QImage::Format_RGB32);
    if (shot.width() < 32 || shot.height() < 32) {
        return false;
    }
    const int cx = shot.width() / 2;
    const int cy = shot.height() / 2;
    const int dx = shot.width() / 16;
    const int dy = shot.height() / 16;
    for (int y : {cy - dy, cy, cy + dy}) {
        for (int x : {cx - dx, cx, cx + dx}) {
            const QRgb pixel = shot.pixel(x, y);
            if (std::abs(qBlue(pixel) - colour[0]) > tolerance ||
                std::abs(qGreen(pixel) - colour[1]) > tolerance ||
                std::abs(qRed(pixel) - colour[2]) > tolerance) {
                return false;
            }
        }
    }
    return true;
}

// An image signed with the recovery payload, its middle painted over: the
// detection shows the map, then the picture with those blocks rebuilt, in
// a window of the same kind that ends the same ways, before the boxes.
TEST_F(DisplayTest, ARecoverableImageWithAlteredBlocksShowsTheRestoredImageAfterTheMap) {
    const std::string key = dir.file("signing.key");
    ASSERT_EQ(keyed::GenerateKeyFile(key).status, keyed::KeyFileStatus::kOk);
    const cv::Vec3b colour(40, 160, 220);
    const std::string flat = dir.file("flat.bmp");
    ASSERT_TRUE(cv::imwrite(flat, cv::Mat(64, 64, CV_8UC3, cv::Scalar(colour))));
    EmbedRequest sign;
    sign.input = flat;
    sign.output = output;
    sign.text = "AB";
    sign.keyFile = key;
    sign.previews = false;
    sign.recover = true;
    ASSERT_TRUE(Embed(sign).ok);
    cv::Mat altered = cv::imread(output, cv::IMREAD_UNCHANGED);
    ASSERT_FALSE(altered.empty());
    // 2 x 2 blocks in the middle, black.
    altered(cv::Rect(24, 24, 16, 16)).setTo(cv::Scalar::all(0));
    const std::string image = dir.file("altered.bmp");
    ASSERT_TRUE(cv::imwrite(image, altered));
    SetFilePickerHandler([key](const FilePickerRequest&, QString* path) {
        *path = QString::fromStdString(key);
        return true;
    });

    Script script(Rescue());
    script
        .Then(
            "the dialog on screen", [this] { return DialogShown(); },
            [this] { ClickOn(IDC_BROWSE_KEY); })
        .Then(
            "the key in its row",
            [this, key] { return dlg.GetDlgItemText(IDC_KEY_PATH) == QString::fromStdString(key); },
            [this] { ClickOn(IDC_DETECT_MODE); })
        .Then(
            "detect mode", [this] { return dlg.m_mode == 2; },
            [this, image] {
                Type(IDC_TARGET_PATH, QString::fromStdString(image));
                ClickOn(IDC_DETECT);
            });
    EndPreview(script, kWatermarked,
               [](QWidget* preview) { KeyInto(preview, QStringLiteral("Return")); });
    script
        .Then(
            "the restored image", [] { return Preview(kRestored) != nullptr; },
            [this] {
                EXPECT_TRUE(dlg.CommandRunning());
                EXPECT_TRUE(boxes.empty()) << "a box before the restored image";
                EXPECT_TRUE(Preview(kRestored)->findChildren<QToolBar*>().isEmpty());
                EXPECT_TRUE(Preview(kRestored)->findChildren<QStatusBar*>().isEmpty());
            })
        .Then(
            "the rebuilt middle in the restored image",
            [colour] { return ShowsNearTheMiddle(Preview(kRestored), colour, 24); }, [] {});
    EndPreview(script, kRestored, [](QWidget* preview) { CloseRequest(preview); });
    script.Then(
        "the end of the detection", [this] { return !dlg.CommandRunning() && boxes.size() > 1; },
        [this] {
            EXPECT_EQ(boxes,
                      (std::vector<QString>{QStringLiteral("图像已被篡改,共有4个图像块未通过验证!"),
                                            QStringLiteral("水印信息提取成功!")}));
            EXPECT_EQ(dlg.GetDlgItemText(IDC_EXTRACTED), QStringLiteral("AB"));
            CloseRequest(&dlg);
        });
    EXPECT_EQ(Run(script), IDCANCEL);
    EXPECT_EQ(titles, (std::vector<std::string>{kWatermarked, kRestored}));
}

// The real message box on screen, modal, with this text: its icon, once
// answered with a key, or nullptr while it is not there.
QMessageBox* ShownBox(const QString& text) {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (box == nullptr || box->text() != text || !box->isVisible() ||
        box->windowHandle() == nullptr || !box->windowHandle()->isExposed()) {
        return nullptr;
    }
    return box;
}

// In the default scheme a detection with altered blocks shows the map, then a
// warning box with their number, then the outcome: real boxes, answered with
// real keys, in order.
TEST_F(DisplayTest, AlteredBlocksGetABoxOfTheirOwnBeforeTheOutcome) {
    SetPreviewMode(PreviewMode::Headless);  // no previews to end for the fixture
    ASSERT_EQ(EmbedWatermark(input.c_str(), output.c_str(), "0100000101000010"), 1);
    SetPreviewMode(PreviewMode::Interactive);
    titles.clear();
    cv::Mat tampered = cv::imread(output, cv::IMREAD_UNCHANGED);
    ASSERT_FALSE(tampered.empty());
    tampered.ptr<uchar>(tampered.rows - 3)[0] ^= 0x80;  // one block of the last row
    const std::string image = dir.file("tampered.bmp");
    ASSERT_TRUE(cv::imwrite(image, tampered));
    SetMessageBoxHandler(nullptr);  // the real boxes
    const QString altered = QStringLiteral("图像已被篡改,共有1个图像块未通过验证!");
    const QString extracted = QStringLiteral("水印信息提取成功!");
    std::vector<QString> shown;

    // After a timeout the real boxes are answered too, so the dialog can end.
    Script script([this, rescue = Rescue()] {
        auto* answer = new QTimer(&dlg);
        QObject::connect(answer, &QTimer::timeout, [] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                box->accept();
            }
        });
        answer->start(kTickMs);
        rescue();
    });
    script
        .Then(
            "the dialog on screen", [this] { return DialogShown(); },
            [this] { ClickOn(IDC_DETECT_MODE); })
        .Then(
            "detect mode", [this] { return dlg.m_mode == 2; },
            [this, image] {
                Type(IDC_TARGET_PATH, QString::fromStdString(image));
                ClickOn(IDC_DETECT);
            });
    EndPreview(script, kWatermarked,
               [](QWidget* preview) { KeyInto(preview, QStringLiteral("Return")); });
    for (const QString& text : {altered, extracted}) {
        script.Then(
            "the box " + text.toStdString(), [text] { return ShownBox(text) != nullptr; },
            [this, text, altered, &shown] {
                QMessageBox* box = ShownBox(text);
                shown.push_back(text);
                EXPECT_EQ(box->icon(),
                          text == altered ? QMessageBox::Warning : QMessageBox::NoIcon);
                EXPECT_EQ(box->parentWidget(), &dlg);
                EXPECT_TRUE(dlg.CommandRunning());
                KeyInto(box, QStringLiteral("Return"));
            });
    }
    script.Then(
        "the end of the detection", [this] { return !dlg.CommandRunning(); },
        [this] {
            EXPECT_EQ(dlg.GetDlgItemText(IDC_EXTRACTED), QStringLiteral("AB"));
            CloseRequest(&dlg);
        });
    EXPECT_EQ(Run(script), IDCANCEL);
    EXPECT_EQ(shown, (std::vector<QString>{altered, extracted}));
    EXPECT_EQ(titles, std::vector<std::string>{kWatermarked});
}

TEST_F(DisplayTest, InputToTheDialogDuringAPreviewStartsNothing) {
    Script script(Rescue());
    script
        .Then(
            "the dialog on screen", [this] { return DialogShown(); },
            [this] {
                Type(IDC_IMAGE_PATH, QString::fromStdString(input));
                Type(IDC_TARGET_PATH, QString::fromStdString(output));
                Type(IDC_MESSAGE, QStringLiteral("A"));
                ClickOn(IDC_EMBED);
            })
        .Then(
            "the original image", [] { return Preview(kOriginal) != nullptr; },
            [this] {
                // A click, Space on the focused Embed button, a close request:
                // all refused. X delivers them before the key that ends the
                // preview, so a second command would show up in the titles.
                ClickOn(IDC_EMBED);
                ClickOn(IDC_DETECT_MODE);
                KeyInto(&dlg, QStringLiteral("space"));
                CloseRequest(&dlg);
            });
    EndPreview(script, kOriginal,
               [](QWidget* preview) { KeyInto(preview, QStringLiteral("Escape")); });
    script.Then(
        "the watermarked image", [] { return Preview(kWatermarked) != nullptr; },
        [this] {
            EXPECT_EQ(titles, (std::vector<std::string>{kOriginal, kWatermarked}));
            EXPECT_TRUE(DialogShown());
        });
    EndPreview(script, kWatermarked,
               [](QWidget* preview) { KeyInto(preview, QStringLiteral("space")); });
    script.Then(
        "the end of the embedding", [this] { return !dlg.CommandRunning(); },
        [this] {
            EXPECT_EQ(boxes, std::vector<QString>{QStringLiteral("水印信息嵌入成功!")});
            EXPECT_EQ(dlg.m_mode, 1);
            EXPECT_TRUE(dlg.IsDlgButtonChecked(IDC_EMBED_MODE));
            EXPECT_TRUE(Item(IDC_EMBED)->isEnabled());
            EXPECT_FALSE(Item(IDC_DETECT)->isEnabled());
            EXPECT_TRUE(DialogShown());
            // Once the command is over, the dialog takes its close box again.
            CloseRequest(&dlg);
        });
    EXPECT_EQ(Run(script), IDCANCEL);
    EXPECT_EQ(titles, (std::vector<std::string>{kOriginal, kWatermarked}));
}

// The program's own command line reaches Qt no more than the program: with
// Qt's "-platform offscreen" it still opens its window on the display.
TEST(ProgramTest, QtOptionsOnTheCommandLineAreIgnored) {
    QProcess program;
    program.start(QStringLiteral(LUMISIGN_DIALOG), {"-platform", "offscreen"});
    ASSERT_TRUE(program.waitForStarted(30000));
    QString window;
    QElapsedTimer waited;
    waited.start();
    while (window.isEmpty() && waited.elapsed() < kStepTimeoutMs &&
           program.state() == QProcess::Running) {
        QProcess search;
        search.start(QStringLiteral("xdotool"),
                     {"search", "--onlyvisible", "--pid", QString::number(program.processId()),
                      "--name", "Lumisign"});
        search.waitForFinished(30000);
        window = QString::fromUtf8(search.readAllStandardOutput()).split('\n').first().trimmed();
        if (window.isEmpty()) {
            QThread::msleep(100);
        }
    }
    ASSERT_FALSE(window.isEmpty()) << "no window of the program on the display";
    EXPECT_EQ(OpenGlDriversIn("/proc/" + std::to_string(program.processId()) + "/maps"),
              std::set<std::string>{});
    EXPECT_TRUE(SendCloseRequest(window.toULong()));
    ASSERT_TRUE(program.waitForFinished(static_cast<int>(kStepTimeoutMs)));
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), 0);
}

}  // namespace
}  // namespace lumisign::test
