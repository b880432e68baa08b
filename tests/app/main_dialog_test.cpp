// The main dialog: its start, its four states reached by different clicks,
// data exchange, the pickers, the ways it ends, and the About box from the menu.
#include <QAbstractButton>
#include <QApplication>
#include <QContextMenuEvent>
#include <QFontDatabase>
#include <QLabel>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>

#include <map>
#include <vector>

#include "app/about_dlg.h"
#include "app/control_text.h"
#include "app/dialog_builder.h"
#include "app/dialog_template.h"
#include "app/resource_ids.h"
#include "app_fixture.h"

namespace lumisign::test {
namespace {

using namespace lumisign::app;

const QString kEmbedLabel = QStringLiteral("请选择需要保存的输出图片");
const QString kDetectLabel = QStringLiteral("请选择需要检测的图片");
const QString kOpen = QStringLiteral("打开");
const QString kSave = QStringLiteral("保存");

// The controls whose enabled state depends on (mode, source), in table order.
const int kSwitched[] = {IDC_IMAGE_PATH,    IDC_TARGET_PATH, IDC_BROWSE_IMAGE,
                         IDC_BROWSE_TARGET, IDC_MESSAGE,     IDC_EMBED,
                         IDC_DETECT,        IDC_EXTRACTED,   IDC_BROWSE_MESSAGE};

// Enabled states of kSwitched for embed/typed, embed/file, detect/typed, detect/file.
const std::map<std::pair<int, int>, std::vector<bool>> kEnabledTable = {
    {{1, 1}, {true, true, true, true, true, true, false, false, false}},
    {{1, 2}, {true, true, true, true, true, true, false, false, true}},
    {{2, 1}, {false, true, false, true, false, false, true, true, false}},
    {{2, 2}, {false, true, false, true, true, false, true, false, true}},
};

// Checks one of the four states in full. Mode 1 is embed and 2 is detect; source 1 is typed and 2
// is file. The checks are non-fatal, so a wrong member still lets the controls be compared with
// the state the caller asked for.
void ExpectState(CLumisignDlg& dlg, int mode, int source) {
    EXPECT_EQ(dlg.m_mode, mode);
    EXPECT_EQ(dlg.m_source, source);
    // The row is looked up by the arguments, not by the dialog's members. at() throws for a pair
    // outside the table, so a new mode or source needs its own row first.
    const std::vector<bool>& enabled = kEnabledTable.at({mode, source});
    // Position ties a row to kSwitched: in row {2, 1}, index 4 is false, so IDC_MESSAGE is
    // disabled, and index 6 is true, so IDC_DETECT is enabled. The row's length bounds the loop,
    // so a control added to kSwitched goes unchecked until every row gains an entry, and a row
    // must not be longer than kSwitched.
    for (std::size_t i = 0; i < enabled.size(); ++i) {
        EXPECT_EQ(dlg.GetDlgItem(kSwitched[i])->isEnabled(), enabled[i])
            << "control " << kSwitched[i];
    }
    // The modes share the same controls and swap their captions. Embed shows kSave on the target
    // button and kOpen on the message button; detect shows the reverse.
    const bool embed = mode == 1;
    EXPECT_EQ(dlg.GetDlgItemText(IDC_TARGET_LABEL), embed ? kEmbedLabel : kDetectLabel);
    EXPECT_EQ(dlg.GetDlgItemText(IDC_BROWSE_TARGET), embed ? kSave : kOpen);
    EXPECT_EQ(dlg.GetDlgItemText(IDC_BROWSE_MESSAGE), embed ? kOpen : kSave);
    EXPECT_EQ(dlg.GetDlgItemText(IDC_SOURCE_FILE),
              embed ? QStringLiteral("从文件读取") : QStringLiteral("保存文件"));
    EXPECT_EQ(dlg.IsDlgButtonChecked(IDC_EMBED_MODE), embed);
    EXPECT_EQ(dlg.IsDlgButtonChecked(IDC_DETECT_MODE), !embed);
    EXPECT_EQ(dlg.IsDlgButtonChecked(IDC_SOURCE_TYPED), source == 1);
    EXPECT_EQ(dlg.IsDlgButtonChecked(IDC_SOURCE_FILE), source == 2);
    // These controls sit outside the table because they stay enabled in all four states, which is
    // what lets a user leave any of them.
    for (int always :
         {IDCANCEL, IDC_EMBED_MODE, IDC_DETECT_MODE, IDC_SOURCE_TYPED, IDC_SOURCE_FILE}) {
        EXPECT_TRUE(dlg.GetDlgItem(always)->isEnabled()) << "control " << always;
    }
}

using MainDialogTest = DialogTest;

TEST_F(MainDialogTest, StartsInEmbedModeWithTypedMessage) {
    ExpectState(*dlg, 1, 1);
    EXPECT_EQ(dlg->windowTitle(), QStringLiteral("Lumisign  v2.0演示版"));
    EXPECT_EQ(dlg->focusWidget(), Item(IDCANCEL));
    // The flag is compared with the character '0', not with the number zero.
    EXPECT_EQ(dlg->m_eccFlag, '0');
    EXPECT_EQ(dlg->m_algorithm, 2);
    // The hidden choices exist, hidden and disabled, with their start values checked.
    for (int id : {IDC_ECC_YES, IDC_ECC_NO, IDC_ALGORITHM3, IDC_ALGORITHM1, IDC_ALGORITHM2}) {
        // Fatal on purpose: the next two lines dereference the pointer.
        ASSERT_NE(Item(id), nullptr) << id;
        EXPECT_TRUE(Item(id)->isHidden()) << id;
        EXPECT_FALSE(Item(id)->isEnabled()) << id;
    }
    EXPECT_TRUE(dlg->IsDlgButtonChecked(IDC_ECC_NO));
    // The digit in a radio button's ID is not the member's value: m_algorithm starts at 2 while
    // the checked button is IDC_ALGORITHM1.
    EXPECT_TRUE(dlg->IsDlgButtonChecked(IDC_ALGORITHM1));
    EXPECT_FALSE(dlg->IsDlgButtonChecked(IDC_ALGORITHM2));
    for (int id : {IDC_IMAGE_PATH, IDC_TARGET_PATH, IDC_MESSAGE, IDC_EXTRACTED}) {
        EXPECT_TRUE(TextOf(id).isEmpty()) << id;
    }
    EXPECT_FALSE(dlg->windowIcon().isNull());
}

TEST_F(MainDialogTest, LaysOutTheTemplateInDialogUnitsOfItsFont) {
    const QFont font = dlg->font();
    EXPECT_EQ(font.pointSize(), 9);
    // QFontInfo reports the font actually matched on this machine, which may differ from the
    // family requested, so the check covers the glyphs really in use.
    EXPECT_TRUE(QFontDatabase()
                    .writingSystems(QFontInfo(font).family())
                    .contains(QFontDatabase::SimplifiedChinese))
        << QFontInfo(font).family().toStdString();

    const DialogTemplate& tmpl = MainDialogTemplate();
    // The units come from the dialog's own font, so the expected pixel sizes follow whatever font
    // was matched instead of being fixed numbers.
    const DialogUnits units = MeasureDialogUnits(font);
    EXPECT_EQ(dlg->size(), MapDialogRect(units, 0, 0, tmpl.cx, tmpl.cy).size());
    // Only direct children are taken, which leaves out the widgets that a control such as a text
    // edit creates inside itself. Rows are then matched by index, so the controls must be created
    // in template order.
    const auto children = dlg->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly);
    std::vector<QWidget*> controls;
    for (QWidget* child : children) {
        // A child with ID 0 does not come from a template row and must not shift the row numbers.
        if (ControlId(child) != 0) {
            controls.push_back(child);
        }
    }
    // Must be fatal, since the loop below uses the same index for both lists.
    ASSERT_EQ(controls.size(), tmpl.controls.size());
    std::vector<int> tabOrder;
    for (std::size_t i = 0; i < controls.size(); ++i) {
        const ControlSpec& spec = tmpl.controls[i];
        SCOPED_TRACE(testing::Message() << "row " << i + 1 << ", id " << spec.id);
        EXPECT_EQ(ControlId(controls[i]), spec.id);
        EXPECT_EQ(controls[i]->isHidden(), (spec.style & kHidden) != 0);
        const QRect expected = MapDialogRect(units, spec.x, spec.y, spec.cx, spec.cy);
        // Only the top left corner of a bitmap follows the template. The border adds one pixel on
        // each side: 450 + 2 = 452 and 37 + 2 = 39.
        if (spec.kind == ControlKind::BitmapStatic) {
            // The banner keeps its own size, 450 x 37, inside a one-pixel border.
            EXPECT_EQ(controls[i]->geometry(), QRect(expected.topLeft(), QSize(452, 39)));
        } else {
            EXPECT_EQ(controls[i]->geometry(), expected);
        }
        // Only these kinds show their template text as a caption; for the others the text is not
        // compared.
        if (spec.kind == ControlKind::Static || spec.kind == ControlKind::GroupBox ||
            spec.kind == ControlKind::AutoRadioButton || spec.kind == ControlKind::PushButton) {
            EXPECT_EQ(ControlText(controls[i]), QString::fromUtf8(spec.text));
        }
    }
    // Tab goes through the tab stops in template order; the radio buttons are skipped.
    for (QWidget* w = Item(IDCANCEL);; w = w->nextInFocusChain()) {
        // The test is on the focus policy, not on the enabled state. That is why IDC_DETECT and
        // IDC_EXTRACTED appear in the expected order although both are disabled in the start
        // state.
        if (w->focusPolicy() & Qt::TabFocus) {
            tabOrder.push_back(ControlId(w));
        }
        // The focus chain is a ring and the loop has no condition of its own. Looking ahead after
        // the current widget has been handled includes the last one and stops before the first is
        // counted twice.
        if (w->nextInFocusChain() == Item(IDCANCEL)) {
            break;
        }
    }
    EXPECT_EQ(tabOrder,
              (std::vector<int>{IDCANCEL, IDC_IMAGE_PATH, IDC_TARGET_PATH, IDC_BROWSE_IMAGE,
                                IDC_BROWSE_TARGET, IDC_MESSAGE, IDC_EMBED, IDC_DETECT,
                                IDC_EXTRACTED, IDC_BROWSE_MESSAGE, IDC_KEY_PATH, IDC_BROWSE_KEY}));
}

// The key row works in every state and changes none: the same enabled states
// with and without a key, and no switch clears a chosen key.
TEST_F(MainDialogTest, KeyRowLeavesTheStateTablesAsTheyAre) {
    struct Case {
        std::vector<int> clicks;
        int mode;
        int source;
    } const cases[] = {
        {{}, 1, 1},
        {{IDC_SOURCE_FILE}, 1, 2},
        {{IDC_DETECT_MODE}, 2, 1},
        {{IDC_DETECT_MODE, IDC_SOURCE_FILE}, 2, 2},
        {{IDC_SOURCE_FILE, IDC_DETECT_MODE, IDC_SOURCE_TYPED, IDC_EMBED_MODE}, 1, 1},
    };
    const QString key = QStringLiteral("/keys/密钥.key");
    for (bool withKey : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << (withKey ? "with" : "without") << " a key, mode "
                                            << c.mode << ", source " << c.source);
            // A new dialog for each case keeps a key or a state from the previous one out of this
            // one. The key is then picked before the clicks, so every switch in the case has a
            // chance to disturb it.
            NewDialog();
            pickerRequests.clear();
            if (withKey) {
                // The answer has to be queued before the click, because the picker is asked while
                // the click is being handled.
                pickerAnswers.push_back(key);
                Click(IDC_BROWSE_KEY);
                ASSERT_EQ(pickerRequests.size(), 1u);
                EXPECT_TRUE(pickerRequests[0].open);
                EXPECT_EQ(pickerRequests[0].filter, QStringLiteral("ALL Files(*.*)|*.*||"));
                EXPECT_EQ(pickerRequests[0].title, QStringLiteral("打开密钥文件"));
                EXPECT_EQ(pickerRequests[0].flags, kOfnHideReadOnly);
            }
            for (int id : c.clicks) {
                Click(id);
            }
            ExpectState(*dlg, c.mode, c.source);
            EXPECT_EQ(TextOf(IDC_KEY_PATH), withKey ? key : QString());
            EXPECT_EQ(TextOf(IDC_KEY_LABEL), QStringLiteral("密钥文件"));
            EXPECT_EQ(TextOf(IDC_BROWSE_KEY), kOpen);
            for (int id : {IDC_KEY_PATH, IDC_BROWSE_KEY}) {
                EXPECT_TRUE(Item(id)->isEnabled()) << "control " << id;
            }
        }
    }
    // Cancel in the picker keeps the key that was there.
    pickerAnswers.push_back(std::nullopt);
    Click(IDC_BROWSE_KEY);
    // The dialog is still the one from the last pass of the loops, where withKey is true, so its
    // edit held the key before the cancel.
    EXPECT_EQ(TextOf(IDC_KEY_PATH), key);
    EXPECT_TRUE(boxes.empty());
}

