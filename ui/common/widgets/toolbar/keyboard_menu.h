// The session toolbar's keyboard menu: keyboard mode, local keyboard type, input source, view mode
// and the local cursor, the input toggles, the trackpad speed and the phone buttons of Android peers.
#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

#include "common/widgets/toolbar/menu_entries.h"

namespace kestrine::ui {
class StateGlobal;
}
namespace kestrine::ui::model {
class FFI;
}
namespace kestrine::ui::desktop {
class IconSubmenuButton;
}

namespace kestrine::ui::toolbar {

struct KeyboardMenuServices {
  StateGlobal* state = nullptr;  // the window's input source; none reads as no source
  // The trackpad-speed dialog of the session; the standard one when unset.
  std::function<void(model::FFI&)> trackpadSpeedDialog;
};

// The mode entries for the mode read from the core; none while it is unknown.
MenuEntries keyboardModeEntries(model::FFI& ffi, const std::optional<QString>& mode, const QString& inputSource);
// The input-source section of the core's JSON list of [key, label] pairs; empty with fewer than two.
MenuEntries inputSourceEntries(model::FFI& ffi, const QString& supported, const KeyboardMenuServices& services);
// The four input toggles; registers the handlers of their two shortcut ids.
MenuEntries toolbarKeyboardToggles(model::FFI& ffi);
// Every entry of the menu, in order.
MenuEntries keyboardMenuEntries(model::FFI& ffi, const QString& peerId, const std::optional<QString>& mode,
                                const KeyboardMenuServices& services);

// Shown only while the session has the keyboard permission. The mode is read from the core each
// time the menu opens; its entries appear once it answered.
class KeyboardMenu : public QWidget {
  Q_OBJECT
 public:
  KeyboardMenu(model::FFI& ffi, QString peerId, KeyboardMenuServices services, QWidget* parent = nullptr);
  desktop::IconSubmenuButton* button() const { return button_; }
  std::optional<QString> mode() const { return mode_; }

 private:
  MenuEntries entries(const std::function<void()>& rebuild);
  void follow();

  QPointer<model::FFI> ffi_;
  QString peerId_;
  KeyboardMenuServices services_;
  desktop::IconSubmenuButton* button_ = nullptr;
  std::optional<QString> mode_;
  bool reading_ = false;
  bool fresh_ = false;
};

}  // namespace kestrine::ui::toolbar
