// Keeps the online dots of the cards on screen fresh. One per shown peers view, on the instance's
// loop and the view's clock: the view reports which IDs are visible, its loads and the window's
// focus; the scheduler's loop wakes every 300 ms and asks the core (`query_onlines`, answered by
// an event the peer lists apply) only for visible IDs, only once they have been still for more
// than a second, and, on the public server, at most three times after each full query. The loop
// ends at its next wake after `dispose()` or the scheduler's destruction.
#pragma once

#include <QObject>
#include <QPointer>
#include <QSet>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>

#include "utils/ui_clock.h"

namespace kestrine::ui::peers_view {

inline constexpr std::chrono::milliseconds kCheckLoopPause{300};
inline constexpr qint64 kSettleMs = 1000;  // strictly more than this
inline constexpr qint64 kPublicQueryIntervalMs = 20'000;
inline constexpr qint64 kPrivateQueryIntervalMs = 6'000;
inline constexpr int kMaxPeriodicQueriesOnPublic = 3;

class OnlineCheckScheduler : public QObject {
 public:
  struct Core {
    std::function<void(const QStringList& ids)> queryOnlines;  // not awaited
    // `main_is_using_public_server`, awaited once; a failure keeps the public server's interval.
    std::function<QCoro::Task<bool>()> usingPublicServer;
  };

  OnlineCheckScheduler(Core core, utils::UiClock& clock, QObject* parent = nullptr);
  ~OnlineCheckScheduler() override;

  // Starts the loop; once.
  void start();
  // Ends the loop at its next wake; nothing is sent after this.
  void dispose();

  // The IDs whose cards are on screen now, in list order; the last visibility change becomes now.
  void setVisibleIds(const QStringList& ids);
  // A new list arrived: every kept ID counts as visible and is queried at once.
  void loaded(const QStringList& keptIds);
  void focus();
  void blur();

  // One pass of the loop (its body between two pauses).
  void pass();

  const QStringList& visibleIds() const { return visible_; }
  bool sameAsQueried() const { return sameAsQueried_; }
  bool active() const { return active_; }
  int queryCount() const { return queryCount_; }
  qint64 queryIntervalMs() const { return intervalMs_; }
  bool onPublicServer() const { return onPublic_; }
  bool running() const { return running_; }

 private:
  QCoro::Task<void> loop();
  void fullQuery(bool fromLoad);
  void send(const QStringList& ids);

  Core core_;
  utils::UiClock& clock_;
  QStringList visible_;
  QSet<QString> visibleSet_;
  QSet<QString> lastQueried_;
  bool sameAsQueried_ = true;  // both start empty
  qint64 lastVisibilityChangeMs_;
  qint64 lastQueryMs_;
  int queryCount_ = 0;
  bool active_ = true;
  bool exit_ = false;
  bool started_ = false;
  bool running_ = false;
  bool onPublic_ = true;
  qint64 intervalMs_ = kPublicQueryIntervalMs;
};

}  // namespace kestrine::ui::peers_view
