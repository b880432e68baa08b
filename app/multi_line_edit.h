// A multi-line edit that behaves like one in a dialog: no wrapping and no
// scroll bars, Tab moves on, Enter goes to the dialog and Ctrl+Enter breaks the line.
#pragma once

#include <QPlainTextEdit>

namespace lumisign::app {

class MultiLineEdit : public QPlainTextEdit {
    Q_OBJECT

  public:
    explicit MultiLineEdit(QWidget* parent = nullptr);

  protected:
    void keyPressEvent(QKeyEvent* event) override;
};

}  // namespace lumisign::app
