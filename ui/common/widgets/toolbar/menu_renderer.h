// Draws toolbar menu entries into a QMenu. Every entry that closes the menu first runs the dismiss
// hook (the session re-sends the local pointer position, so the remote cursor does not jump), then
// its own action; disabled entries and radios that keep the menu open run neither. Pointer moves
// over the menu and its submenus go to the pointer hook in global coordinates.
#pragma once

#include <QMenu>
#include <QPointer>
#include <QPointF>

#include <functional>

#include "common/widgets/toolbar/menu_entries.h"

namespace kestrine::ui::toolbar {

struct MenuHooks {
  std::function<void()> dismiss;
  std::function<void(QPointF globalPos)> pointer;
};

// Clears the menu and fills it with the entries.
void renderMenu(QMenu& menu, const MenuEntries& entries, const MenuHooks& hooks);

// A menu that asks for its entries each time it is about to show, so it reflects the session's
// current state.
class RebuildingMenu : public QMenu {
  Q_OBJECT
 public:
  using Getter = std::function<MenuEntries(const std::function<void()>& rebuild)>;
  RebuildingMenu(Getter getter, MenuHooks hooks, QWidget* parent = nullptr);
  void rebuild();

 private:
  Getter getter_;
  MenuHooks hooks_;
};

}  // namespace kestrine::ui::toolbar
