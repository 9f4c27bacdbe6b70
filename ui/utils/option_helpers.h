// Options as booleans: the three key classes, the defaults that differ in a custom client, the
// readers and writers per store, and the built-in switches.
#pragma once

#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>

namespace kestrine::ui {

class PlatformFFI;

// Pure conversions by the key's class (case-sensitive): keys beginning "enable-" are on unless
// "N"; keys beginning "allow-" and "stop-service", "direct-server", "force-always-relay" are on
// only for "Y"; everything else ("enable-udp-punch", "enable-ipv6-punch", "enable-webrtc"
// included) is on unless "N" and written "Y"/"N".
bool option2bool(const QString& key, const QString& value);
QString bool2option(const QString& key, bool value, bool customClient);

// The texts a custom client writes where the ordinary product writes the empty text.
struct CustomClientDefaults {
  QString yes, no, lang, theme, whitelist, approveMode, accessMode;
  static CustomClientDefaults of(bool customClient);
};

// The instance's option helpers over its binding. Caches whether the build is a custom client
// and the application name (asked again while it is empty) for the life of the instance.
class OptionHelpers {
 public:
  explicit OptionHelpers(PlatformFFI& ffi) : ffi_(ffi) {}

  bool isCustomClient();
  QString appName();
  CustomClientDefaults defaults() { return CustomClientDefaults::of(isCustomClient()); }
  QString defaultOptionYes() { return defaults().yes; }
  QString defaultOptionNo() { return defaults().no; }
  QString defaultOptionLang() { return defaults().lang; }
  QString defaultOptionTheme() { return defaults().theme; }
  QString defaultOptionWhitelist() { return defaults().whitelist; }
  QString defaultOptionApproveMode() { return defaults().approveMode; }
  QString defaultOptionAccessMode() { return defaults().accessMode; }

  QString toOption(const QString& key, bool value) { return bool2option(key, value, isCustomClient()); }

  QCoro::Task<bool> mainGetBoolOption(QString key);
  bool mainGetBoolOptionSync(const QString& key);
  bool mainGetLocalBoolOptionSync(const QString& key);
  bool mainGetPeerBoolOptionSync(const QString& peerId, const QString& key);
  QCoro::Task<void> mainSetBoolOption(QString key, bool value);
  QCoro::Task<void> mainSetLocalBoolOption(QString key, bool value);

  bool isOptionFixed(const QString& key);
  // Built-in switches: only exactly "Y" switches the feature off.
  bool isChangeIdDisabled();
  bool isUnlockPinDisabled();
  bool isChangePermanentPasswordDisabled();
  // "" and "," both mean an empty list.
  bool whitelistNotEmpty();
  bool idWhitelistNotEmpty();

 private:
  bool buildinIsY(const QString& key);
  bool listNotEmpty(const QString& key);

  PlatformFFI& ffi_;
  std::optional<bool> customClient_;
  QString appName_;
};

}  // namespace kestrine::ui
