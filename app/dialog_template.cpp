/*
 * Holds the two dialog layouts as tables and finds one by its id. Each table is a function-local
 * static, built on the first call and then returned by reference, so a pointer from
 * FindDialogTemplate stays valid while the program runs. BuildDialog walks a table from top to
 * bottom, so the place of a row matters as well as its numbers: it decides the tab order and the
 * radio group.
 */
#include "app/dialog_template.h"

#include "app/resource_ids.h"
#include "app/version.h"

namespace lumisign::app {

namespace {

// The texts are decoded with QString::fromUtf8, so these literals must stay UTF-8.
constexpr char kCaption[] = "Lumisign  v2.0演示版";
constexpr char kFontFace[] = "宋体";
constexpr int kFontPoints = 9;

using K = ControlKind;

}  // namespace

// A row gives id, kind, text, resource, x, y, cx, cy and style. The icon row therefore sits at 11,
// 17, and its 20 by 20 size counts only if the icon yields no pixmap.
const DialogTemplate& AboutBoxTemplate() {
    static const DialogTemplate kTemplate{
        IDD_ABOUTBOX,
        kCaption,
        kFontFace,
        kFontPoints,
        0,
        0,
        235,
        73,
        {
            {IDC_STATIC, K::IconStatic, "", IDI_ABOUT_ICON, 11, 17, 20, 20, 0},
            {IDC_STATIC, K::Static, "Lumisign 图像水印工具", 0, 40, 14, 119, 8, kNoPrefix | kGroup},
            {IDOK, K::DefPushButton, "确定", 0, 171, 13, 50, 14, kGroup | kTabStop},
            {IDC_STATIC, K::Static, "BMP 图像的脆弱水印、篡改定位与隐藏信息", 0, 39, 30, 171, 11,
             kNoWordWrap | kGroup},
            {IDC_STATIC, K::Static, kLegalCopyright, 0, 38, 43, 175, 13, kNoWordWrap | kGroup},
        },
    };
    return kTemplate;
}

// A radio button joins the group opened by the nearest kGroup row at or above it. The mode,
// IDC_ECC_YES/IDC_ECC_NO and source pairs carry the flag on their first button; the three
// algorithm buttons carry none and fall in the group opened by the label before them. Moving a
// radio row, or putting a kGroup row inside a set, changes which buttons exclude each other.
const DialogTemplate& MainDialogTemplate() {
    static const DialogTemplate kTemplate{
        IDD_LUMISIGN_DIALOG,
        kCaption,
        kFontFace,
        kFontPoints,
        0,
        0,
        332,
        336,
        {
            {IDCANCEL, K::PushButton, "退出", 0, 223, 235, 51, 25, kTabStop},
            {IDC_STATIC, K::GroupBox, "模式选择", 0, 39, 10, 240, 37, kCenterTitle},
            {IDC_EMBED_MODE, K::AutoRadioButton, "嵌入水印", 0, 75, 29, 53, 9, kGroup},
            {IDC_DETECT_MODE, K::AutoRadioButton, "检测水印", 0, 207, 29, 45, 9, 0},
            {IDC_STATIC, K::Static, "输入原始图象", 0, 22, 71, 56, 14, kGroup},
            {IDC_IMAGE_PATH, K::Edit, "", 0, 86, 68, 103, 16, kBorder | kTabStop | kAutoHScroll},
            {IDC_TARGET_LABEL, K::Static, "请选择需要保存的输出图片", 0, 19, 100, 54, 18, kGroup},
            {IDC_TARGET_PATH, K::Edit, "", 0, 86, 100, 102, 16, kBorder | kTabStop | kAutoHScroll},
            {IDC_BROWSE_IMAGE, K::PushButton, "打开", 0, 202, 67, 24, 15, kTabStop},
            {IDC_BROWSE_TARGET, K::PushButton, "保存", 0, 203, 99, 24, 15, kTabStop},
            {IDC_MESSAGE, K::MultiLineEdit, "", 0, 86, 164, 103, 17,
             kAutoHScroll | kBorder | kTabStop | kStaticEdge},
            {IDC_EMBED, K::PushButton, "嵌入水印", 0, 39, 237, 47, 24, kTabStop},
            {IDC_DETECT, K::PushButton, "检测水印", 0, 130, 235, 52, 25, kTabStop},
            {IDC_STATIC, K::Static, "提取的水印信息", 0, 19, 207, 57, 12, kGroup},
            {IDC_EXTRACTED, K::Edit, "", 0, 87, 204, 101, 17, kBorder | kTabStop | kAutoHScroll},
            {IDC_ECC_YES, K::AutoRadioButton, "是", 0, 254, 175, 26, 11,
             kHidden | kDisabled | kGroup},
            {IDC_ECC_NO, K::AutoRadioButton, "否", 0, 284, 174, 26, 13, kHidden | kDisabled},
            {IDC_STATIC, K::Static, "是否进行纠错编码", 0, 248, 145, 64, 12,
             kHidden | kDisabled | kGroup},
            {IDC_STATIC, K::GroupBox, "", 0, 246, 161, 69, 35, kHidden | kDisabled},
            {IDC_STATIC, K::GroupBox, "水印算法选择", 0, 245, 63, 67, 56,
             kCenterTitle | kHidden | kDisabled},
            {IDC_ALGORITHM3, K::AutoRadioButton, "算法3", 0, 262, 102, 35, 10, kHidden | kDisabled},
            {IDC_ALGORITHM1, K::AutoRadioButton, "算法1", 0, 262, 73, 35, 10, kHidden | kDisabled},
            {IDC_ALGORITHM2, K::AutoRadioButton, "算法2", 0, 261, 87, 35, 10, kHidden | kDisabled},
            {IDC_STATIC, K::GroupBox, "水印信息", 0, 17, 125, 222, 67, kCenterTitle},
            {IDC_SOURCE_TYPED, K::AutoRadioButton, "手动输入", 0, 51, 143, 65, 10, kGroup},
            {IDC_SOURCE_FILE, K::AutoRadioButton, "从文件读取", 0, 165, 144, 54, 10, 0},
            {IDC_BROWSE_MESSAGE, K::PushButton, "打开", 0, 204, 164, 25, 16, kTabStop},
            {IDC_STATIC, K::BitmapStatic, "", IDB_BANNER, 13, 278, 301, 26, kBorder},
            // Below the banner, so that every control above keeps its place.
            {IDC_KEY_LABEL, K::Static, "密钥文件", 0, 19, 315, 57, 12, kGroup},
            {IDC_KEY_PATH, K::Edit, "", 0, 86, 312, 103, 16, kBorder | kTabStop | kAutoHScroll},
            {IDC_BROWSE_KEY, K::PushButton, "打开", 0, 202, 312, 24, 15, kTabStop},
        },
    };
    return kTemplate;
}

// Only the table asked for is built; callers must be ready for null on any other id.
const DialogTemplate* FindDialogTemplate(int id) {
    if (id == IDD_ABOUTBOX) {
        return &AboutBoxTemplate();
    }
    if (id == IDD_LUMISIGN_DIALOG) {
        return &MainDialogTemplate();
    }
    return nullptr;
}

}  // namespace lumisign::app
