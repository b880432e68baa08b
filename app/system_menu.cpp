/*
 * Keeps the appended items in order and builds a fresh popup from them on each request.
 */
#include "app/system_menu.h"

#include <QAction>
#include <QMenu>

namespace lumisign::app {

void SystemMenu::AppendMenu(unsigned flags, unsigned id, const QString& text) {
    items_.push_back(Item{flags, id, text});
}

QMenu* SystemMenu::CreatePopup(QWidget* parent) const {
    auto* menu = new QMenu(parent);
    for (const Item& item : items_) {
        if (item.flags & kMfSeparator) {
            menu->addSeparator();
        } else {
            // TemplateDialog::ShowSystemMenu reads this id back from the chosen action.
            menu->addAction(item.text)->setData(item.id);
        }
    }
    return menu;
}

}  // namespace lumisign::app
