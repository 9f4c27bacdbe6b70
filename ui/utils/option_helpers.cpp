#include "utils/option_helpers.h"

#include "utils/native_model.h"

namespace kestrine::ui {

namespace {

bool isOffByDefault(const QString& key) {
  return key.startsWith(QStringLiteral("allow-")) || key == QStringLiteral("stop-service") ||
         key == QStringLiteral("direct-server") || key == QStringLiteral("force-always-relay");
}

bool isExplicitEnableKey(const QString& key) {
  return key == QStringLiteral("enable-udp-punch") || key == QStringLiteral("enable-ipv6-punch") ||
         key == QStringLiteral("enable-webrtc");
}

}  // namespace

bool option2bool(const QString& key, const QString& value) {
  if (key.startsWith(QStringLiteral("enable-"))) return value != QStringLiteral("N");
  if (isOffByDefault(key)) return value == QStringLiteral("Y");
  return value != QStringLiteral("N");
}

QString bool2option(const QString& key, bool value, bool customClient) {
  const CustomClientDefaults d = CustomClientDefaults::of(customClient);
  if (key.startsWith(QStringLiteral("enable-")) && !isExplicitEnableKey(key)) return value ? d.yes : QStringLiteral("N");
  if (isOffByDefault(key)) return value ? QStringLiteral("Y") : d.no;
  return value ? QStringLiteral("Y") : QStringLiteral("N");
}

CustomClientDefaults CustomClientDefaults::of(bool customClient) {
  if (!customClient) return {};
  return CustomClientDefaults{QStringLiteral("Y"),      QStringLiteral("N"),
                              QStringLiteral("default"), QStringLiteral("system"),
                              QStringLiteral(","),      QStringLiteral("password-click"),
                              QStringLiteral("custom")};
}

bool OptionHelpers::isCustomClient() {
  if (!customClient_) customClient_ = ffi_.bind().isCustomClient();
  return *customClient_;
}

QString OptionHelpers::appName() {
  if (appName_.isEmpty()) appName_ = ffi_.bind().mainGetAppNameSync();
  return appName_;
}

QCoro::Task<bool> OptionHelpers::mainGetBoolOption(QString key) {
  auto read = ffi_.bind().mainGetOption(key);
  const QString value = co_await std::move(read);
  co_return option2bool(key, value);
}

bool OptionHelpers::mainGetBoolOptionSync(const QString& key) {
  return option2bool(key, ffi_.bind().mainGetOptionSync(key));
}

bool OptionHelpers::mainGetLocalBoolOptionSync(const QString& key) {
  return option2bool(key, ffi_.bind().mainGetLocalOption(key));
}

bool OptionHelpers::mainGetPeerBoolOptionSync(const QString& peerId, const QString& key) {
  return option2bool(key, ffi_.bind().mainGetPeerOptionSync(peerId, key));
}

QCoro::Task<void> OptionHelpers::mainSetBoolOption(QString key, bool value) {
  auto write = ffi_.bind().mainSetOption(key, toOption(key, value));
  co_await std::move(write);
}

QCoro::Task<void> OptionHelpers::mainSetLocalBoolOption(QString key, bool value) {
  auto write = ffi_.bind().mainSetLocalOption(key, toOption(key, value));
  co_await std::move(write);
}

bool OptionHelpers::isOptionFixed(const QString& key) { return ffi_.bind().mainIsOptionFixed(key); }

bool OptionHelpers::buildinIsY(const QString& key) {
  return ffi_.bind().mainGetBuildinOption(key) == QStringLiteral("Y");
}

bool OptionHelpers::isChangeIdDisabled() { return buildinIsY(QStringLiteral("disable-change-id")); }
bool OptionHelpers::isUnlockPinDisabled() { return buildinIsY(QStringLiteral("disable-unlock-pin")); }
bool OptionHelpers::isChangePermanentPasswordDisabled() {
  return buildinIsY(QStringLiteral("disable-change-permanent-password"));
}

bool OptionHelpers::listNotEmpty(const QString& key) {
  const QString value = ffi_.bind().mainGetOptionSync(key);
  return !value.isEmpty() && value != QStringLiteral(",");
}

bool OptionHelpers::whitelistNotEmpty() { return listNotEmpty(QStringLiteral("whitelist")); }
bool OptionHelpers::idWhitelistNotEmpty() { return listNotEmpty(QStringLiteral("id-whitelist")); }

}  // namespace kestrine::ui