// The end state depends only on the last effective click in each radio pair. For example, detect,
// file, embed goes from (1, 1) through (2, 1) and (2, 2) to (1, 2), and a repeated click on the
// same button changes neither value.
TEST_F(MainDialogTest, StateTablesHoldWhateverTheOrderOfClicks) {
    struct Case {
        std::vector<int> clicks;
        int mode;
        int source;
    } const cases[] = {
        {{IDC_SOURCE_FILE}, 1, 2},
        {{IDC_DETECT_MODE}, 2, 1},
        {{IDC_SOURCE_FILE, IDC_DETECT_MODE}, 2, 2},
        {{IDC_DETECT_MODE, IDC_SOURCE_FILE}, 2, 2},
        {{IDC_DETECT_MODE, IDC_SOURCE_FILE, IDC_EMBED_MODE}, 1, 2},
        {{IDC_SOURCE_FILE, IDC_DETECT_MODE, IDC_SOURCE_TYPED}, 2, 1},
        {{IDC_DETECT_MODE, IDC_EMBED_MODE}, 1, 1},
        {{IDC_DETECT_MODE, IDC_DETECT_MODE, IDC_SOURCE_TYPED}, 2, 1},
        {{IDC_SOURCE_FILE, IDC_SOURCE_TYPED, IDC_DETECT_MODE, IDC_SOURCE_FILE, IDC_EMBED_MODE,
          IDC_DETECT_MODE},
         2,
         2},
        // Disabled buttons take no clicks.
        {{IDC_DETECT_MODE, IDC_EMBED, IDC_BROWSE_IMAGE}, 2, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "case ending in mode " << c.mode << ", source "
                                        << c.source << " after " << c.clicks.size() << " clicks");
        NewDialog();
        for (int id : c.clicks) {
            Click(id);
        }
        ExpectState(*dlg, c.mode, c.source);
    }
    // Covers the clicks on disabled buttons too: had IDC_EMBED or IDC_BROWSE_IMAGE reacted in
    // detect mode, a box or a picker request could have been recorded.
    EXPECT_TRUE(boxes.empty());
    EXPECT_TRUE(pickerRequests.empty());
}

