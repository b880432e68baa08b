// Modal message boxes, owned by a dialog. Every box of the program goes
// through one replaceable handler, so tests can see the boxes without showing them.
#pragma once

#include <QString>

#include <functional>
#include <memory>

class QMessageBox;
class QWidget;

namespace lumisign::app {

// Box types: one OK button, with or without an icon.
constexpr unsigned kMbOk = 0x00;
constexpr unsigned kMbIconHand = 0x10;
constexpr unsigned kMbIconQuestion = 0x20;
constexpr unsigned kMbIconExclamation = 0x30;
constexpr unsigned kMbIconAsterisk = 0x40;

// Returns the button that closed the box (IDOK).
using MessageBoxHandler =
    std::function<int(QWidget* owner, const QString& text, const QString& caption, unsigned type)>;

// Installs a handler and returns the one it replaces; an empty handler restores the real boxes.
MessageBoxHandler SetMessageBoxHandler(MessageBoxHandler handler);

int ShowMessageBox(QWidget* owner, const QString& text, const QString& caption, unsigned type);

// The box that the real handler runs: text, caption, the type's icon and one OK button.
std::unique_ptr<QMessageBox> CreateMessageBox(QWidget* owner, const QString& text,
                                              const QString& caption, unsigned type);

}  // namespace lumisign::app
