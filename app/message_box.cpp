/*
 * Shows message boxes through one replaceable handler that the whole program shares.
 * ShowMessageBox calls whichever handler is installed; the default one builds a box with
 * CreateMessageBox, runs it and reports IDOK.
 */
#include "app/message_box.h"

#include <QMessageBox>

#include "app/resource_ids.h"

namespace lumisign::app {

namespace {

// The icon is one value in bits 4 to 7, not a set of flags: 0x30 is the exclamation mark, not hand
// plus question.
constexpr unsigned kIconMask = 0xF0;

int RunMessageBox(QWidget* owner, const QString& text, const QString& caption, unsigned type) {
    std::unique_ptr<QMessageBox> box = CreateMessageBox(owner, text, caption, type);
    box->exec();
    // OK is the box's one button, so closing it with Escape counts as IDOK too.
    return IDOK;
}

MessageBoxHandler& Handler() {
    static MessageBoxHandler handler = RunMessageBox;
    return handler;
}

QMessageBox::Icon IconFor(unsigned type) {
    switch (type & kIconMask) {
        case kMbIconHand:
            return QMessageBox::Critical;
        case kMbIconQuestion:
            return QMessageBox::Question;
        case kMbIconExclamation:
            return QMessageBox::Warning;
        case kMbIconAsterisk:
            return QMessageBox::Information;
        default:
            return QMessageBox::NoIcon;
    }
}

}  // namespace

MessageBoxHandler SetMessageBoxHandler(MessageBoxHandler handler) {
    MessageBoxHandler previous = std::move(Handler());
    // An empty handler is swapped for the default before it is stored, because calling an empty
    // std::function throws.
    Handler() = handler ? std::move(handler) : MessageBoxHandler(RunMessageBox);
    return previous;
}

int ShowMessageBox(QWidget* owner, const QString& text, const QString& caption, unsigned type) {
    // A copy, so that a handler may replace itself while it runs.
    MessageBoxHandler handler = Handler();
    return handler(owner, text, caption, type);
}

std::unique_ptr<QMessageBox> CreateMessageBox(QWidget* owner, const QString& text,
                                              const QString& caption, unsigned type) {
    auto box = std::make_unique<QMessageBox>(IconFor(type), caption, text, QMessageBox::Ok, owner);
    box->setWindowModality(Qt::WindowModal);
    // Keeps text that happens to contain markup from being rendered as rich text.
    box->setTextFormat(Qt::PlainText);
    return box;
}

}  // namespace lumisign::app