TEST_F(MainDialogTest, PushReplacesTextTypedAndNotPulled) {
    // Type changes the edit alone. The members stay empty until something pulls, and the rest of
    // the test depends on that difference.
    Type(IDC_IMAGE_PATH, QStringLiteral("typed-in.bmp"));
    Type(IDC_TARGET_PATH, QStringLiteral("typed-out.bmp"));
    Type(IDC_MESSAGE, QStringLiteral("消息"));
    ASSERT_EQ(TextOf(IDC_MESSAGE), QStringLiteral("消息"));

    // A picker that is cancelled pushes nothing.
    pickerAnswers.push_back(std::nullopt);
    Click(IDC_BROWSE_TARGET);
    EXPECT_EQ(TextOf(IDC_IMAGE_PATH), QStringLiteral("typed-in.bmp"));

    // A confirmed picker sets its member and pushes every member: the typed texts go.
    pickerAnswers.push_back(QStringLiteral("/pictures/out.bmp"));
    Click(IDC_BROWSE_TARGET);
    EXPECT_EQ(dlg->m_targetPath, QStringLiteral("/pictures/out.bmp"));
    EXPECT_EQ(TextOf(IDC_TARGET_PATH), QStringLiteral("/pictures/out.bmp"));
    // m_imagePath was never pulled and is still empty, so the push writes that empty value over
    // the typed name.
    EXPECT_EQ(TextOf(IDC_IMAGE_PATH), QString());
    EXPECT_EQ(TextOf(IDC_MESSAGE), QString());

    // A source switch empties the message member and its edit; a mode switch keeps the member.
    dlg->m_message = QStringLiteral("kept");
    dlg->m_extracted = QStringLiteral("extracted");
    // The mode switch empties m_extracted and then pushes, which is how "kept", set only in the
    // member, reaches its edit.
    Click(IDC_DETECT_MODE);
    EXPECT_EQ(dlg->m_message, QStringLiteral("kept"));
    EXPECT_EQ(TextOf(IDC_MESSAGE), QStringLiteral("kept"));
    EXPECT_EQ(dlg->m_extracted, QString());
    EXPECT_EQ(TextOf(IDC_EXTRACTED), QString());
    dlg->m_extracted = QStringLiteral("extracted");
    Click(IDC_SOURCE_TYPED);  // already selected: runs again
    EXPECT_EQ(dlg->m_message, QString());
    EXPECT_EQ(TextOf(IDC_MESSAGE), QString());
    // The text was set only in the member, so seeing it in the edit shows that a source switch
    // pushes this member as well and does not clear it.
    EXPECT_EQ(TextOf(IDC_EXTRACTED), QStringLiteral("extracted"));
    EXPECT_EQ(TextOf(IDC_TARGET_PATH), QStringLiteral("/pictures/out.bmp"));
}

