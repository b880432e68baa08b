/*
 * Runs the main dialog: its start state, its mode and source switches, its file pickers and its
 * message boxes. BindMessageMap ties control notifications to the handlers. Texts travel through
 * DoDataExchange, where UpdateData(false) writes the bound members to their controls and
 * UpdateData(true) reads them back. A push overwrites what the user has typed, so the switches
 * call PullPaths before they change anything. m_mode (1 embed, 2 detect) and m_source (1 typed, 2
 * file) together decide which controls are enabled.
 */
#include "app/lumisign_dlg.h"

#include <QPaintEvent>
#include <QPainter>

#include "app/about_dlg.h"
#include "app/control_text.h"
#include "app/file_picker.h"
#include "app/message_box.h"
#include "app/resource_ids.h"
#include "app/resources.h"

using namespace lumisign::app;

namespace {

const char kImageFilterBmp[] = "BMP Files(*.bmp)|*.bmp||";
const char kImageFilterBmpJpeg[] = "BMP Files(*.bmp)|*.bmp|JPEG Files(*.jpg)|*.jpg||";
const char kMessageFileFilter[] = "TEXT Files(*.txt)|*.txt|ALL Files(*.*)|*.*||";
const char kImagePickerTitle[] = "选择图片";
const char kMessagePickerTitle[] = "打开水印信息文件";
const char kKeyFileFilter[] = "ALL Files(*.*)|*.*||";
const char kKeyPickerTitle[] = "打开密钥文件";

// The target row, its button, the message-file button and the file option each have one text per
// mode; the mode handlers swap them through bound members.
const char kEmbedTargetLabel[] = "请选择需要保存的输出图片";
const char kDetectTargetLabel[] = "请选择需要检测的图片";
const char kOpen[] = "打开";
const char kSave[] = "保存";
const char kEmbedSourceLabel[] = "从文件读取";
const char kDetectSourceLabel[] = "保存文件";

// The system icon size, at which a minimised dialog draws its icon.
constexpr int kIconSize = 32;

// One row of the message map: the notification, the control it comes from and the member function
// that answers it.
struct MessageMapEntry {
    Notification code;
    int id;
    void (CLumisignDlg::*handler)();
};

QString Text(const char* utf8) {
    return QString::fromUtf8(utf8);
}

}  // namespace

// The zeros are placeholders that match no choice in the dialog; OnInitDialog sets the real start
// values.
CLumisignDlg::CLumisignDlg(QWidget* parent)
    : TemplateDialog(IDD_LUMISIGN_DIALOG, parent),
      m_eccFlag(0),
      m_algorithm(0),
      m_source(0),
      m_mode(0),
      m_hIcon(LoadIconResource(IDR_MAINFRAME)) {}

CLumisignDlg::~CLumisignDlg() = default;

const QString& CLumisignDlg::MessageCaption() {
    static const QString caption = QStringLiteral("Lumisign v2.0");
    return caption;
}

void CLumisignDlg::BindMessageMap() {
    static const MessageMapEntry kMessageMap[] = {
        {Notification::Clicked, IDC_BROWSE_IMAGE, &CLumisignDlg::OnBrowseImage},
        {Notification::Clicked, IDC_BROWSE_TARGET, &CLumisignDlg::OnBrowseTarget},
        {Notification::Clicked, IDC_DETECT, &CLumisignDlg::OnDetect},
        {Notification::Clicked, IDC_EMBED, &CLumisignDlg::OnEmbed},
        {Notification::Clicked, IDC_EMBED_MODE, &CLumisignDlg::OnEmbedMode},
        {Notification::Clicked, IDC_DETECT_MODE, &CLumisignDlg::OnDetectMode},
        {Notification::Clicked, IDC_ECC_YES, &CLumisignDlg::OnEccYes},
        {Notification::Clicked, IDC_ECC_NO, &CLumisignDlg::OnEccNo},
        {Notification::Changed, IDC_IMAGE_PATH, &CLumisignDlg::OnChangeImagePath},
        {Notification::Changed, IDC_MESSAGE, &CLumisignDlg::OnChangeMessage},
        {Notification::Clicked, IDC_ALGORITHM3, &CLumisignDlg::OnAlgorithm3},
        {Notification::Clicked, IDC_ALGORITHM1, &CLumisignDlg::OnAlgorithm1},
        {Notification::Clicked, IDC_ALGORITHM2, &CLumisignDlg::OnAlgorithm2},
        {Notification::Changed, IDC_EXTRACTED, &CLumisignDlg::OnChangeExtracted},
        {Notification::Clicked, IDC_SOURCE_TYPED, &CLumisignDlg::OnSourceTyped},
        {Notification::Clicked, IDC_SOURCE_FILE, &CLumisignDlg::OnSourceFile},
        {Notification::Clicked, IDC_BROWSE_MESSAGE, &CLumisignDlg::OnBrowseMessageFile},
        {Notification::Clicked, IDC_BROWSE_KEY, &CLumisignDlg::OnBrowseKeyFile},
    };
    // The lambda copies the member pointer and captures this, so the registered callback does not
    // depend on the loop variable.
    for (const MessageMapEntry& entry : kMessageMap) {
        OnNotification(entry.code, entry.id,
                       [this, handler = entry.handler] { (this->*handler)(); });
    }
}

