#include "utils/host_channel.h"

#include <QLoggingCategory>
#include <QPointer>

#include <exception>

namespace kestrine::ui {

Q_LOGGING_CATEGORY(lcHost, "kestrine.ui.host")

QCoro::Task<void> ZqPlatformChannel::changeSystemWindowTheme(QString themeName) {
  QVariantMap args;
  args.insert(QStringLiteral("themeName"), themeName);
  auto call = host_.invoke(QStringLiteral("setWindowTheme"), args);
  co_await std::move(call);
}

QCoro::Task<bool> ZqPlatformChannel::bumpMouse(int dx, int dy) {
  QVariantMap args;
  args.insert(QStringLiteral("dx"), dx);
  args.insert(QStringLiteral("dy"), dy);
  auto call = host_.invoke(QStringLiteral("bumpMouse"), args);
  const QVariant r = co_await std::move(call);
  co_return r.typeId() == QMetaType::Bool && r.toBool();
}

QCoro::Task<void> ZqPlatformChannel::terminate() {
  auto call = host_.invoke(QStringLiteral("terminate"), QVariantMap());
  co_await std::move(call);
}

namespace {
std::optional<bool> boolAnswer(const QVariant& r) {
  if (!r.isValid()) return std::nullopt;
  return r.typeId() == QMetaType::Bool && r.toBool();
}
}  // namespace

QCoro::Task<std::optional<bool>> ZqPlatformChannel::enableNativeRelativeMouseMode() {
  auto call = host_.invoke(QStringLiteral("enableNativeRelativeMouseMode"), QVariantMap());
  co_return boolAnswer(co_await std::move(call));
}

QCoro::Task<std::optional<bool>> ZqPlatformChannel::disableNativeRelativeMouseMode() {
  auto call = host_.invoke(QStringLiteral("disableNativeRelativeMouseMode"), QVariantMap());
  co_return boolAnswer(co_await std::move(call));
}

namespace {
// One run of the action; the periodic timer waits for it before the next tick may run.
QCoro::Task<void> runOnce(std::function<QCoro::Task<void>()> action, std::shared_ptr<bool> busy) {
  *busy = true;
  try {
    auto run = action();
    co_await std::move(run);
  } catch (const std::exception& e) {
    qCWarning(lcHost) << "periodic action failed:" << e.what();
  }
  *busy = false;
}
}  // namespace

QTimer* periodicImmediate(std::chrono::milliseconds period, std::function<QCoro::Task<void>()> action, QObject* parent) {
  auto* timer = new QTimer(parent);
  auto busy = std::make_shared<bool>(false);
  QTimer::singleShot(0, timer, [action, busy] { runOnce(action, busy); });
  QObject::connect(timer, &QTimer::timeout, timer, [action, busy] {
    if (!*busy) runOnce(action, busy);
  });
  timer->start(period);
  return timer;
}

QCoro::Task<void> ShutdownRule::onActiveWindowChanged(QSet<int> activeWindows) {
  QStringList ids;
  for (int id : activeWindows) ids << QString::number(id);
  ids.sort();
  qCInfo(lcHost).noquote() << QStringLiteral("[MultiWindowHandler] active window changed: {%1}").arg(ids.join(QStringLiteral(", ")));
  if (!activeWindows.isEmpty() || timer_) co_return;
  try {
    auto close = host_.closeAllSubWindows();
    co_await std::move(close);
  } catch (const std::exception& e) {
    qCWarning(lcHost) << "Failed to close sub windows:" << e.what();
  }
  qCInfo(lcHost) << "Start closing Kestrine...";
  host_.allowMainWindowClose();
  host_.closeMainWindow();
  ShutdownHost* host = &host_;
  timer_ = periodicImmediate(period_, [host]() { return host->terminate(); }, this);
}

void WakelockManager::enable(const QString& key) {
  if (!platform_.enabled || !platform_.enabled()) return;
  keys_.insert(key);
  if (!held_) {
    if (platform_.hold) platform_.hold(true);
    held_ = true;
  }
}

void WakelockManager::disable(const QString& key) {
  keys_.remove(key);
  if (keys_.isEmpty() && held_) {
    if (platform_.hold) platform_.hold(false);
    held_ = false;
  }
}

}  // namespace kestrine::ui