// Regression: a switch pushed the stale path members over paths typed and never pulled.
TEST_F(MainDialogTest, SwitchesKeepTypedPathsAndClearTheirOwnTexts) {
    struct Case {
        std::vector<int> before;  // clicks that reach the state the switch starts from
        int click;
        bool clearsMessage;
        bool clearsExtracted;
    } const cases[] = {
        {{}, IDC_SOURCE_TYPED, true, false},
        {{}, IDC_SOURCE_FILE, true, false},
        {{}, IDC_DETECT_MODE, false, true},
        {{IDC_DETECT_MODE}, IDC_EMBED_MODE, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "switch " << c.click);
        NewDialog();
        for (int id : c.before) {
            Click(id);
        }
        // Typed after the preparing clicks, so that only the switch under test can pull these
        // paths into the members.
        Type(IDC_IMAGE_PATH, QStringLiteral("typed-in.bmp"));
        Type(IDC_TARGET_PATH, QStringLiteral("typed-out.bmp"));
        // Both members are set without a push, so their edits are still empty when the switch
        // runs. A switch that pulled these two along with the paths would lose the values.
        dlg->m_message = QStringLiteral("message");
        dlg->m_extracted = QStringLiteral("extracted");
        Click(c.click);
        EXPECT_EQ(TextOf(IDC_IMAGE_PATH), QStringLiteral("typed-in.bmp"));
        EXPECT_EQ(TextOf(IDC_TARGET_PATH), QStringLiteral("typed-out.bmp"));
        // The member holding the typed path shows how it survives: the switch pulls the paths
        // before it pushes.
        EXPECT_EQ(dlg->m_imagePath, QStringLiteral("typed-in.bmp"));
        EXPECT_EQ(dlg->m_targetPath, QStringLiteral("typed-out.bmp"));
        EXPECT_EQ(TextOf(IDC_MESSAGE), c.clearsMessage ? QString() : QStringLiteral("message"));
        EXPECT_EQ(dlg->m_extracted, c.clearsExtracted ? QString() : QStringLiteral("extracted"));
    }
}

