/*
 * Builds a dialog from a numbered template and adds control ids, notifications and data exchange
 * on top of QDialog. DoModal and RunMainWindow both call Create first, which builds the controls,
 * indexes them by id, connects the commands and then runs OnInitDialog. Button clicks go through
 * RunCommand, which admits one command at a time while eventFilter holds back the dialog's input.
 * The OK and Cancel buttons, Escape and the close box lead to the virtual OnOK and OnCancel.
 */
#include "app/template_dialog.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QButtonGroup>
#include <QContextMenuEvent>
#include <QEvent>
#include <QEventLoop>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>

#include <cstdio>
#include <exception>
#include <utility>

#include "app/control_text.h"
#include "app/dialog_builder.h"
#include "app/dialog_template.h"
#include "app/message_box.h"
#include "app/modal_owner.h"
#include "app/resource_ids.h"

namespace lumisign::app {

TemplateDialog::TemplateDialog(int templateId, QWidget* parent)
    : QDialog(parent), templateId_(templateId) {
    // Caption, system menu and close box; no minimise or maximise box.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
}

// Takes effect once. It cannot be part of the constructor, where the virtual calls to
// BindMessageMap and OnInitDialog would not reach a subclass's overrides.
void TemplateDialog::Create() {
    if (created_) {
        return;
    }
    created_ = true;
    if (const DialogTemplate* tmpl = FindDialogTemplate(templateId_)) {
        BuildDialog(this, *tmpl);
        for (const ControlSpec& spec : tmpl->controls) {
            // The first control with an id wins. Controls without an id share -1 and stay out of
            // the map, so GetDlgItem does not find them.
            if (spec.id != IDC_STATIC && !controls_.contains(spec.id)) {
                controls_.insert(spec.id, FindControl(this, spec.id));
            }
        }
    }
    // The standard buttons reach OK and Cancel without an entry of their own.
    OnNotification(Notification::Clicked, IDOK, [this] { OnOK(); });
    OnNotification(Notification::Clicked, IDCANCEL, [this] { OnCancel(); });
    // Must follow the filling of controls_, since OnNotification looks up each control at once and
    // connects nothing for an id it cannot find.
    BindMessageMap();
    // True asks for the default focus, the first usable widget in tab order; false keeps whatever
    // focus OnInitDialog set.
    if (OnInitDialog()) {
        for (QWidget* widget = nextInFocusChain(); widget != this;
             widget = widget->nextInFocusChain()) {
            // Create runs before the dialog is shown, when isVisible is still false for its
            // children; isHidden tells which ones will stay hidden.
            if ((widget->focusPolicy() & Qt::TabFocus) && widget->isEnabled() &&
                !widget->isHidden()) {
                widget->setFocus(Qt::OtherFocusReason);
                break;
            }
        }
    }
}

int TemplateDialog::DoModal() {
    if (parentWidget() == nullptr) {
        if (QWidget* owner = ModalOwner()) {
            // The flags are passed again because setParent without them would turn the dialog into
            // a child widget embedded in its owner.
            setParent(owner, windowFlags());
        }
    }
    Create();
    return exec();
}

// Uses show and a local event loop instead of exec, which would make the dialog modal. The
// finished signal, emitted by done, ends the loop.
int TemplateDialog::RunMainWindow() {
    Create();
    QEventLoop loop;
    connect(this, &QDialog::finished, &loop, &QEventLoop::quit);
    show();
    loop.exec(QEventLoop::DialogExec);
    return result();
}

void TemplateDialog::EndDialog(int result) {
    // Calls done directly: accept and reject are overridden to call OnOK and OnCancel, which end
    // here, so using them would recurse.
    done(result);
}

QWidget* TemplateDialog::GetDlgItem(int id) const {
    return controls_.value(id, nullptr);
}

QString TemplateDialog::GetDlgItemText(int id) const {
    const QWidget* control = GetDlgItem(id);
    return control != nullptr ? ControlText(control) : QString();
}

// With first 1030, last 1032 and check 1031, the loop sets 1031 and clears 1030 and 1032. Ids
// without a button are skipped.
void TemplateDialog::CheckRadioButton(int first, int last, int check) {
    for (int id = first; id <= last; ++id) {
        auto* button = qobject_cast<QAbstractButton*>(GetDlgItem(id));
        if (button == nullptr) {
            continue;
        }
        // An exclusive group refuses to clear its checked button.
        QButtonGroup* group = button->group();
        const bool exclusive = group != nullptr && group->exclusive();
        if (exclusive) {
            group->setExclusive(false);
        }
        // With exclusivity off, checking this button clears no other, so the range has to cover
        // the whole group.
        button->setChecked(id == check);
        if (exclusive) {
            group->setExclusive(true);
        }
    }
}

bool TemplateDialog::IsDlgButtonChecked(int id) const {
    auto* button = qobject_cast<const QAbstractButton*>(GetDlgItem(id));
    return button != nullptr && button->isChecked();
}

// True copies the controls into the members, false the members into the controls; DoDataExchange
// passes the direction on to DDX_Text.
bool TemplateDialog::UpdateData(bool saveAndValidate) {
    DataExchange dx{saveAndValidate};
    DoDataExchange(dx);
    return true;
}

int TemplateDialog::MessageBox(const QString& text, const QString& caption, unsigned type) {
    return ShowMessageBox(this, text, caption, type);
}

void TemplateDialog::ShowSystemMenu(const QPoint& globalPos) {
    if (systemMenu_.items().empty()) {
        return;
    }
    QMenu* menu = systemMenu_.CreatePopup(this);
    QAction* chosen = menu->exec(globalPos);
    // The id is read before the delete because the menu owns the action; afterwards chosen serves
    // just as a null test.
    const unsigned id = chosen != nullptr ? chosen->data().toUInt() : 0;
    delete menu;
    if (chosen != nullptr) {
        OnSysCommand(id, 0);
    }
}

bool TemplateDialog::OnInitDialog() {
    UpdateData(false);
    return true;
}

void TemplateDialog::DoDataExchange(DataExchange&) {}

void TemplateDialog::OnOK() {
    // Saves the edits into the members before the dialog ends, so they are current when DoModal
    // returns.
    UpdateData(true);
    EndDialog(IDOK);
}

void TemplateDialog::OnCancel() {
    EndDialog(IDCANCEL);
}

void TemplateDialog::OnSysCommand(unsigned, long) {}

void TemplateDialog::DDX_Text(DataExchange& dx, int id, QString& value) {
    QWidget* control = GetDlgItem(id);
    if (control == nullptr) {
        return;
    }
    if (dx.saveAndValidate) {
        value = ControlText(control);
    } else {
        SetControlText(control, value);
    }
}

void TemplateDialog::OnNotification(Notification code, int id, std::function<void()> command) {
    // Qt is not exception-safe: nothing thrown by a command may unwind through
    // its event loop, so a failed command ends with a line on stderr instead.
    auto handler = [command = std::move(command)] {
        try {
            command();
        } catch (const std::exception& e) {
            std::fprintf(stderr, "lumisign: %s\n", e.what());
        } catch (...) {
            std::fprintf(stderr, "lumisign: unexpected failure in a dialog command\n");
        }
    };
    QWidget* control = GetDlgItem(id);
    if (code == Notification::Clicked) {
        if (auto* button = qobject_cast<QAbstractButton*>(control)) {
            connect(button, &QAbstractButton::clicked, this,
                    [this, handler] { RunCommand(handler); });
        }
    } else if (auto* edit = qobject_cast<QLineEdit*>(control)) {
        // Text changes bypass RunCommand: a command may itself write to an edit, and the running
        // flag would then drop the notification.
        connect(edit, &QLineEdit::textChanged, this, [handler] { handler(); });
    } else if (auto* multiLine = qobject_cast<QPlainTextEdit*>(control)) {
        connect(multiLine, &QPlainTextEdit::textChanged, this, [handler] { handler(); });
    }
}

// The flag and the filter are undone by plain statements after the call, so command must not
// throw; the handler made in OnNotification meets this by catching everything.
void TemplateDialog::RunCommand(const std::function<void()>& command) {
    // Previews and boxes wait in event loops of their own, where the dialog
    // still gets clicks and keys: none of them may start a second command.
    if (commandRunning_) {
        return;
    }
    commandRunning_ = true;
    // Installed on the application because a filter on the dialog alone would not see events sent
    // to its child controls.
    qApp->installEventFilter(this);
    command();  // catches whatever the handler throws
    qApp->removeEventFilter(this);
    commandRunning_ = false;
}

// While a command runs, the dialog's own window takes no input and no close
// request; it still paints, and other windows (previews, boxes) are untouched.
bool TemplateDialog::eventFilter(QObject* watched, QEvent* event) {
    // A child control's window() is the dialog, so it is filtered too; a box owned by the dialog
    // is its own window and passes.
    if (!commandRunning_ || !watched->isWidgetType() ||
        static_cast<QWidget*>(watched)->window() != this) {
        return QDialog::eventFilter(watched, event);
    }
    switch (event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::Wheel:
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
        case QEvent::ShortcutOverride:
        case QEvent::Shortcut:
        case QEvent::InputMethod:
        case QEvent::ContextMenu:
        case QEvent::Close:
            // Matters for Close: Qt goes on to close the window unless the event comes back
            // ignored.
            event->ignore();
            return true;
        default:
            return QDialog::eventFilter(watched, event);
    }
}

// QDialog's own routes to its end (the close box, Escape) lead to OnOK and OnCancel.
void TemplateDialog::accept() {
    OnOK();
}

void TemplateDialog::reject() {
    OnCancel();
}

void TemplateDialog::keyPressEvent(QKeyEvent* event) {
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    // Keypad Enter carries KeypadModifier by itself and still counts as plain; Ctrl+Enter, for
    // example, goes to QDialog instead.
    const bool plain = event->modifiers() == Qt::NoModifier ||
                       (event->modifiers() == Qt::KeypadModifier && event->key() == Qt::Key_Enter);
    if (!enter || !plain) {
        QDialog::keyPressEvent(event);
        return;
    }
    event->accept();
    // A focused push button takes Enter; otherwise the default button; otherwise OK.
    if (auto* focused = qobject_cast<QPushButton*>(focusWidget())) {
        if (focused->isEnabled()) {
            focused->click();
        }
        // A disabled focused button uses up the key as well, without falling through to the
        // default button.
        return;
    }
    const auto buttons = findChildren<QPushButton*>(QString(), Qt::FindDirectChildrenOnly);
    for (QPushButton* button : buttons) {
        if (button->isDefault() && button->isVisible()) {
            if (button->isEnabled()) {
                button->click();
            }
            return;
        }
    }
    // Reached when no direct child is a visible default button; a disabled default has already
    // returned above, so it holds OK back.
    OnOK();
}

void TemplateDialog::contextMenuEvent(QContextMenuEvent* event) {
    if (systemMenu_.items().empty()) {
        QDialog::contextMenuEvent(event);
        return;
    }
    ShowSystemMenu(event->globalPos());
}

}  // namespace lumisign::app
