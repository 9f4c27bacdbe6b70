#include "desktop/pages/desktop_setting_page/account_about_model.h"

#include <QLoggingCategory>

#include <exception>

#include "generated_bridge/kestrine_impl.h"
#include "utils/native_model.h"

Q_LOGGING_CATEGORY(lcSettingsAbout, "kestrine.settings.about")

namespace kestrine::ui::settings {

QCoro::Task<std::optional<AboutInfo>> fetchAboutInfo(PlatformFFI& ffi) {
  AboutInfo info;
  try {
    auto& core = ffi.bind();
    auto license = core.mainGetLicense();
    info.license = co_await std::move(license);
    auto version = core.mainGetVersion();
    info.version = co_await std::move(version);
    auto buildDate = core.mainGetBuildDate();
    info.buildDate = co_await std::move(buildDate);
    auto fingerprint = core.mainGetFingerprint();
    info.fingerprint = co_await std::move(fingerprint);
    auto myId = core.mainGetMyId();
    info.myId = co_await std::move(myId);
  } catch (const std::exception& e) {
    qCWarning(lcSettingsAbout) << "fetching the about texts failed:" << e.what();
    co_return std::nullopt;
  }
  co_return info;
}

QString rightsNotice(const QString& localDateTimeText, const QString& holder) {
  return QStringLiteral("Copyright © ") + localDateTimeText.left(4) + QLatin1Char(' ') + holder + QLatin1Char('.');
}

QCoro::Task<void> WaylandCardModel::load() {
  QPointer<WaylandCardModel> self(this);
  QString token;
  try {
    auto get = ffi_.bind().mainHandleWaylandScreencastRestoreToken(QStringLiteral("get"));
    token = co_await std::move(get);
  } catch (const std::exception& e) {
    qCWarning(lcSettingsAbout) << "reading the Wayland screen selection failed:" << e.what();
  }
  if (!self) co_return;
  token_ = token;
  emit changed();
}

QCoro::Task<QString> WaylandCardModel::clear() {
  QPointer<WaylandCardModel> self(this);
  auto call = ffi_.bind().mainHandleWaylandScreencastRestoreToken(QStringLiteral("clear"));
  const QString error = co_await std::move(call);
  if (error.isEmpty() && self) {
    auto again = load();
    co_await std::move(again);
  }
  co_return error;
}

}  // namespace kestrine::ui::settings
