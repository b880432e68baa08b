// Turns a dialog template into widgets: dialog units become pixels through the
// dialog font's metrics, every control keeps its id, and the template order is
// both the tab order and the order of the radio-button groups.
#pragma once

#include <QFont>
#include <QRect>

#include "app/dialog_template.h"

class QWidget;

namespace lumisign::app {

// The dialog font's average character width and character height, in pixels.
struct DialogUnits {
    int baseX;
    int baseY;
};

// The template's face where it is installed; otherwise an installed font that
// covers Simplified Chinese, so that every text of the dialogs renders.
QFont DialogFont(const char* face, int points);

// Average width of the 52 letters, rounded, and the font's height.
DialogUnits MeasureDialogUnits(const QFont& font);

// x and cx scale by baseX / 4, y and cy by baseY / 8, each rounded.
QRect MapDialogRect(const DialogUnits& units, int x, int y, int cx, int cy);

// Sets the dialog's caption, font and fixed client size, and creates the
// template's controls as its children.
void BuildDialog(QWidget* dialog, const DialogTemplate& tmpl);

// The control's template id (IDC_STATIC for controls without one, 0 for other widgets).
int ControlId(const QWidget* widget);
// The first control with the id, or nullptr.
QWidget* FindControl(const QWidget* dialog, int id);

}  // namespace lumisign::app
