// Dialog templates: each dialog's caption, font, size and table of controls, in
// dialog units, as the resource script of the original program lays them out.
#pragma once

#include <vector>

namespace lumisign::app {

enum class ControlKind {
    PushButton,
    DefPushButton,
    GroupBox,
    AutoRadioButton,
    Static,         // text
    IconStatic,     // takes the size of its icon
    BitmapStatic,   // takes the size of its bitmap
    Edit,           // one line
    MultiLineEdit,  // several lines; Enter still belongs to the dialog
};

// Window and control styles that the templates use.
enum ControlStyle : unsigned {
    kTabStop = 1u << 0,
    kGroup = 1u << 1,  // starts a group (of radio buttons, and of arrow-key moves)
    kHidden = 1u << 2,
    kDisabled = 1u << 3,
    kBorder = 1u << 4,
    kAutoHScroll = 1u << 5,
    kStaticEdge = 1u << 6,
    kCenterTitle = 1u << 7,
    kNoPrefix = 1u << 8,
    kNoWordWrap = 1u << 9,
};

struct ControlSpec {
    int id;  // IDC_STATIC (-1) for controls without one
    ControlKind kind;
    const char* text;  // UTF-8; empty for edits and pictures
    int resource;      // icon or bitmap id of a picture static, else 0
    int x, y, cx, cy;  // dialog units
    unsigned style;    // ControlStyle flags
};

struct DialogTemplate {
    int id;
    const char* caption;
    const char* fontFace;
    int fontPoints;
    int x, y, cx, cy;                   // dialog units
    std::vector<ControlSpec> controls;  // template order, which is also the tab order
};

// Template 100 (the About box) and 102 (the main dialog).
const DialogTemplate& AboutBoxTemplate();
const DialogTemplate& MainDialogTemplate();
// nullptr for an unknown id.
const DialogTemplate* FindDialogTemplate(int id);

}  // namespace lumisign::app