TEST_F(MainDialogTest, PickersAskWithTheirFiltersAndTitles) {
    const QString bmp = QStringLiteral("BMP Files(*.bmp)|*.bmp||");
    const QString image = QStringLiteral("选择图片");
    struct Case {
        int button;
        int algorithm;
        QString filter;
        QString title;
        // A pointer to member lets one loop check a different path field for each button.
        QString CLumisignDlg::*member;
        int edit;
    } const cases[] = {
        {IDC_BROWSE_IMAGE, 2, bmp, image, &CLumisignDlg::m_imagePath, IDC_IMAGE_PATH},
        {IDC_BROWSE_TARGET, 2, bmp, image, &CLumisignDlg::m_targetPath, IDC_TARGET_PATH},
        {IDC_BROWSE_IMAGE, 3, QStringLiteral("BMP Files(*.bmp)|*.bmp|JPEG Files(*.jpg)|*.jpg||"),
         image, &CLumisignDlg::m_imagePath, IDC_IMAGE_PATH},
        {IDC_BROWSE_MESSAGE, 2, QStringLiteral("TEXT Files(*.txt)|*.txt|ALL Files(*.*)|*.*||"),
         QStringLiteral("打开水印信息文件"), &CLumisignDlg::m_message, IDC_MESSAGE},
    };
    Click(IDC_SOURCE_FILE);  // enables the message-file picker
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "button " << c.button << ", algorithm " << c.algorithm);
        // Set before the click because the image filter depends on it: 2 offers BMP only, while 3
        // adds JPEG.
        dlg->m_algorithm = c.algorithm;
        pickerRequests.clear();
        // The button's ID in the path gives each button its own answer, so a picker that stored it
        // in another button's member would be noticed.
        const QString chosen = QStringLiteral("/chosen/%1").arg(c.button);
        pickerAnswers.push_back(chosen);
        Click(c.button);
        ASSERT_EQ(pickerRequests.size(), 1u);
        // Holds for the target button as well, which asks for an open picker although its caption
        // in embed mode is kSave.
        EXPECT_TRUE(pickerRequests[0].open);
        EXPECT_EQ(pickerRequests[0].filter, c.filter);
        EXPECT_EQ(pickerRequests[0].title, c.title);
        EXPECT_EQ(pickerRequests[0].flags, kOfnHideReadOnly);
        EXPECT_EQ((*dlg).*c.member, chosen);
        EXPECT_EQ(TextOf(c.edit), chosen);
    }
}

