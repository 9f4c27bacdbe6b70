#include "common/widgets/toolbar/privacy_menu.h"

#include <QJsonArray>
#include <QPointer>

#include "common/msg_box.h"
#include "models/shared_state.h"
#include "utils/text_helpers.h"
#include "generated_bridge/kestrine_impl.h"
#include "models/model/ffi.h"
#include "utils/native_model.h"
#include "models/model/ffi_model.h"

namespace kestrine::ui::toolbar {
namespace {

QString privacyTx(model::FFI& ffi, const QString& text) { return ffi.dialogManager().translate(text); }

bool privacyRightGranted(model::FFI& ffi) {
  return ffi.ffiModel().permissions().value(QStringLiteral("privacy_mode"), true);
}

}  // namespace

bool isWindowsMode1PrivacyImpl(const QString& implKey) {
  return implKey == QLatin1String("privacy_mode_impl_mag") ||
         implKey == QLatin1String("privacy_mode_impl_exclude_from_capture");
}

bool allowDisplaySwitchInPrivacyMode(model::FFI& ffi, const QString& implKey) {
  const model::PeerInfo& pi = ffi.ffiModel().pi();
  if (pi.platform == QLatin1String("Mac OS")) return true;
  if (pi.platform != QLatin1String("Windows")) return false;
  return isWindowsMode1PrivacyImpl(implKey) && versionCmp(ffi.platform(), pi.version, QStringLiteral("1.4.8")) >= 0;
}

bool checkDisplayAllowedForPrivacyMode(model::FFI& ffi, const QString& implKey, bool on) {
  if (!on) return true;
  if (allowDisplaySwitchInPrivacyMode(ffi, implKey)) return true;
  if (ffi.ffiModel().pi().currentDisplay == 0 && !ffi.platform().bind().sessionIsMultiUiSession(ffi.sessionId))
    return true;
  msgBox(ffi.sessionId, QStringLiteral("custom-nook-nocancel-hasclose"), QStringLiteral("info"),
         QStringLiteral("Please switch to Display 1 first"), QString(), ffi.dialogManager(), MsgBoxEnv{});
  return false;
}

qint64 togglePrivacyModeTime(model::FFI& ffi) {
  std::optional<qint64>& last = ffi.states().lastPrivacyToggleMs;
  if (!last) last = ffi.clock().nowMs() - 3600 * 1000;
  return *last;
}

void markPrivacyModeToggled(model::FFI& ffi) { ffi.states().lastPrivacyToggleMs = ffi.clock().nowMs(); }

std::vector<TToggleMenu> toolbarPrivacyMode(const QString& privacyState, model::FFI& ffi) {
  const bool privacyOn = !privacyState.isEmpty();
  const bool granted = privacyRightGranted(ffi);
  if (!granted && !privacyOn) return {};
  const bool viewOnly = ffi.ffiModel().viewOnly;
  QPointer<model::FFI> bundle(&ffi);
  const QJsonValue list = ffi.ffiModel().pi().platformAdditions.value(QStringLiteral("supported_privacy_mode_impl"));

  auto defaultEntry = [&](const QString& implKey, std::function<void(model::FFI&)> action) {
    TToggleMenu e{privacyTx(ffi, QStringLiteral("Privacy mode")), privacyOn, {}};
    if (!viewOnly && (granted || privacyOn))
      e.onChanged = [bundle, implKey, action](bool v) {
        if (!bundle || !checkDisplayAllowedForPrivacyMode(*bundle, implKey, v)) return;
        action(*bundle);
      };
    return e;
  };

  if (list.isUndefined() || list.isNull())
    return {defaultEntry(QString::fromLatin1(kDefaultPrivacyImpl), [](model::FFI& b) {
      b.platform().bind().sessionToggleOption(b.sessionId, QStringLiteral("privacy-mode"));
      markPrivacyModeToggled(b);
    })};

  // Items that are not [key, label] pairs of texts are skipped: there is nothing to turn on.
  QList<std::pair<QString, QString>> pairs;
  for (const QJsonValue& item : list.toArray()) {
    const QJsonArray pair = item.toArray();
    if (pair.size() < 2 || !pair[0].isString() || !pair[1].isString()) continue;
    pairs.append({pair[0].toString(), pair[1].toString()});
  }
  if (pairs.isEmpty()) return {};
  if (pairs.size() == 1) {
    const QString key = pairs.front().first;
    return {defaultEntry(key, [key, privacyOn](model::FFI& b) {
      b.platform().bind().sessionTogglePrivacyMode(b.sessionId, key, !privacyOn);
      markPrivacyModeToggled(b);
    })};
  }
  std::vector<TToggleMenu> out;
  for (const auto& pair : pairs) {
    // A plain variable, not a structured binding: clang 14 cannot capture those in a lambda.
    const QString key = pair.first;
    const QString& labelKey = pair.second;
    const bool active = privacyState == key;
    if (!granted && !active) continue;
    TToggleMenu e{privacyTx(ffi, labelKey), active, {}};
    if (!viewOnly && (granted || active))
      e.onChanged = [bundle, key, granted](bool v) {
        if (!bundle || (v && !granted)) return;
        if (!checkDisplayAllowedForPrivacyMode(*bundle, key, v)) return;
        markPrivacyModeToggled(*bundle);
        bundle->platform().bind().sessionTogglePrivacyMode(bundle->sessionId, key, v);
      };
    out.push_back(std::move(e));
  }
  return out;
}

MenuEntries privacyModeMenuEntries(model::FFI& ffi, const QString& peerId) {
  const auto* state = PrivacyModeState::find(ffi.states(), peerId);
  const QString privacy = state ? state->value() : QString();
  const bool on = !privacy.isEmpty();
  if (ffi.connType != model::ConnType::defaultConn) return {};
  if (!ffi.ffiModel().pi().features.privacyMode && !on) return {};
  if (!ffi.ffiModel().keyboard() && !on) return {};
  const std::vector<TToggleMenu> entries = toolbarPrivacyMode(privacy, ffi);
  MenuEntries out;
  if (entries.size() == 1) {
    out.push_back(entries.front());
  } else if (entries.size() > 1) {
    out.push_back(TDivider{});
    TSubmenu sub{privacyTx(ffi, QStringLiteral("Privacy mode")), {}};
    for (const TToggleMenu& e : entries) sub.children.push_back(e);
    out.push_back(std::move(sub));
  }
  return out;
}

}  // namespace kestrine::ui::toolbar
