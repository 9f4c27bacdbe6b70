#include "models/input_shortcut_dispatch.h"

#include <qcoro/qcorosignal.h>

#include <exception>

#include "models/shared_state.h"
#include "generated_bridge/kestrine_impl.h"
#include "models/input_key_tables.h"
#include "models/input_model.h"
#include "models/model/ffi.h"
#include "models/model/ffi_model.h"
#include "models/model/model_log.h"
#include "models/model/shortcut_model.h"
#include "utils/native_model.h"

namespace kestrine::ui::input {

namespace {

// Tab and session changes must not leave the peer holding a key it got by name.
const QSet<QString>& deferredActions() {
  static const QSet<QString> ids{QStringLiteral("close_tab"),      QStringLiteral("switch_tab_next"),
                                 QStringLiteral("switch_tab_prev"), QStringLiteral("restart_remote"),
                                 QStringLiteral("switch_sides"),    QStringLiteral("toggle_chat"),
                                 QStringLiteral("send_clipboard_keystrokes")};
  return ids;
}
bool releasesForwardedKeys(const QString& action) {
  static const QSet<QString> ids{QStringLiteral("toggle_view_only"), QStringLiteral("toggle_show_my_cursor"),
                                 QStringLiteral("keyboard_mode_map"), QStringLiteral("keyboard_mode_translate"),
                                 QStringLiteral("keyboard_mode_legacy")};
  return ids.contains(action) || deferredActions().contains(action);
}
const QString kClipboardAction = QStringLiteral("send_clipboard_keystrokes");

}  // namespace

bool isModifierUsage(uint32_t usbHid) { return usbHid >= kUsageControlLeft && usbHid <= kUsageMetaRight; }

void PendingResult::finish() {
  done_ = true;
  emit finished();
}

QCoro::Task<void> PendingResult::wait(std::shared_ptr<PendingResult> pending) {
  if (!pending || pending->done()) co_return;
  auto finished = qCoro(pending.get(), &PendingResult::finished);
  co_await std::move(finished);
}

std::shared_ptr<PendingResult> PendingResult::start(std::function<QCoro::Task<void>()> work) {
  auto pending = std::make_shared<PendingResult>();
  auto runner = [](std::function<QCoro::Task<void>()> fn, std::shared_ptr<PendingResult> p) -> QCoro::Task<void> {
    try {
      auto started = fn();
      co_await started;
    } catch (...) {
      // The waiters only need to know that it ended.
    }
    p->finish();
  };
  auto task = runner(std::move(work), pending);
  (void)task;
  return pending;
}

LocalOvrinShortcutDispatcher::LocalOvrinShortcutDispatcher(std::function<void(const QString&)> onAction,
                                                           LocalShortcutKeys& keys)
    : onAction_(std::move(onAction)), keys_(keys) {}

bool LocalOvrinShortcutDispatcher::tryDispatch(const KeyEvent& e, const Matcher& match, bool viewOnly) {
  return dispatch(e.usbHid, e.kind == KeyKind::down, match, {}, e.kind == KeyKind::up, viewOnly);
}

bool LocalOvrinShortcutDispatcher::tryDispatchRaw(const RawKeyEvent& e, const Matcher& match,
                                                  const Release& releaseModifiers, bool viewOnly) {
  return dispatch(e.usbHid, e.down && !e.repeat, match, releaseModifiers, !e.down, viewOnly);
}

bool LocalOvrinShortcutDispatcher::dispatch(uint32_t key, bool down, const Matcher& match,
                                            const Release& releaseModifiers, bool up, bool viewOnly) {
  if (up) {
    if (!keys_.firedKeys.remove(key)) return false;
    std::optional<LocalShortcutKeys::KeyUpAction> deferred;
    std::optional<LocalShortcutKeys::ClipboardRelease> clipboard;
    if (auto it = keys_.keyUpActions.find(key); it != keys_.keyUpActions.end()) {
      deferred = it->second;
      keys_.keyUpActions.erase(it);
    }
    if (auto it = keys_.clipboardModifierReleases.find(key); it != keys_.clipboardModifierReleases.end()) {
      clipboard = it->second;
      keys_.clipboardModifierReleases.erase(it);
    }
    if (deferred && deferred->dispatcher) {
      Release before;
      if (clipboard) before = [pending = clipboard->release] { return PendingResult::wait(pending); };
      auto work = deferred->dispatcher->trigger(deferred->action, before);
      (void)work;
    }
    return true;
  }
  if (keys_.firedKeys.contains(key)) return true;
  if (!down) return false;
  const std::optional<QString> action = match ? match() : std::nullopt;
  if (!action) return false;
  keys_.firedKeys.insert(key);
  if (viewOnly) resumeAfterViewOnly_ = true;
  const bool deferred = deferredActions().contains(*action);
  if (deferred) {
    keys_.keyUpActions[key] = {QPointer<LocalOvrinShortcutDispatcher>(this), *action};
  } else {
    keys_.keyUpActions.erase(key);
  }
  if (*action == kClipboardAction && releaseModifiers) {
    auto pending = PendingResult::start(releaseModifiers);
    keys_.clipboardModifierReleases[key] = {QPointer<LocalOvrinShortcutDispatcher>(this), pending};
    auto work = trigger(std::nullopt, [pending] { return PendingResult::wait(pending); });
    (void)work;
  } else if (deferred) {
    auto work = trigger(std::nullopt, releaseModifiers);
    (void)work;
  } else {
    auto work = trigger(action, releaseModifiers);
    (void)work;
  }
  return true;
}

QCoro::Task<void> LocalOvrinShortcutDispatcher::trigger(std::optional<QString> action, Release before) {
  return run(QPointer<LocalOvrinShortcutDispatcher>(this), std::move(action), std::move(before));
}

QCoro::Task<void> LocalOvrinShortcutDispatcher::run(QPointer<LocalOvrinShortcutDispatcher> self,
                                                    std::optional<QString> action, Release before) {
  if (!self) co_return;
  const int generation = self->generation_;
  try {
    if (before) {
      auto released = before();
      co_await released;
    }
    if (!action || !self || self->generation_ != generation) co_return;
    if (releasesForwardedKeys(*action) && !self->forwardedKeyReleases_.empty()) {
      std::map<uint32_t, Release> releases;
      releases.swap(self->forwardedKeyReleases_);
      std::vector<std::shared_ptr<PendingResult>> started;
      for (auto& [key, release] : releases) started.push_back(PendingResult::start(release));
      for (auto& pending : started) {
        auto waited = PendingResult::wait(pending);
        co_await waited;
      }
    }
    if (self && self->generation_ == generation) self->onAction_(*action);
  } catch (const std::exception& error) {
    qCDebug(model::lcSession).noquote() << QStringLiteral("Local shortcut failed for ") + *action +
                                               QStringLiteral(": ") + QString::fromUtf8(error.what()) +
                                               QLatin1Char('\n');
  } catch (...) {
    qCDebug(model::lcSession).noquote() << QStringLiteral("Local shortcut failed for ") + action.value_or(QString()) +
                                               QStringLiteral(": unknown error\n");
  }
}

void LocalOvrinShortcutDispatcher::recordForwardedKey(uint32_t usbHid, bool down, Release release) {
  if (isModifierUsage(usbHid)) return;
  if (down) {
    forwardedKeyReleases_.try_emplace(usbHid, std::move(release));
  } else {
    forwardedKeyReleases_.erase(usbHid);
  }
}

QList<uint32_t> LocalOvrinShortcutDispatcher::takeModifiers(uint32_t key, bool down, const QSet<uint32_t>& pressed) {
  modifiersToRestore_.removeIf([&pressed](uint32_t k) { return !pressed.contains(k); });
  if (!down || isModifierUsage(key)) return {};
  QList<uint32_t> out;
  out.swap(modifiersToRestore_);
  return out;
}

QList<uint32_t> LocalOvrinShortcutDispatcher::takeModifiersToRestore(const KeyEvent& e, const QSet<uint32_t>& pressed) {
  return takeModifiers(e.usbHid, e.kind != KeyKind::up, pressed);
}

QList<uint32_t> LocalOvrinShortcutDispatcher::takeRawModifiersToRestore(const RawKeyEvent& e,
                                                                        const QSet<uint32_t>& pressed) {
  return takeModifiers(e.usbHid, e.down, pressed);
}

bool LocalOvrinShortcutDispatcher::resumeModifiersAfterViewOnly(uint32_t usbHid, const QSet<uint32_t>& pressed) {
  if (!resumeAfterViewOnly_) return false;
  resumeAfterViewOnly_ = false;
  QList<uint32_t> held(pressed.begin(), pressed.end());
  std::sort(held.begin(), held.end());
  for (uint32_t k : held)
    if (isModifierUsage(k) && k != usbHid && !modifiersToRestore_.contains(k)) modifiersToRestore_ << k;
  return true;
}

void LocalOvrinShortcutDispatcher::clear() {
  std::erase_if(keys_.keyUpActions, [this](const auto& entry) { return entry.second.dispatcher == this; });
  std::erase_if(keys_.clipboardModifierReleases, [this](const auto& entry) { return entry.second.dispatcher == this; });
  modifiersToRestore_.clear();
  forwardedKeyReleases_.clear();
  resumeAfterViewOnly_ = false;
  ++generation_;
}

}  // namespace kestrine::ui::input