// The order of these lines is not critical, but the set is: a member listed here is written to its
// control on each push. The key path is left out, and so are the radio buttons, whose state lives
// in m_mode, m_source, m_algorithm and m_eccFlag.
void CLumisignDlg::DoDataExchange(DataExchange& dx) {
    TemplateDialog::DoDataExchange(dx);
    DDX_Text(dx, IDC_IMAGE_PATH, m_imagePath);
    DDX_Text(dx, IDC_TARGET_PATH, m_targetPath);
    DDX_Text(dx, IDC_MESSAGE, m_message);
    DDX_Text(dx, IDC_EXTRACTED, m_extracted);
    DDX_Text(dx, IDC_TARGET_LABEL, m_targetLabel);
    DDX_Text(dx, IDC_BROWSE_TARGET, m_targetButton);
    DDX_Text(dx, IDC_BROWSE_MESSAGE, m_fileButton);
    DDX_Text(dx, IDC_SOURCE_FILE, m_sourceLabel);
}

// The members and the checked radio buttons are set separately and have to agree, because checking
// a button here is not what gives m_mode, m_source or m_algorithm its value.
bool CLumisignDlg::OnInitDialog() {
    TemplateDialog::OnInitDialog();

    CheckRadioButton(IDC_EMBED_MODE, IDC_DETECT_MODE, IDC_EMBED_MODE);
    CheckRadioButton(IDC_ECC_YES, IDC_ECC_NO, IDC_ECC_NO);
    // The flag holds a character, '0' or '1', not a number.
    m_eccFlag = '0';
    m_algorithm = 2;
    m_source = 1;
    m_mode = 1;
    m_targetLabel = Text(kEmbedTargetLabel);
    UpdateData(false);
    m_sourceLabel = Text(kEmbedSourceLabel);
    UpdateData(false);
    m_targetButton = Text(kSave);
    UpdateData(false);
    m_fileButton = Text(kOpen);
    UpdateData(false);
    // IDC_ALGORITHM1 goes with the value 2 set above, as in OnAlgorithm1.
    CheckRadioButton(IDC_ALGORITHM3, IDC_ALGORITHM1, IDC_ALGORITHM1);
    CheckRadioButton(IDC_SOURCE_TYPED, IDC_SOURCE_FILE, IDC_SOURCE_TYPED);

    // This is the enabled state of embed mode with a typed message. GetDlgItem's result is used
    // unchecked, so these ids must stay in the main template.
    GetDlgItem(IDC_DETECT)->setEnabled(false);
    GetDlgItem(IDC_EMBED)->setEnabled(true);
    GetDlgItem(IDC_IMAGE_PATH)->setEnabled(true);
    GetDlgItem(IDC_TARGET_PATH)->setEnabled(true);
    GetDlgItem(IDC_MESSAGE)->setEnabled(true);
    GetDlgItem(IDC_EXTRACTED)->setEnabled(false);
    GetDlgItem(IDC_BROWSE_MESSAGE)->setEnabled(false);

    // The About entry is added only when there is a system menu and its text loads, so the menu
    // never gets a separator with nothing after it from here.
    if (SystemMenu* menu = GetSystemMenu()) {
        const QString about = LoadStringResource(IDS_ABOUTBOX);
        if (!about.isEmpty()) {
            menu->AppendMenu(kMfSeparator);
            menu->AppendMenu(kMfString, IDM_ABOUTBOX, about);
        }
    }

    setWindowIcon(m_hIcon);
    return true;
}

void CLumisignDlg::OnCancel() {
    TemplateDialog::OnCancel();
}

