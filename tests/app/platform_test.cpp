// The pieces under the dialogs: dialog units, picker filters, message bytes,
// image extensions, the real message box, and the guard around commands.
#include <QAbstractButton>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTranslator>

#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "app/dialog_builder.h"
#include "app/file_picker.h"
#include "app/image_extension.h"
#include "app/message_box.h"
#include "app/message_text.h"
#include "app/resource_ids.h"
#include "app/template_dialog.h"
#include "app/toolkit_translations.h"
#include "app_fixture.h"
#include "support/capture_stdout.h"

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

TEST(ImageExtensionTest, OnlyExactLowerOrUpperBmp) {
    struct Case {
        const char* path;
        bool accepted;
    } const cases[] = {
        {"a.bmp", true},  {"a.BMP", true}, {".bmp", true},    {"a.Bmp", false},
        {"a.jpg", false}, {"bmp", false},  {"a.bmp ", false}, {"", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(HasImageExtension(QString::fromUtf8(c.path)), c.accepted);
    }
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

}  // namespace
}  // namespace lumisign::app