// Only the endings with IDOK pull the edits into the members; the endings with IDCANCEL leave
// m_imagePath empty although a name was typed.
TEST_F(MainDialogTest, EndsWithOkOnEnterAndCancelOtherwise) {
    enum class Action { ExitButton, Escape, CloseBox, EnterInEdit, EnterInMessage, EnterOnExit };
    struct Case {
        Action action;
        int result;
        bool pulled;
    } const cases[] = {
        {Action::ExitButton, IDCANCEL, false}, {Action::Escape, IDCANCEL, false},
        {Action::CloseBox, IDCANCEL, false},   {Action::EnterInEdit, IDOK, true},
        {Action::EnterInMessage, IDOK, true},  {Action::EnterOnExit, IDCANCEL, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.action));
        NewDialog();
        // A new QDialog already has result 0, so -1 makes sure that the value read later was set
        // by the action itself.
        dlg->setResult(-1);
        Type(IDC_IMAGE_PATH, QStringLiteral("in.bmp"));
        switch (c.action) {
            case Action::ExitButton:
                Click(IDCANCEL);
                break;
            case Action::Escape:
                // The key goes to an edit, not to the dialog, so this also checks that the edit
                // lets Escape through.
                QTest::keyClick(Item(IDC_TARGET_PATH), Qt::Key_Escape);
                break;
            case Action::CloseBox:
                dlg->close();
                break;
            case Action::EnterInEdit:
                Item(IDC_IMAGE_PATH)->setFocus();
                QTest::keyClick(Item(IDC_IMAGE_PATH), Qt::Key_Return);
                break;
            case Action::EnterInMessage:
                Item(IDC_MESSAGE)->setFocus();
                // Keypad Enter is a different key code from Return. It is sent to the message
                // edit, where it must end the dialog rather than start a new line.
                QTest::keyClick(Item(IDC_MESSAGE), Qt::Key_Enter, Qt::KeypadModifier);
                break;
            case Action::EnterOnExit:
                Item(IDCANCEL)->setFocus();
                // With the focus on the exit button, Return presses that button, so the result is
                // IDCANCEL and not the IDOK that an edit gives.
                QTest::keyClick(Item(IDCANCEL), Qt::Key_Return);
                break;
        }
        EXPECT_FALSE(dlg->isVisible());
        EXPECT_EQ(dlg->result(), c.result);
        EXPECT_EQ(dlg->m_imagePath, c.pulled ? QStringLiteral("in.bmp") : QString());
    }
}

// The counterpart of plain Enter, which closes the dialog from this edit: with Ctrl held, the key
// stays in the edit and inserts a line break.
TEST_F(MainDialogTest, CtrlEnterBreaksTheMessageLine) {
    Type(IDC_MESSAGE, QStringLiteral("a"));
    QTest::keyClick(Item(IDC_MESSAGE), Qt::Key_Return, Qt::ControlModifier);
    Type(IDC_MESSAGE, QStringLiteral("b"));
    EXPECT_TRUE(dlg->isVisible());
    EXPECT_EQ(TextOf(IDC_MESSAGE), QStringLiteral("a\nb"));
}

