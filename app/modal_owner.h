// The owner of a modal dialog built without a parent: the active window, as
// the original framework chose it, so that the dialog stays over the main one.
#pragma once

class QWidget;

namespace lumisign::app {

QWidget* ModalOwner();

}  // namespace lumisign::app