namespace kestrine::ui::model {

using namespace input;

namespace {

bridge::KestrineImpl* liveCore(const QPointer<FFI>& bundle) {
  if (!bundle || bundle->env().platform == nullptr || !bundle->platform().isBound()) return nullptr;
  return &bundle->platform().bind();
}

// One per window: the registry is the window's.
LocalShortcutKeys& windowKeys(const QPointer<FFI>& bundle) {
  if (!bundle) {
    static LocalShortcutKeys detached;
    return detached;
  }
  const QString tag = QStringLiteral("local_shortcut_keys");
  SharedStateRegistry& registry = bundle->states();
  if (auto* keys = registry.find<LocalShortcutKeys>(tag)) return *keys;
  registry.put(tag, std::make_unique<LocalShortcutKeys>());
  return *registry.find<LocalShortcutKeys>(tag);
}

QString legacyName(uint32_t usbHid, uint64_t logicalKey, const QString& label) {
  if (auto byUsage = legacyNameByUsage(usbHid)) return *byUsage;
  if (auto byKey = legacyNameByLogicalKey(logicalKey)) return *byKey;
  return label;
}

bool anyOf(const QSet<uint32_t>& pressed, uint32_t a, uint32_t b) { return pressed.contains(a) || pressed.contains(b); }

}  // namespace

LocalOvrinShortcutDispatcher& InputModel::localOvrinShortcuts() {
  if (!localOvrinShortcuts_) {
    localOvrinShortcuts_ = std::make_unique<LocalOvrinShortcutDispatcher>(
        [bundle = parent](const QString& action) {
          if (bundle && !bundle->closed) bundle->shortcutModel().onTriggered(action);
        },
        windowKeys(parent));
  }
  return *localOvrinShortcuts_;
}

void InputModel::trackPressedKey(uint32_t usbHid, bool down) {
  QSet<uint32_t>& pressed = windowKeys(parent).pressed;
  if (down) {
    pressed.insert(usbHid);
  } else {
    pressed.remove(usbHid);
  }
}

const QSet<uint32_t>& InputModel::pressedKeys() const { return windowKeys(parent).pressed; }

bool InputModel::tryDispatchOvrinShortcut(const KeyEvent& e) {
  const uint32_t key = e.usbHid;
  return localOvrinShortcuts().tryDispatch(
      e,
      [this, key] {
        const QSet<uint32_t>& p = pressedKeys();
        return matchOvrinShortcut(key, anyOf(p, kUsageAltLeft, kUsageAltRight), anyOf(p, kUsageMetaLeft, kUsageMetaRight),
                                  anyOf(p, kUsageControlLeft, kUsageControlRight),
                                  anyOf(p, kUsageShiftLeft, kUsageShiftRight));
      },
      isViewOnly());
}

bool InputModel::tryDispatchRawOvrinShortcut(const RawKeyEvent& e, bool releaseModifiers) {
  LocalOvrinShortcutDispatcher::Release release;
  if (releaseModifiers) release = [self = QPointer<InputModel>(this)]() -> QCoro::Task<void> {
      if (!self) co_return;
      auto released = self->releaseOvrinShortcutModifiers();
      co_await released;
    };
  const RawKeyData data = e.data;
  const uint32_t key = e.usbHid;
  return localOvrinShortcuts().tryDispatchRaw(
      e, [this, key, data] { return matchOvrinShortcut(key, data.alt, data.meta, data.ctrl, data.shift); }, release,
      isViewOnly());
}

std::optional<QString> InputModel::matchOvrinShortcut(uint32_t usbHid, bool alt, bool meta, bool ctrl, bool shift) {
  if (isCameraView()) return std::nullopt;
  const std::optional<QString> keyName = physicalKeyName(usbHid);
  if (!keyName) return std::nullopt;
  auto* core = liveCore(parent);
  if (core == nullptr) return std::nullopt;
  const ShortcutConfig config = ShortcutModel::config(*core, true);
  if (!config.enabled || config.passThrough) return std::nullopt;
  QStringList held;
  if (meta) held << QStringLiteral("primary");
  if (ctrl) held << QStringLiteral("ctrl");
  if (alt) held << QStringLiteral("alt");
  if (shift) held << QStringLiteral("shift");
  for (const ShortcutBinding& b : config.bindings) {
    if (b.key != *keyName) continue;
    const QStringList mods = canonicalShortcutModsForSave(shortcutModSetFrom(b.mods));
    // A binding without modifiers would steal plain typing.
    if (!mods.isEmpty() && mods == held) return b.action;
  }
  return std::nullopt;
}

void InputModel::trackOvrinShortcutKey(const RawKeyEvent& e, bool down, bool up) {
  if (!down && !up) return;
  if (down && !keyboardPerm()) return;
  const QString name = legacyName(e.usbHid, e.logicalKey, e.label);
  localOvrinShortcuts().recordForwardedKey(e.usbHid, down, [self = QPointer<InputModel>(this), name]() -> QCoro::Task<void> {
    auto* core = self ? liveCore(self->parent) : nullptr;
    if (core == nullptr) co_return;
    auto sent = core->sessionInputKey(self->sessionId, name, false, false, false, false, false, false);
    co_await sent;
  });
}

void InputModel::restoreOvrinShortcutModifiers(const KeyEvent& e) {
  for (uint32_t key : localOvrinShortcuts().takeModifiersToRestore(e, pressedKeys()))
    newKeyboardMode(QString(), session::hidUsage(key), true);
}

void InputModel::restoreRawOvrinShortcutModifiers(const RawKeyEvent& e, bool mapMode) {
  const QList<uint32_t> keys = localOvrinShortcuts().takeRawModifiersToRestore(e, pressedKeys());
  // Legacy keys carry the modifier flags themselves.
  if (!mapMode) return;
  for (uint32_t key : keys) newKeyboardMode(QString(), session::hidUsage(key), true);
}

void InputModel::syncOvrinShortcutModifiersAfterViewOnly(uint32_t usbHid) {
  if (!inputSourceOvrin()) return;
  const QSet<uint32_t>& p = pressedKeys();
  if (!localOvrinShortcuts().resumeModifiersAfterViewOnly(usbHid, p)) return;
  modifiers.ctrl = anyOf(p, kUsageControlLeft, kUsageControlRight);
  modifiers.alt = anyOf(p, kUsageAltLeft, kUsageAltRight);
  modifiers.shift = anyOf(p, kUsageShiftLeft, kUsageShiftRight);
  modifiers.command = anyOf(p, kUsageMetaLeft, kUsageMetaRight);
}

bool InputModel::needsShortcutMenuGuard(const QSet<uint32_t>& pressed, bool swap) const {
  if (peerPlatform() != QLatin1String("Windows")) return false;
  const bool alt = anyOf(pressed, kUsageAltLeft, kUsageAltRight);
  const bool win = swap ? anyOf(pressed, kUsageControlLeft, kUsageControlRight)
                        : anyOf(pressed, kUsageMetaLeft, kUsageMetaRight);
  const bool control = swap ? anyOf(pressed, kUsageMetaLeft, kUsageMetaRight)
                            : anyOf(pressed, kUsageControlLeft, kUsageControlRight);
  return (alt || win) && !control && !anyOf(pressed, kUsageShiftLeft, kUsageShiftRight);
}

QCoro::Task<void> InputModel::sendShortcutMenuControl(bool down, QSet<uint32_t> pressed, bool swap) {
  auto* core = liveCore(parent);
  if (core == nullptr) co_return;
  auto sent = core->sessionInputKey(sessionId, swap ? QStringLiteral("Meta") : QStringLiteral("VK_CONTROL"), down, false,
                                    down && anyOf(pressed, kUsageAltLeft, kUsageAltRight),
                                    down && anyOf(pressed, kUsageControlLeft, kUsageControlRight), false,
                                    down && anyOf(pressed, kUsageMetaLeft, kUsageMetaRight));
  co_await sent;
}

QCoro::Task<void> InputModel::releaseOvrinShortcutModifiers() {
  QPointer<InputModel> self(this);
  auto* core = liveCore(parent);
  if (core == nullptr) co_return;
  const QSet<uint32_t> pressed = pressedKeys();
  const bool swap = peerPlatform() == QLatin1String("Windows") &&
                    core->sessionGetToggleOptionSync(sessionId, QStringLiteral("allow_swap_key"));
  const bool guard = needsShortcutMenuGuard(pressed, swap);
  if (guard) {
    auto sent = sendShortcutMenuControl(true, pressed, swap);
    co_await sent;
    if (!self || !liveCore(parent)) co_return;
  }
  std::vector<QCoro::Task<void>> sends;
  for (uint32_t key : {kUsageControlLeft, kUsageControlRight, kUsageAltLeft, kUsageAltRight, kUsageShiftLeft,
                       kUsageShiftRight, kUsageMetaLeft, kUsageMetaRight}) {
    if (!pressed.contains(key)) continue;
    sends.push_back(core->sessionInputKey(sessionId, legacyNameByUsage(key).value_or(QString()), false, false, false,
                                          false, false, false));
  }
  for (auto& s : sends) {
    try {
      co_await s;
    } catch (const std::exception& error) {
      qCDebug(lcSession) << "Releasing a modifier failed:" << error.what();
    }
  }
  if (guard && self && liveCore(parent)) {
    auto sent = sendShortcutMenuControl(false, pressed, swap);
    co_await sent;
  }
}

}  // namespace kestrine::ui::model
