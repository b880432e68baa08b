/*
 * Sets up a plain text edit for dialog use and sorts its Enter keys: with Ctrl they break the line
 * here, otherwise they are left to the parent widget.
 */
#include "app/multi_line_edit.h"

#include <QKeyEvent>

namespace lumisign::app {

MultiLineEdit::MultiLineEdit(QWidget* parent) : QPlainTextEdit(parent) {
    setLineWrapMode(QPlainTextEdit::NoWrap);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setTabChangesFocus(true);
}

void MultiLineEdit::keyPressEvent(QKeyEvent* event) {
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    if (enter && (event->modifiers() & Qt::ControlModifier)) {
        insertPlainText(QStringLiteral("\n"));
        event->accept();
        return;
    }
    if (enter) {
        // Without "want return", Enter is the dialog's OK.
        event->ignore();
        // Returning before the base class call keeps QPlainTextEdit from inserting a line break of
        // its own.
        return;
    }
    QPlainTextEdit::keyPressEvent(event);
}

}  // namespace lumisign::app
