#include "desktop/pages/desktop_home_page/home_page_model.h"

#include <QLoggingCategory>
#include <QTimer>

#include "utils/option_helpers.h"
#include "models/shared_state.h"
#include "utils/state_global.h"
#include "generated_bridge/kestrine_impl.h"
#include "utils/native_model.h"
#include "models/server_model.h"

Q_LOGGING_CATEGORY(lcHomePage, "kestrine.home")

namespace kestrine::ui::home {

HomeTicker systemHomeTicker() {
  return [](std::chrono::milliseconds period, std::function<void()> tick) -> std::unique_ptr<QObject> {
    auto timer = std::make_unique<QTimer>();
    // Each run starts on time, even while an earlier one still waits for the core: every step
    // compares with the current state, so overlapping runs only repeat work.
    QTimer::singleShot(0, timer.get(), tick);
    QObject::connect(timer.get(), &QTimer::timeout, timer.get(), tick);
    timer->start(period);
    return timer;
  };
}

HomePageModel::HomePageModel(Env env, QObject* parent)
    : QObject(parent), env_(std::move(env)), own_(std::make_unique<utils::ObservableFlag>(false)) {
  if (!env_.ticker) env_.ticker = systemHomeTicker();
}

utils::ObservableFlag& HomePageModel::serviceStopped() {
  if (registered_) return *registered_;
  if (!own_) own_ = std::make_unique<utils::ObservableFlag>(false);
  return *own_;
}

HomePageModel::~HomePageModel() { end(); }

void HomePageModel::start() {
  if (started_ || ended_) return;
  started_ = true;
  QPointer<HomePageModel> self(this);
  timer_ = env_.ticker(kHomeRefreshPeriod, [self] {
    if (self && self->running()) runTick(self);
  });
  if (env_.registry) {
    auto flag = std::make_unique<utils::ObservableFlag>(serviceStopped().value());
    registered_ = flag.get();
    env_.registry->put<utils::ObservableFlag>(kStopServiceTag, std::move(flag));
  }
}

void HomePageModel::end() {
  if (ended_) return;
  ended_ = true;
  timer_.reset();
  if (!env_.registry || !registered_) return;
  // Keep the last value for whoever still reads it from this page.
  own_ = std::make_unique<utils::ObservableFlag>(registered_->value());
  // A rebuilt window's newer page may have registered already: remove only our own entry.
  if (env_.registry->find<utils::ObservableFlag>(kStopServiceTag) == registered_.data())
    env_.registry->remove<utils::ObservableFlag>(kStopServiceTag);
  registered_ = nullptr;
}

QCoro::Task<void> HomePageModel::runTick(QPointer<HomePageModel> self) {
  try {
    auto t = self->tick();
    co_await std::move(t);
  } catch (const std::exception& e) {
    // Only this tick ends; the next one runs as usual.
    qCDebug(lcHomePage) << "home refresh:" << e.what();
  }
}

bool HomePageModel::askPermission(Permission which, bool prompt) {
  auto& core = env_.ffi->bind();
  switch (which) {
    case Permission::screenRecording: return core.mainIsCanScreenRecording(prompt);
    case Permission::accessibility: return core.mainIsProcessTrusted(prompt);
    case Permission::inputMonitoring: return core.mainIsCanInputMonitoring(prompt);
  }
  return false;
}

QCoro::Task<void> HomePageModel::tick() {
  QPointer<HomePageModel> self(this);
  if (!alive()) co_return;
  if (env_.server) {
    auto id = env_.server->fetchID();
    co_await std::move(id);
    if (!self || !self->alive()) co_return;
  }
  auto readError = env_.ffi->bind().mainGetError();
  const QString error = co_await std::move(readError);
  if (!self || !self->alive()) co_return;
  if (error != lastError_) {
    lastError_ = error;
    emit rebuild();
  }
  auto readStop = env_.options->mainGetBoolOption(kStopServiceTag);
  const bool stopped = co_await std::move(readStop);
  if (!self || !self->alive()) co_return;
  if (stopped != serviceStopped().value()) {
    serviceStopped().set(stopped);
    emit rebuild();
  }
  for (Permission p : {Permission::screenRecording, Permission::accessibility, Permission::inputMonitoring}) {
    bool& flag = recheck_[static_cast<int>(p)];
    if (flag && askPermission(p, false)) {
      flag = false;
      emit rebuild();
    }
  }
}

HelpCardInputs HomePageModel::helpCardInputs() {
  HelpCardInputs in;
  auto& core = env_.ffi->bind();
  in.customClient = env_.options->isCustomClient();
  in.incomingOnly = core.isIncomingOnly();
  in.outgoingOnly = core.isOutgoingOnly();
  in.updateUrl = env_.state ? env_.state->updateUrl() : QString();
  in.updateCardClosed = updateCardClosed_;
  in.lastError = lastError_;
  in.serviceStopped = serviceStopped().value();
  in.hideHelpCards = core.mainGetBuildinOption(QStringLiteral("hide-help-cards")) == QLatin1String("Y");
  in.installed = core.mainIsInstalled();
  // Only what the first conditions need is asked: the version only for a card that may show it.
  if (!in.customClient && !in.updateUrl.isEmpty() && !in.updateCardClosed) {
    in.uriPrefix = core.mainUriPrefixSync();
    in.appName = core.mainGetAppNameSync();
    in.newVersion = core.mainGetNewVersion();
  }
  in.canScreenRecording = in.outgoingOnly || askPermission(Permission::screenRecording, false);
  in.processTrusted = in.outgoingOnly || askPermission(Permission::accessibility, false);
  in.canInputMonitoring = askPermission(Permission::inputMonitoring, false);
  in.daemonInstalled = in.outgoingOnly || !in.installed || core.mainIsInstalledDaemon(false);
  return in;
}

void HomePageModel::onPermissionPressed(Permission which) {
  if (!alive()) return;
  try {
    askPermission(which, true);
  } catch (const std::exception& e) {
    qCWarning(lcHomePage) << "permission prompt:" << e.what();
  }
  recheck_[static_cast<int>(which)] = true;
}

void HomePageModel::onInstallDaemonPressed() {
  if (!alive()) return;
  try {
    env_.ffi->bind().mainIsInstalledDaemon(true);
  } catch (const std::exception& e) {
    qCWarning(lcHomePage) << "background service install:" << e.what();
  }
}

void HomePageModel::closeUpdateCard() {
  if (updateCardClosed_) return;
  updateCardClosed_ = true;
  emit rebuild();
}

}  // namespace kestrine::ui::home
