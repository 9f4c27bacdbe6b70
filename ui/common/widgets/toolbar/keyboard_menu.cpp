#include "common/widgets/toolbar/keyboard_menu.h"

#include <QHBoxLayout>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>

#include "utils/state_global.h"
#include "utils/text_helpers.h"
#include "common/widgets/setting_widgets/display_setting_widgets.h"
#include "common/widgets/toolbar/control_menu.h"
#include "common/overlay_dialogs.h"
#include "common/widgets/toolbar/kb_layout_type_chooser.h"
#include "common/widgets/toolbar/toolbar_elements.h"
#include "generated_bridge/kestrine_impl.h"
#include "models/input_model.h"
#include "models/model/ffi.h"
#include "models/model/ffi_model.h"
#include "models/model/shortcut_model.h"
#include "utils/native_model.h"
#include "models/session/input_messages.h"

namespace kestrine::ui::toolbar {
namespace {

QString keyboardTx(model::FFI& ffi, const char* text) { return ffi.dialogManager().translate(QString::fromLatin1(text)); }

QString inputSourceOf(const KeyboardMenuServices& services) { return services.state ? services.state->inputSource : QString(); }

// Toggles a session option and reads it back; the value just chosen when the core answers nothing.
QCoro::Task<bool> flipAndRead(QPointer<model::FFI> b, QString key, bool chosen) {
  auto& core = b->platform().bind();
  const bridge::SessionId sid = b->sessionId;
  auto flip = core.sessionToggleOption(sid, key);
  co_await std::move(flip);
  if (!b) co_return chosen;
  auto read = b->platform().bind().sessionGetToggleOption(sid, key);
  co_return (co_await std::move(read)).value_or(chosen);
}

QCoro::Task<void> pickViewMode(QPointer<model::FFI> b, QString peerId, bool chosen) {
  auto viewOnlyFlip = flipAndRead(b, QStringLiteral("view-only"), chosen);
  const bool viewOnly = co_await std::move(viewOnlyFlip);
  if (!b) co_return;
  b->ffiModel().setViewOnly(peerId, viewOnly);
  auto read = b->platform().bind().sessionGetToggleOption(b->sessionId, QStringLiteral("show-my-cursor"));
  const std::optional<bool> cursor = co_await std::move(read);
  if (!b) co_return;
  b->ffiModel().setShowMyCursor(cursor.value_or(b->ffiModel().showMyCursor));
}

QCoro::Task<void> pickShowMyCursor(QPointer<model::FFI> b, QString peerId, bool chosen) {
  auto cursorFlip = flipAndRead(b, QStringLiteral("show-my-cursor"), chosen);
  const bool shown = co_await std::move(cursorFlip);
  if (!b) co_return;
  b->ffiModel().setShowMyCursor(shown);
  // The peer's user sees the local cursor only in view mode.
  if (shown && !b->ffiModel().viewOnly) {
    auto viewOnlyFlip = flipAndRead(b, QStringLiteral("view-only"), true);
    const bool viewOnly = co_await std::move(viewOnlyFlip);
    if (!b) co_return;
    b->ffiModel().setViewOnly(peerId, viewOnly);
  }
}

}  // namespace

MenuEntries keyboardModeEntries(model::FFI& ffi, const std::optional<QString>& mode, const QString& inputSource) {
  MenuEntries out;
  if (!mode) return out;
  auto& core = ffi.platform().bind();
  const auto supported = [&](const QString& m) { return core.sessionIsKeyboardModeSupported(ffi.sessionId, m); };
  std::optional<QString> preferred;
  bool onlyPreferred = false;
  if (inputSource == session::kInputSource2) {
    onlyPreferred = true;
    if (supported(QStringLiteral("map"))) {
      preferred = QStringLiteral("map");
    } else if (supported(QStringLiteral("legacy"))) {
      preferred = QStringLiteral("legacy");
    }
  }
  const bool wayland = ffi.ffiModel().pi().isWayland();
  const bool viewOnly = ffi.ffiModel().viewOnly;
  QPointer<model::FFI> b(&ffi);
  const std::pair<const char*, const char*> modes[] = {
      {"legacy", "Legacy mode"}, {"map", "Map mode"}, {"translate", "Translate mode"}};
  for (const auto& [key, label] : modes) {
    const QString k = QString::fromLatin1(key);
    if (onlyPreferred && preferred != k) continue;
    if (!supported(k)) continue;
    if (wayland && k != QLatin1String("map")) continue;
    TRadioMenu r;
    r.text = keyboardTx(ffi, label) + (k == QLatin1String("translate") ? QStringLiteral(" beta") : QString());
    r.value = k;
    r.groupValue = *mode;
    if (!viewOnly) {
      r.onChanged = [b](const QString& v) {
        runMenuTask([b, v]() -> QCoro::Task<void> {
          if (!b) co_return;
          auto set = b->platform().bind().sessionSetKeyboardMode(b->sessionId, v);
          co_await std::move(set);
          if (!b) co_return;
          auto modeUpdate = b->inputModel().updateKeyboardMode();
          co_await std::move(modeUpdate);
        }, "keyboard mode");
      };
    }
    out.push_back(std::move(r));
  }
  return out;
}

MenuEntries inputSourceEntries(model::FFI& ffi, const QString& supported, const KeyboardMenuServices& services) {
  MenuEntries out;
  if (supported.isEmpty()) return out;
  QJsonParseError error{};
  const QJsonDocument doc = QJsonDocument::fromJson(supported.toUtf8(), &error);
  if (error.error != QJsonParseError::NoError) {
    qDebug().noquote() << QStringLiteral("Failed to decode ") + supported + QStringLiteral(", ") + error.errorString();
    return out;
  }
  if (!doc.isArray() || doc.array().size() < 2) return out;
  const QString current = inputSourceOf(services);
  const bool viewOnly = ffi.ffiModel().viewOnly;
  QPointer<model::FFI> b(&ffi);
  StateGlobal* state = services.state;
  out.push_back(TDivider{});
  for (const QJsonValue& item : doc.array()) {
    const QJsonArray pair = item.toArray();
    TRadioMenu r;
    r.value = pair.at(0).toString();
    r.text = ffi.dialogManager().translate(pair.at(1).toString());
    r.groupValue = current;
    if (!viewOnly) {
      r.onChanged = [b, state](const QString& key) {
        runMenuTask([b, state, key]() -> QCoro::Task<void> {
          if (!b) co_return;
          auto set = b->platform().bind().mainSetInputSource(b->sessionId, key);
          co_await std::move(set);
          if (!b) co_return;
          if (state) state->inputSource = b->platform().bind().mainGetInputSource();
          b->inputModel().enterOrLeave(false);
          auto desktopModeCheck = b->ffiModel().checkDesktopKeyboardMode();
          co_await std::move(desktopModeCheck);
          if (!b) co_return;
          auto modeUpdate = b->inputModel().updateKeyboardMode();
          co_await std::move(modeUpdate);
        }, "input source");
      };
    }
    out.push_back(std::move(r));
  }
  return out;
}

MenuEntries toolbarKeyboardToggles(model::FFI& ffi) {
  auto& core = ffi.platform().bind();
  model::FfiModel& m = ffi.ffiModel();
  const model::PeerInfo& pi = m.pi();
  const bool keyboard = m.keyboard();
  const bool viewOnly = m.viewOnly;
  const bridge::SessionId sid = ffi.sessionId;
  QPointer<model::FFI> b(&ffi);
  model::ShortcutModel& shortcuts = ffi.shortcutModel();
  const QString swapKeys = QStringLiteral("toggle_swap_ctrl_cmd");
  const QString swapButtons = QStringLiteral("toggle_swap_left_right_mouse");
  const auto toggler = [b](QString option) {
    return [b, option](bool) {
      if (b) b->platform().bind().sessionToggleOption(b->sessionId, option);
    };
  };
  const auto registerFor = [&](const QString& id, const std::function<void(bool)>& f) {
    if (!f) {
      shortcuts.unregisterHandler(id);
      return;
    }
    shortcuts.registerHandler(id, [f]() -> QCoro::Task<void> {
      f(true);
      co_return;
    });
  };

  MenuEntries out;
  bool swapShown = false, buttonsShown = false;
  if (keyboard && pi.platform != QLatin1String("Mac OS")) {
    TToggleMenu t{keyboardTx(ffi, "Swap control-command key"),
                  core.sessionGetToggleOptionSync(sid, QStringLiteral("allow_swap_key")), {}};
    if (!viewOnly) t.onChanged = toggler(QStringLiteral("allow_swap_key"));
    registerFor(swapKeys, t.onChanged);
    swapShown = true;
    out.push_back(std::move(t));
  }
  if (ffi.connType == model::ConnType::defaultConn && keyboard && !viewOnly &&
      ffi.inputModel().relativeMouse().isSupported()) {
    TToggleMenu t{keyboardTx(ffi, "Relative mouse mode"), ffi.inputModel().relativeMouseMode.value(), {}};
    t.onChanged = [b](bool on) {
      if (!b) return;
      auto& flag = b->inputModel().relativeMouseMode;
      const bool before = flag.value();
      if (!b->inputModel().relativeMouse().setRelativeMouseMode(on)) flag.set(before);
    };
    out.push_back(std::move(t));
  }
  if (keyboard) {
    const bool on = session::reverseMouseWheel(core.sessionGetReverseMouseWheelSync(sid), [&core] {
      return core.mainGetUserDefaultOption(QStringLiteral("reverse_mouse_wheel"));
    });
    TToggleMenu t{keyboardTx(ffi, "Reverse mouse wheel"), on, {}};
    if (!viewOnly) {
      t.onChanged = [b](bool value) {
        if (b) b->platform().bind().sessionSetReverseMouseWheel(b->sessionId, value ? QStringLiteral("Y") : QStringLiteral("N"));
      };
    }
    out.push_back(std::move(t));
    TToggleMenu s{keyboardTx(ffi, "swap-left-right-mouse"),
                  core.sessionGetToggleOptionSync(sid, QStringLiteral("swap-left-right-mouse")), {}};
    if (!viewOnly) s.onChanged = toggler(QStringLiteral("swap-left-right-mouse"));
    registerFor(swapButtons, s.onChanged);
    buttonsShown = true;
    out.push_back(std::move(s));
  }
  if (!swapShown) shortcuts.unregisterHandler(swapKeys);
  if (!buttonsShown) shortcuts.unregisterHandler(swapButtons);
  return out;
}

MenuEntries keyboardMenuEntries(model::FFI& ffi, const QString& peerId, const std::optional<QString>& mode,
                                const KeyboardMenuServices& services) {
  auto& core = ffi.platform().bind();
  model::FfiModel& m = ffi.ffiModel();
  const model::PeerInfo& pi = m.pi();
  const bool viewOnly = m.viewOnly;
  QPointer<model::FFI> b(&ffi);
  MenuEntries out = keyboardModeEntries(ffi, mode, inputSourceOf(services));

  const QString localPlatform = desktop::getLocalPlatformForKBLayoutType(pi.platform);
  if (!localPlatform.isEmpty()) {
    out.push_back(TDivider{});
    TTextMenu t;
    utils::ObservableText& shown = desktop::kbLayoutType(*ffi.env().states);
    t.text = keyboardTx(ffi, "Local keyboard type") + QStringLiteral(": ") + shown.value();
    if (!viewOnly) {
      t.onPressed = [b, localPlatform] {
        if (b) desktop::showKBLayoutTypeChooser(localPlatform, b->dialogManager(), desktop::kbLayoutStoreOf(*b));
      };
    }
    out.push_back(std::move(t));
  }

  for (MenuEntry& e : inputSourceEntries(ffi, core.mainSupportedInputSource(), services)) out.push_back(std::move(e));
  out.push_back(TDivider{});

  TToggleMenu view{keyboardTx(ffi, "View Mode"), viewOnly, {}};
  if (versionCmp(ffi.platform(), pi.version, QStringLiteral("1.2.0")) >= 0 && m.keyboard()) {
    view.onChanged = [b, peerId](bool chosen) {
      runMenuTask([b, peerId, chosen]() -> QCoro::Task<void> {
        auto pick = pickViewMode(b, peerId, chosen);
        co_await std::move(pick);
      }, "view mode");
    };
  }
  out.push_back(std::move(view));
  if (pi.platform == QLatin1String("Windows") || pi.platform == QLatin1String("Mac OS") ||
      pi.platform == QLatin1String("Linux")) {
    TToggleMenu cursor{keyboardTx(ffi, "Show my cursor"), m.showMyCursor, [b, peerId](bool chosen) {
                         runMenuTask([b, peerId, chosen]() -> QCoro::Task<void> {
                           auto pick = pickShowMyCursor(b, peerId, chosen);
                           co_await std::move(pick);
                         }, "show my cursor");
                       }};
    out.push_back(std::move(cursor));
  }
  out.push_back(TDivider{});

  const MenuEntries toggles = toolbarKeyboardToggles(ffi);
  for (const MenuEntry& e : toggles) out.push_back(e);
  if (!toggles.empty()) out.push_back(TDivider{});

  if (m.keyboard()) {
    TTextMenu speed;
    speed.text = keyboardTx(ffi, "Trackpad speed");
    if (!viewOnly) {
      std::function<void(model::FFI&)> dialog = services.trackpadSpeedDialog;
      speed.onPressed = [b, dialog] {
        if (!b) return;
        if (dialog) {
          dialog(*b);
        } else {
          settings::trackpadSpeedDialog(b->sessionId, *b);
        }
      };
    }
    out.push_back(std::move(speed));
  }

  if (pi.platform == QLatin1String("Android") && versionCmp(ffi.platform(), pi.version, QStringLiteral("1.2.7")) >= 0) {
    out.push_back(TDivider{});
    using Press = QCoro::Task<void> (*)(model::InputModel&);
    const std::pair<const char*, Press> buttons[] = {
        {"Back", [](model::InputModel& i) -> QCoro::Task<void> { i.onMobileBack(); co_return; }},
        {"Home", [](model::InputModel& i) -> QCoro::Task<void> {
           auto sent = i.onMobileHome();
           co_await std::move(sent);
         }},
        {"Apps", [](model::InputModel& i) -> QCoro::Task<void> {
           auto sent = i.onMobileApps();
           co_await std::move(sent);
         }},
        {"Volume up", [](model::InputModel& i) -> QCoro::Task<void> {
           auto sent = i.onMobileVolumeUp();
           co_await std::move(sent);
         }},
        {"Volume down", [](model::InputModel& i) -> QCoro::Task<void> {
           auto sent = i.onMobileVolumeDown();
           co_await std::move(sent);
         }},
        {"Power", [](model::InputModel& i) -> QCoro::Task<void> {
           auto sent = i.onMobilePower();
           co_await std::move(sent);
         }},
    };
    for (const auto& [label, press] : buttons) {
      out.push_back(TTextMenu{keyboardTx(ffi, label), [b, press = press] {
                                runMenuTask([b, press]() -> QCoro::Task<void> {
                                  if (!b) co_return;
                                  auto pressing = press(b->inputModel());
                                  co_await std::move(pressing);
                                }, "mobile button");
                              }});
    }
  }
  return out;
}

KeyboardMenu::KeyboardMenu(model::FFI& ffi, QString peerId, KeyboardMenuServices services, QWidget* parent)
    : QWidget(parent), ffi_(&ffi), peerId_(std::move(peerId)), services_(services) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  QPointer<KeyboardMenu> self(this);
  button_ = new desktop::IconSubmenuButton(
      ffi,
      [self](const std::function<void()>& rebuild) { return self ? self->entries(rebuild) : MenuEntries{}; },
      QStringLiteral("assets/keyboard_mouse.svg"), ffi.dialogManager().translate(QStringLiteral("Keyboard Settings")),
      this);
  row->addWidget(button_);
  connect(&ffi.ffiModel(), &model::FfiModel::changed, this, &KeyboardMenu::follow);
  follow();
}

void KeyboardMenu::follow() { setVisible(ffi_ && ffi_->ffiModel().keyboard()); }

MenuEntries KeyboardMenu::entries(const std::function<void()>& rebuild) {
  if (!ffi_) return {};
  if (fresh_) {
    fresh_ = false;
  } else if (!reading_) {
    reading_ = true;
    QPointer<KeyboardMenu> self(this);
    [](QPointer<KeyboardMenu> self, QPointer<model::FFI> b, std::function<void()> rebuild) -> QCoro::Task<void> {
      std::optional<QString> mode;
      try {
        auto read = b->platform().bind().sessionGetKeyboardMode(b->sessionId);
        mode = (co_await std::move(read)).value_or(QStringLiteral("legacy"));
      } catch (const std::exception& e) {
        qDebug() << "keyboard mode not read:" << e.what();
      }
      if (!self) co_return;
      self->reading_ = false;
      self->mode_ = mode;
      if (!mode) co_return;
      self->fresh_ = true;
      rebuild();
    }(self, ffi_, rebuild);
  }
  return keyboardMenuEntries(*ffi_, peerId_, mode_, services_);
}

}  // namespace kestrine::ui::toolbar