void CLumisignDlg::OnSysCommand(unsigned id, long lParam) {
    // The mask clears the low four bits, so 0x0013 would compare as 0x0010. IDM_ABOUTBOX can match
    // only while its own low four bits are zero.
    if ((id & 0xFFF0) == IDM_ABOUTBOX) {
        CAboutDlg about;
        about.DoModal();
    } else {
        TemplateDialog::OnSysCommand(id, lParam);
    }
}

void CLumisignDlg::paintEvent(QPaintEvent* event) {
    OnPaint(event);
}

// A normal window is painted by the base class; only a minimised one gets the icon drawn by hand.
void CLumisignDlg::OnPaint(QPaintEvent* event) {
    if (!isMinimized()) {
        TemplateDialog::paintEvent(event);
        return;
    }
    QPainter painter(this);
    // Centres the icon, with the 1 rounding an odd remainder up: a width of 161 leaves 129, and
    // 130 / 2 puts x at 65.
    const int x = (width() - kIconSize + 1) / 2;
    const int y = (height() - kIconSize + 1) / 2;
    m_hIcon.paint(&painter, x, y, kIconSize, kIconSize);
}

// Runs PullPaths first because the pushes below rewrite both path edits from their members.
void CLumisignDlg::OnEmbedMode() {
    PullPaths();
    m_mode = 1;
    GetDlgItem(IDC_DETECT)->setEnabled(false);
    GetDlgItem(IDC_EMBED)->setEnabled(true);
    GetDlgItem(IDC_IMAGE_PATH)->setEnabled(true);
    GetDlgItem(IDC_TARGET_PATH)->setEnabled(true);
    GetDlgItem(IDC_MESSAGE)->setEnabled(true);
    // The message file can be browsed for only when the source is a file; a typed message needs no
    // picker.
    GetDlgItem(IDC_BROWSE_MESSAGE)->setEnabled(m_source != 1);
    GetDlgItem(IDC_EXTRACTED)->setEnabled(false);
    GetDlgItem(IDC_BROWSE_IMAGE)->setEnabled(true);
    // Drops the text of an earlier detection, so that the push empties the edit.
    m_extracted.clear();
    UpdateData(false);
    m_targetLabel = Text(kEmbedTargetLabel);
    UpdateData(false);
    m_targetButton = Text(kSave);
    UpdateData(false);
    m_fileButton = Text(kOpen);
    UpdateData(false);
    m_sourceLabel = Text(kEmbedSourceLabel);
    UpdateData(false);
}

// In this mode the target row names the image to examine, which is where OnDetect reads it, so the
// input image row is switched off.
void CLumisignDlg::OnDetectMode() {
    PullPaths();
    m_mode = 2;
    GetDlgItem(IDC_EMBED)->setEnabled(false);
    GetDlgItem(IDC_IMAGE_PATH)->setEnabled(false);
    // With a file as destination the message edit holds the path to write to and the
    // extracted-text edit is off; otherwise the extracted text is shown in the dialog and the
    // message edit is off.
    if (m_source == 2) {
        GetDlgItem(IDC_MESSAGE)->setEnabled(true);
        GetDlgItem(IDC_BROWSE_MESSAGE)->setEnabled(true);
        GetDlgItem(IDC_EXTRACTED)->setEnabled(false);
    } else {
        GetDlgItem(IDC_MESSAGE)->setEnabled(false);
        GetDlgItem(IDC_BROWSE_MESSAGE)->setEnabled(false);
        GetDlgItem(IDC_EXTRACTED)->setEnabled(true);
    }
    GetDlgItem(IDC_DETECT)->setEnabled(true);
    GetDlgItem(IDC_BROWSE_IMAGE)->setEnabled(false);
    m_extracted.clear();
    UpdateData(false);
    m_targetLabel = Text(kDetectTargetLabel);
    UpdateData(false);
    m_targetButton = Text(kOpen);
    UpdateData(false);
    m_fileButton = Text(kSave);
    UpdateData(false);
    m_sourceLabel = Text(kDetectSourceLabel);
    UpdateData(false);
}

void CLumisignDlg::OnSourceTyped() {
    PullPaths();
    m_source = 1;
    // The message edit holds either the message itself or a file path, depending on m_source, so
    // it is emptied when the meaning changes.
    m_message.clear();
    UpdateData(false);
    GetDlgItem(IDC_BROWSE_MESSAGE)->setEnabled(false);
    if (m_mode == 1) {
        GetDlgItem(IDC_MESSAGE)->setEnabled(true);
    } else {
        // Detection shows its text in the extracted edit, so there is nothing to type here.
        GetDlgItem(IDC_MESSAGE)->setEnabled(false);
        GetDlgItem(IDC_EXTRACTED)->setEnabled(true);
    }
}

