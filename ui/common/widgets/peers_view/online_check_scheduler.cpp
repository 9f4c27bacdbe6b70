#include "common/widgets/peers_view/online_check_scheduler.h"

#include <QLoggingCategory>

#include <exception>

namespace kestrine::ui::peers_view {

Q_LOGGING_CATEGORY(lcOnlineChecks, "kestrine.ui.peers_view")

OnlineCheckScheduler::OnlineCheckScheduler(Core core, utils::UiClock& clock, QObject* parent)
    : QObject(parent),
      core_(std::move(core)),
      clock_(clock),
      lastVisibilityChangeMs_(clock.nowMs()),
      lastQueryMs_(clock.nowMs()) {}

OnlineCheckScheduler::~OnlineCheckScheduler() { exit_ = true; }

void OnlineCheckScheduler::start() {
  if (started_) return;
  started_ = true;
  auto running = loop();
  Q_UNUSED(running);  // runs on the loop; its checks end it once the scheduler is gone
}

void OnlineCheckScheduler::dispose() { exit_ = true; }

QCoro::Task<void> OnlineCheckScheduler::loop() {
  QPointer<OnlineCheckScheduler> self(this);
  running_ = true;
  if (core_.usingPublicServer) {
    try {
      auto asking = core_.usingPublicServer();
      const bool onPublic = co_await std::move(asking);
      if (!self) co_return;
      onPublic_ = onPublic;
      if (!onPublic) intervalMs_ = kPrivateQueryIntervalMs;
    } catch (const std::exception& e) {
      if (!self) co_return;
      qCWarning(lcOnlineChecks).noquote() << "main_is_using_public_server failed: " + QString::fromUtf8(e.what());
    }
  }
  while (self && !exit_) {
    pass();
    auto pause = clock_.sleep(kCheckLoopPause);
    co_await std::move(pause);
  }
  if (self) running_ = false;
}

void OnlineCheckScheduler::pass() {
  if (exit_) return;
  const qint64 now = clock_.nowMs();
  if (sameAsQueried_) {
    const bool mayAsk = queryCount_ < kMaxPeriodicQueriesOnPublic || !onPublic_;
    if (active_ && mayAsk && now - lastQueryMs_ >= intervalMs_ && !visible_.isEmpty()) {
      send(visible_);
      lastQueryMs_ = now;
      ++queryCount_;
    }
  } else if (now - lastVisibilityChangeMs_ > kSettleMs) {
    fullQuery(false);
  }
}

void OnlineCheckScheduler::fullQuery(bool fromLoad) {
  if (!visible_.isEmpty()) {
    send(visible_);
    queryCount_ = 0;
  }
  lastQueried_ = visibleSet_;
  sameAsQueried_ = true;
  if (fromLoad) {
    lastVisibilityChangeMs_ = clock_.nowMs();
  } else {
    // The next pass asks once more and starts a new count.
    lastQueryMs_ = clock_.nowMs() - intervalMs_;
  }
}

void OnlineCheckScheduler::send(const QStringList& ids) {
  if (core_.queryOnlines) core_.queryOnlines(ids);
}

void OnlineCheckScheduler::setVisibleIds(const QStringList& ids) {
  QSet<QString> set;
  set.reserve(ids.size());
  QStringList ordered;
  ordered.reserve(ids.size());
  for (const QString& id : ids) {
    if (set.contains(id)) continue;
    set.insert(id);
    ordered.append(id);
  }
  visible_ = std::move(ordered);
  visibleSet_ = std::move(set);
  sameAsQueried_ = visibleSet_ == lastQueried_;
  lastVisibilityChangeMs_ = clock_.nowMs();
}

void OnlineCheckScheduler::loaded(const QStringList& keptIds) {
  if (exit_) return;
  setVisibleIds(keptIds);
  fullQuery(true);
}

void OnlineCheckScheduler::focus() {
  queryCount_ = 0;
  active_ = true;
}

void OnlineCheckScheduler::blur() {
  queryCount_ = kMaxPeriodicQueriesOnPublic;
  active_ = false;
}

}  // namespace kestrine::ui::peers_view