TEST_F(MainDialogTest, AboutBoxOpensFromTheContextMenu) {
    QStringList menuItems;
    bool separatorFirst = false;
    QString aboutCaption;
    QWidget* aboutOwner = nullptr;
    QStringList aboutTexts;
    QSize iconSize;
    bool okIsDefault = false;
    int polls = 0;

    QTimer aboutWatch;
    aboutWatch.setInterval(10);
    // Polls from inside the nested event loops, since this function is blocked in sendEvent while
    // the menu and the About box are open. Results go into locals captured by reference and are
    // checked after everything has closed.
    QObject::connect(&aboutWatch, &QTimer::timeout, [&] {
        // The main dialog is itself modal and is returned here until the About box appears, so the
        // cast, not a plain null check, tells them apart.
        auto* about = qobject_cast<CAboutDlg*>(QApplication::activeModalWidget());
        if (about == nullptr) {
            // Gives up on the 501st miss, after about 5 seconds at 10 ms a poll.
            if (++polls > 500) {
                aboutWatch.stop();  // never shown; the checks below fail
            }
            return;
        }
        // Stopped before the key press below, so that no further tick can handle the same box
        // again.
        aboutWatch.stop();
        aboutCaption = about->windowTitle();
        aboutOwner = about->parentWidget();
        for (QLabel* label : about->findChildren<QLabel*>()) {
            // A label holding text returns a null pixmap, which separates the icon from the text
            // labels.
            const QPixmap pixmap = label->pixmap(Qt::ReturnByValue);
            if (!pixmap.isNull()) {
                iconSize = pixmap.size();
            } else {
                aboutTexts << label->text();
            }
        }
        auto* ok = qobject_cast<QPushButton*>(about->GetDlgItem(IDOK));
        okIsDefault = ok != nullptr && ok->isDefault() && ok->text() == QStringLiteral("确定");
        QTest::keyClick(about, Qt::Key_Return);  // the default button: OK
    });

    // Has to be queued before the event is sent: the timer fires once the menu's own event loop
    // runs, when the code after sendEvent cannot yet be reached.
    QTimer::singleShot(0, [&] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        // Without a menu the captured values keep their empty start values, and the checks at the
        // end report it.
        if (menu == nullptr) {
            return;
        }
        QAction* about = nullptr;
        const auto actions = menu->actions();
        separatorFirst = !actions.isEmpty() && actions.first()->isSeparator();
        for (QAction* action : actions) {
            if (!action->isSeparator()) {
                menuItems << action->text();
                // Keeps the last entry that is not a separator; the later comparison with a
                // one-item list makes sure there is only one.
                about = action;
            }
        }
        if (about == nullptr) {
            // The menu must be closed here too, or its event loop would keep sendEvent from
            // returning.
            menu->close();
            return;
        }
        // Started before the entry is triggered, because the modal box may open within the key
        // press and hold up anything placed after it.
        aboutWatch.start();
        menu->setActiveAction(about);
        QTest::keyClick(menu, Qt::Key_Return);
    });
    const QPoint at(20, 20);
    // The event needs the same point twice, in the dialog's coordinates and in screen coordinates.
    QContextMenuEvent event(QContextMenuEvent::Mouse, at, dlg->mapToGlobal(at));
    QApplication::sendEvent(dlg.get(), &event);

    EXPECT_EQ(menuItems, QStringList{QStringLiteral("关于 Lumisign(&A)...")});
    EXPECT_TRUE(separatorFirst);
    EXPECT_EQ(aboutCaption, QStringLiteral("Lumisign  v2.0演示版"));
    EXPECT_EQ(aboutOwner, dlg.get());
    EXPECT_EQ(iconSize, QSize(32, 32));
    EXPECT_EQ(aboutTexts.size(), 3);
    for (const QString& text : aboutTexts) {
        EXPECT_TRUE(text.contains(QStringLiteral("Lumisign")) ||
                    text.contains(QStringLiteral("水印")))
            << text.toStdString();
    }
    EXPECT_TRUE(okIsDefault);
    // The main dialog goes on as it was.
    EXPECT_TRUE(dlg->isVisible());
    ExpectState(*dlg, 1, 1);
    // The main dialog is the active modal widget again only when no other modal window is left
    // above it.
    EXPECT_EQ(QApplication::activeModalWidget(), dlg.get()) << "the About box is gone";
}

}  // namespace
}  // namespace lumisign::test