void CLumisignDlg::OnSourceFile() {
    PullPaths();
    m_source = 2;
    m_message.clear();
    UpdateData(false);
    GetDlgItem(IDC_BROWSE_MESSAGE)->setEnabled(true);
    GetDlgItem(IDC_MESSAGE)->setEnabled(true);
    // In embed mode the extracted edit is already disabled, so only detect mode has to turn it
    // off.
    if (m_mode != 1) {
        GetDlgItem(IDC_EXTRACTED)->setEnabled(false);
    }
}

void CLumisignDlg::OnEccYes() {
    m_eccFlag = '1';
}

void CLumisignDlg::OnEccNo() {
    m_eccFlag = '0';
}

// The stored values do not follow the control names: IDC_ALGORITHM3 stores 1, IDC_ALGORITHM1
// stores 2 and IDC_ALGORITHM2 stores 3. BrowseImage tests for 2.
void CLumisignDlg::OnAlgorithm3() {
    m_algorithm = 1;
}

void CLumisignDlg::OnAlgorithm1() {
    m_algorithm = 2;
}

void CLumisignDlg::OnAlgorithm2() {
    m_algorithm = 3;
}

// Typing changes no member: the commands read the edits themselves.
void CLumisignDlg::OnChangeImagePath() {}

// Empty, but the message map names it, so it cannot be removed alone.
void CLumisignDlg::OnChangeMessage() {}

void CLumisignDlg::OnChangeExtracted() {}

void CLumisignDlg::OnBrowseImage() {
    BrowseImage(&m_imagePath);
}

void CLumisignDlg::OnBrowseTarget() {
    BrowseImage(&m_targetPath);
}

// Serves both image rows; target points at the member to fill. Both pickers are constructed but
// only one is run: with m_algorithm at 2, the start value, just BMP files are offered, otherwise
// JPEG files too. A cancelled picker leaves the member and the edits as they were.
void CLumisignDlg::BrowseImage(QString* target) {
    FilePicker bmpPicker(true, Text(kImageFilterBmp), kOfnHideReadOnly);
    FilePicker bmpJpegPicker(true, Text(kImageFilterBmpJpeg), kOfnHideReadOnly);
    FilePicker& picker = m_algorithm == 2 ? bmpPicker : bmpJpegPicker;
    picker.SetTitle(Text(kImagePickerTitle));
    if (picker.DoModal() == IDOK) {
        *target = picker.GetPathName();
        UpdateData(false);
    }
}

void CLumisignDlg::OnBrowseMessageFile() {
    FilePicker picker(true, Text(kMessageFileFilter), kOfnHideReadOnly);
    picker.SetTitle(Text(kMessagePickerTitle));
    if (picker.DoModal() == IDOK) {
        // The path goes into the same member as a typed message; OnEmbed and OnDetect tell the two
        // apart by m_source.
        m_message = picker.GetPathName();
        UpdateData(false);
    }
}

// The key path is no member: the switches never push it, so a chosen key stays.
void CLumisignDlg::OnBrowseKeyFile() {
    FilePicker picker(true, Text(kKeyFileFilter), kOfnHideReadOnly);
    picker.SetTitle(Text(kKeyPickerTitle));
    if (picker.DoModal() == IDOK) {
        // Writes to the control directly, so no push happens and the other edits keep what was
        // typed in them.
        SetControlText(GetDlgItem(IDC_KEY_PATH), picker.GetPathName());
    }
}

// The switches push every member; paths typed but never pulled would be lost.
void CLumisignDlg::PullPaths() {
    // Has to run before the first UpdateData(false) of a handler; afterwards the edits already
    // show the old members.
    m_imagePath = GetDlgItemText(IDC_IMAGE_PATH);
    m_targetPath = GetDlgItemText(IDC_TARGET_PATH);
}

void CLumisignDlg::Warn(const QString& text) {
    MessageBox(text, MessageCaption(), kMbIconExclamation);
}

void CLumisignDlg::Inform(const QString& text) {
    MessageBox(text, MessageCaption(), kMbOk);
}

// Success gets the plain box and failure the one with the exclamation icon; the text is UTF-8.
void CLumisignDlg::ShowOutcome(bool ok, const char* text) {
    if (ok) {
        Inform(QString::fromUtf8(text));
    } else {
        Warn(QString::fromUtf8(text));
    }
}
