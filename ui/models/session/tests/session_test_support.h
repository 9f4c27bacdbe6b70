// A fake clock for the time limits and a capture of the session log lines.
#pragma once

#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <algorithm>
#include <functional>
#include <vector>

#include "models/session/session_clock.h"

namespace kestrine::session::testing {

class FakeClock final : public SessionClock {
 public:
  uint64_t after(std::chrono::milliseconds delay, std::function<void()> fn) override {
    timers_.push_back({now_ + delay, ++next_, std::move(fn)});
    return next_;
  }
  void cancel(uint64_t timer) override {
    std::erase_if(timers_, [timer](const Timer& t) { return t.id == timer; });
  }
  // Moves time on, firing due timers in deadline order (timers they start fire too when due).
  void advance(std::chrono::milliseconds by) {
    const auto until = now_ + by;
    while (true) {
      auto due = std::min_element(timers_.begin(), timers_.end(),
                                  [](const Timer& a, const Timer& b) { return a.at < b.at || (a.at == b.at && a.id < b.id); });
      if (due == timers_.end() || due->at > until) break;
      now_ = due->at;
      auto fn = std::move(due->fn);
      timers_.erase(due);
      fn();
    }
    now_ = until;
  }
  std::chrono::milliseconds now() const { return now_; }
  size_t waiting() const { return timers_.size(); }

 private:
  struct Timer {
    std::chrono::milliseconds at;
    uint64_t id;
    std::function<void()> fn;
  };
  std::chrono::milliseconds now_{0};
  uint64_t next_ = 0;
  std::vector<Timer> timers_;
};

// Collects the lines of the "kestrine.session" category while it lives.
class LogCapture {
 public:
  LogCapture() {
    lines().clear();
    previous_ = qInstallMessageHandler(&LogCapture::handle);
  }
  ~LogCapture() { qInstallMessageHandler(previous_); }
  static QStringList& lines() {
    static QStringList l;
    return l;
  }
  bool contains(const QString& text) const {
    return std::any_of(lines().begin(), lines().end(), [&](const QString& l) { return l.contains(text); });
  }
  int count(const QString& text) const {
    return static_cast<int>(std::count_if(lines().begin(), lines().end(), [&](const QString& l) { return l.contains(text); }));
  }

 private:
  static void handle(QtMsgType, const QMessageLogContext& ctx, const QString& msg) {
    if (ctx.category != nullptr && QLatin1String(ctx.category) == QLatin1String("kestrine.session")) lines().append(msg);
  }
  QtMessageHandler previous_ = nullptr;
};

}  // namespace kestrine::session::testing
