// The elements every session toolbar menu is made of: icon buttons that act at once or open a menu,
// the menu hooks that keep the session's pointer position current, the toolbar colours and the pin
// menu.
#pragma once

#include <QColor>
#include <QMargins>
#include <QPixmap>
#include <QPointer>
#include <QWidget>

#include <functional>

#include "common/widgets/toolbar/menu_renderer.h"

namespace kestrine::ui::model {
class FFI;
}

namespace kestrine::ui::desktop {

class ToolbarState;

namespace toolbar_theme {
inline const QColor blue{0xFF2C8CFF}, hoverBlue{0xFF0071FF};
inline const QColor inactive{0xFF424242}, hoverInactive{0xFF303030};
inline const QColor red{0xFFE53935}, hoverRed{0xFFC62828};
inline constexpr QMargins menuPadding{6, 14, 6, 14};
inline constexpr int menuBorderRadius = 7;
inline constexpr int dividerSpaceToAction = 14;
// The menus' look: padding, border and radius, entries of at least 64 x 32 with corners of 3.
QString menuStyleSheet(const QColor& border, const QColor& divider);
}  // namespace toolbar_theme

// An SVG asset of the toolbar by its path ("assets/pinned.svg"); empty for an unknown one.
QByteArray toolbarAsset(const QString& path);

// Picking a closing entry re-sends the last local pointer position; pointer moves over a menu are
// stored as that position, in the coordinates of the window of `widget`.
toolbar::MenuHooks sessionMenuHooks(model::FFI& ffi, QWidget* widget);

struct IconButtonLook {
  QString asset;
  QString tooltip;  // already translated
  QColor color = toolbar_theme::blue;
  QColor hoverColor = toolbar_theme::hoverBlue;
  std::function<void()> onPressed;  // none: disabled
  int hMargin = 2, vMargin = 6;
  int width = 32;
  QPixmap pixmap{};  // drawn instead of the asset when set
};

// A 32-high icon button with a rounded background; runs its action when pressed.
class IconMenuButton : public QWidget {
  Q_OBJECT
 public:
  IconMenuButton(IconButtonLook look, QWidget* parent = nullptr);
  const IconButtonLook& look() const { return look_; }
  QWidget* button() const { return button_; }

 private:
  IconButtonLook look_;
  QWidget* button_;
};

// An icon button that opens a menu whose entries are asked for on every opening.
class IconSubmenuButton : public IconMenuButton {
  Q_OBJECT
 public:
  IconSubmenuButton(model::FFI& ffi, toolbar::RebuildingMenu::Getter children, QString asset, QString tooltip,
                    QWidget* parent = nullptr);
  toolbar::RebuildingMenu* menu() const { return menu_; }
  void openMenu();

 private:
  QPointer<toolbar::RebuildingMenu> menu_;
};

// The first element of every toolbar: pins and unpins it.
class PinMenu : public QWidget {
  Q_OBJECT
 public:
  PinMenu(ToolbarState& state, std::function<QString(const QString&)> translate, QWidget* parent = nullptr);
  IconMenuButton* current() const { return current_; }

 private:
  void rebuild();
  QPointer<ToolbarState> state_;
  std::function<QString(const QString&)> translate_;
  IconMenuButton* current_ = nullptr;
};

}  // namespace kestrine::ui::desktop
