// One-shot timers of the input models behind an interface, so gesture and batching timing runs
// on the event loop in production and on a hand-stepped clock in tests.
#pragma once

#include <QObject>
#include <QtGlobal>

#include <functional>
#include <map>

namespace kestrine::ui::input {

class InputTimers {
 public:
  using Id = quint64;
  virtual ~InputTimers() = default;
  // Milliseconds since 1970-01-01 UTC.
  virtual qint64 nowMs() const = 0;
  // Runs `action` once after `delayMs`; the answer cancels it. Never 0.
  virtual Id start(qint64 delayMs, std::function<void()> action) = 0;
  // Nothing for an id that already ran or was cancelled.
  virtual void cancel(Id id) = 0;
  bool active(Id id) const { return id != 0 && isActive(id); }

 protected:
  virtual bool isActive(Id id) const = 0;
};

// A timer slot that holds at most one pending run of its owner.
class OneShot {
 public:
  explicit OneShot(InputTimers& timers) : timers_(&timers) {}
  ~OneShot() { stop(); }
  OneShot(const OneShot&) = delete;
  OneShot& operator=(const OneShot&) = delete;
  void start(qint64 delayMs, std::function<void()> action) {
    stop();
    id_ = timers_->start(delayMs, [this, action = std::move(action)] {
      id_ = 0;
      action();
    });
  }
  void stop() {
    if (id_ != 0) timers_->cancel(id_);
    id_ = 0;
  }
  bool active() const { return id_ != 0 && timers_->active(id_); }

 private:
  InputTimers* timers_;
  InputTimers::Id id_ = 0;
};

// The event loop's timers.
class QtInputTimers final : public QObject, public InputTimers {
 public:
  qint64 nowMs() const override;
  Id start(qint64 delayMs, std::function<void()> action) override;
  void cancel(Id id) override;

 protected:
  bool isActive(Id id) const override { return pending_.count(id) != 0; }

 private:
  std::map<Id, QObject*> pending_;
  Id next_ = 1;
};

}  // namespace kestrine::ui::input
