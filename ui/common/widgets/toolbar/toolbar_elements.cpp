#include "common/widgets/toolbar/toolbar_elements.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMap>

#include "common/theme.h"
#include "common/widgets/menu_button.h"
#include "common/widgets/toolbar/toolbar_state.h"
#include "models/input_model.h"
#include "models/model/ffi.h"

namespace kestrine::ui::desktop {

namespace toolbar_theme {
QString menuStyleSheet(const QColor& border, const QColor& divider) {
  return QStringLiteral(
             "QMenu { padding: %1px %2px %3px %4px; border: 1px solid %5; border-radius: %6px; }"
             "QMenu::item { min-width: 64px; min-height: 32px; padding: 0 12px; border-radius: 3px; font-weight: 400; }"
             "QMenu::separator { height: 1px; background: %7; margin: %8px 0; }"
             // Grey on the light and the dark menu alike; a disabled row takes no hover either.
             "QMenu::item:disabled { color: #9e9e9e; }"
             "QMenu::item:disabled:selected { background: transparent; }")
      .arg(menuPadding.top())
      .arg(menuPadding.right())
      .arg(menuPadding.bottom())
      .arg(menuPadding.left())
      .arg(border.name())
      .arg(menuBorderRadius)
      .arg(divider.name())
      .arg(dividerSpaceToAction / 2);
}
}  // namespace toolbar_theme

namespace {
// 24 x 24 outline pictures; drawn white at 32 x 32.
QByteArray svg(const char* body) {
  return QByteArray(R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24" fill="none" stroke="#fff" )"
                    R"(stroke-width="2" stroke-linecap="round" stroke-linejoin="round">)") +
         body + "</svg>";
}
}  // namespace

QByteArray toolbarAsset(const QString& path) {
  static const QMap<QString, QByteArray> assets{
      {QStringLiteral("assets/pinned.svg"), svg(R"(<path d="M9 4h6l-1 6 3 3H7l3-3z" fill="#fff"/><path d="M12 13v7"/>)")},
      {QStringLiteral("assets/unpinned.svg"), svg(R"(<path d="M9 4h6l-1 6 3 3H7l3-3z"/><path d="M12 13v7"/>)")},
      {QStringLiteral("assets/chat.svg"), svg(R"(<path d="M4 5h16v11H9l-5 4z"/>)")},
      {QStringLiteral("assets/call_wait.svg"),
       svg(R"(<path d="M5 4h4l2 5-3 2a11 11 0 0 0 5 5l2-3 5 2v4a2 2 0 0 1-2 2A16 16 0 0 1 3 6a2 2 0 0 1 2-2z"/><path d="M15 3h6M15 7h4"/>)")},
      {QStringLiteral("assets/voice_call.svg"),
       svg(R"(<path d="M5 4h4l2 5-3 2a11 11 0 0 0 5 5l2-3 5 2v4a2 2 0 0 1-2 2A16 16 0 0 1 3 6a2 2 0 0 1 2-2z"/>)")},
      {QStringLiteral("assets/rec.svg"), svg(R"(<circle cx="12" cy="12" r="8"/><circle cx="12" cy="12" r="4" fill="#fff"/>)")},
      {QStringLiteral("assets/close.svg"), svg(R"(<path d="M6 6l12 12M18 6L6 18"/>)")},
      {QStringLiteral("assets/fullscreen.svg"), svg(R"(<path d="M4 9V4h5M20 9V4h-5M4 15v5h5M20 15v5h-5"/>)")},
      {QStringLiteral("assets/fullscreen_exit.svg"), svg(R"(<path d="M9 4v5H4M15 4v5h5M9 20v-5H4M15 20v-5h5"/>)")},
      {QStringLiteral("assets/arrow_up.svg"), svg(R"(<path d="M6 15l6-6 6 6"/>)")},
      {QStringLiteral("assets/arrow_down.svg"), svg(R"(<path d="M6 9l6 6 6-6"/>)")},
      {QStringLiteral("assets/arrow_left.svg"), svg(R"(<path d="M15 6l-6 6 6 6"/>)")},
      {QStringLiteral("assets/arrow_right.svg"), svg(R"(<path d="M9 6l6 6-6 6"/>)")},
      // Six dots: a drag handle, which lines this close together would blur into a stop square.
      {QStringLiteral("assets/grip.svg"),
       svg(R"(<g fill="#fff" stroke="none"><circle cx="6" cy="9" r="2"/><circle cx="12" cy="9" r="2"/>)"
           R"(<circle cx="18" cy="9" r="2"/><circle cx="6" cy="15" r="2"/><circle cx="12" cy="15" r="2"/>)"
           R"(<circle cx="18" cy="15" r="2"/></g>)")},
      {QStringLiteral("assets/display.svg"), svg(R"(<rect x="3" y="4" width="18" height="12" rx="1"/><path d="M8 20h8M12 16v4"/>)")},
      {QStringLiteral("assets/actions.svg"), svg(R"(<path d="M13 3L5 14h6l-1 7 8-11h-6z"/>)")},
      {QStringLiteral("assets/keyboard.svg"),
       svg(R"(<rect x="2" y="6" width="20" height="12" rx="2"/><path d="M6 10h1M10 10h1M14 10h1M18 10h1M7 14h10"/>)")},
      {QStringLiteral("assets/actions_mobile.svg"),
       svg(R"(<rect x="7" y="2" width="10" height="20" rx="2"/><path d="M11 18h2"/>)")},
      {QStringLiteral("assets/keyboard_mouse.svg"),
       svg(R"(<rect x="1" y="7" width="14" height="10" rx="2"/><path d="M4 10h1M7 10h1M10 10h1M5 14h6"/><rect x="17" y="6" width="6" height="11" rx="3"/><path d="M20 6v4"/>)")},
      {QStringLiteral("assets/display_switcher.svg"),
       svg(R"(<rect x="3" y="4" width="18" height="14" rx="2" fill="#fff"/><path d="M8 21h8"/>)")},
      {QStringLiteral("assets/screen.svg"), svg(R"(<rect x="3" y="5" width="18" height="13" rx="1" fill="#fff"/><path d="M7 21h10"/>)")},
  };
  return assets.value(path);
}

toolbar::MenuHooks sessionMenuHooks(model::FFI& ffi, QWidget* window) {
  QPointer<model::FFI> bundle(&ffi);
  QPointer<QWidget> win(window);
  toolbar::MenuHooks hooks;
  hooks.dismiss = [bundle] {
    if (bundle) bundle->inputModel().refreshMousePos();
  };
  hooks.pointer = [bundle, win](QPointF global) {
    if (!bundle || !win) return;
    bundle->inputModel().lastMousePos = win->window()->mapFromGlobal(global);
    bundle->inputModel().lastMousePosSeen = true;
  };
  return hooks;
}

IconMenuButton::IconMenuButton(IconButtonLook look, QWidget* parent) : QWidget(parent), look_(std::move(look)) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(look_.hMargin, look_.vMargin, look_.hMargin, look_.vMargin);
  auto* icon = new QLabel;
  icon->setTextFormat(Qt::PlainText);
  if (look_.pixmap.isNull()) {
    icon->setPixmap(svgColor(toolbarAsset(look_.asset), QSize(32, 32), QColor(Qt::white)));
    icon->setFixedSize(32, 32);
  } else {
    icon->setPixmap(look_.pixmap);
    icon->setFixedSize(look_.pixmap.deviceIndependentSize().toSize());
  }
  icon->setScaledContents(true);
  auto* button = new MenuButton(look_.onPressed ? look_.onPressed : std::function<void()>([] {}), look_.color,
                                look_.hoverColor, icon, look_.tooltip);
  // A picture of its own may be taller than the row (a thumbnail turned upright).
  const QSize box = look_.pixmap.isNull()
                        ? QSize(look_.width, 32)
                        : look_.pixmap.deviceIndependentSize().toSize().expandedTo(QSize(look_.width, 32));
  button->setFixedSize(box);
  button->setEnabled(static_cast<bool>(look_.onPressed));
  row->addWidget(button);
  button_ = button;
  setFixedSize(box.width() + 2 * look_.hMargin, box.height() + 2 * look_.vMargin);
}

IconSubmenuButton::IconSubmenuButton(model::FFI& ffi, toolbar::RebuildingMenu::Getter children, QString asset,
                                     QString tooltip, QWidget* parent)
    : IconMenuButton({std::move(asset), std::move(tooltip), toolbar_theme::blue, toolbar_theme::hoverBlue,
                      [this] { openMenu(); }},
                     parent) {
  menu_ = new toolbar::RebuildingMenu(std::move(children), sessionMenuHooks(ffi, this), this);
}

void IconSubmenuButton::openMenu() {
  if (menu_) menu_->popup(button()->mapToGlobal(QPoint(0, button()->height())));
}

PinMenu::PinMenu(ToolbarState& state, std::function<QString(const QString&)> translate, QWidget* parent)
    : QWidget(parent), state_(&state), translate_(std::move(translate)) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  connect(&state.pin, &utils::ObservableFlag::changed, this, &PinMenu::rebuild);
  rebuild();
}

void PinMenu::rebuild() {
  // The old button may be the one whose press runs this.
  if (current_) {
    current_->hide();
    current_->deleteLater();
  }
  const bool pinned = state_ && state_->pin.value();
  IconButtonLook look;
  look.asset = pinned ? QStringLiteral("assets/pinned.svg") : QStringLiteral("assets/unpinned.svg");
  look.tooltip = translate_(pinned ? QStringLiteral("Unpin Toolbar") : QStringLiteral("Pin Toolbar"));
  look.color = pinned ? toolbar_theme::blue : toolbar_theme::inactive;
  look.hoverColor = pinned ? toolbar_theme::hoverBlue : toolbar_theme::hoverInactive;
  look.onPressed = [s = state_] {
    if (s) s->switchPin();
  };
  current_ = new IconMenuButton(look, this);
  layout()->addWidget(current_);
}

}  // namespace kestrine::ui::desktop
