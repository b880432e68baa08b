// The text of a control, whatever widget stands for it: what data exchange
// and the direct text reads of the commands see.
#pragma once

#include <QString>

class QWidget;

namespace lumisign::app {

QString ControlText(const QWidget* control);
void SetControlText(QWidget* control, const QString& text);

}  // namespace lumisign::app
