// The items that a dialog appends to its system menu. Window managers on X11
// and Wayland cannot take extra items, so the dialog offers them in its
// context menu; choosing one delivers its command to the dialog.
#pragma once

#include <QString>

#include <vector>

class QMenu;
class QWidget;

namespace lumisign::app {

constexpr unsigned kMfString = 0x0000;
constexpr unsigned kMfSeparator = 0x0800;

class SystemMenu {
  public:
    struct Item {
        unsigned flags;
        unsigned id;
        QString text;
    };

    void AppendMenu(unsigned flags, unsigned id = 0, const QString& text = QString());
    const std::vector<Item>& items() const { return items_; }
    // A popup holding the items; each action's data is its command id.
    QMenu* CreatePopup(QWidget* parent) const;

  private:
    std::vector<Item> items_;
};

}  // namespace lumisign::app
