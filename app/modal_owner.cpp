/*
 * Picks an owner for a parentless dialog, preferring the active modal widget, so that nested
 * dialogs stack; null when no window is active.
 */
#include "app/modal_owner.h"

#include <QApplication>
#include <QWidget>

namespace lumisign::app {

QWidget* ModalOwner() {
    if (QWidget* modal = QApplication::activeModalWidget()) {
        return modal;
    }
    return QApplication::activeWindow();
}

}  // namespace lumisign::app
