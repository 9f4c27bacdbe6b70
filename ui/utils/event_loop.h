// A queue that runs events strictly one at a time, woken by a 100 ms timer. The file-transfer page
// shows its conflict dialogs through one, so a dialog opens only after the previous one closed.
#pragma once

#include <QLoggingCategory>
#include <QTimer>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <utility>

Q_DECLARE_LOGGING_CATEGORY(lcEventLoop)

namespace kestrine::ui::utils {

// An event: its type, its data and what consuming it does. Events that act on a model hold it
// weakly and do nothing once it is gone (`forModel`).
template <typename EventType, typename Data>
struct BaseEvent {
  EventType type;
  Data data;
  std::function<QCoro::Task<>(const BaseEvent&)> handler;

  QCoro::Task<> consume() const {
    if (!handler) co_return;
    auto run = handler(*this);
    co_await std::move(run);
  }

  template <typename Model>
  static std::function<QCoro::Task<>(const BaseEvent&)> forModel(
      std::weak_ptr<Model> model, std::function<QCoro::Task<>(Model&, const BaseEvent&)> handle) {
    return [model = std::move(model), handle = std::move(handle)](const BaseEvent& event) -> QCoro::Task<> {
      if (auto strong = model.lock()) {
        auto run = handle(*strong, event);
        co_await std::move(run);
      }
    };
  }
};

template <typename EventType, typename Data>
class BaseEventLoop {
 public:
  using Event = BaseEvent<EventType, Data>;
  static constexpr std::chrono::milliseconds kTick{100};

  BaseEventLoop() { timer_.setInterval(kTick); QObject::connect(&timer_, &QTimer::timeout, [this] { tick(); }); }
  virtual ~BaseEventLoop() = default;
  BaseEventLoop(const BaseEventLoop&) = delete;
  BaseEventLoop& operator=(const BaseEventLoop&) = delete;

  void pushEvent(Event event) { events_.push_back(std::move(event)); }
  void onReady() {
    closed_ = false;
    if (!running_) timer_.start();
  }
  // Queued events stay unconsumed.
  void close() {
    closed_ = true;
    timer_.stop();
  }

  bool timerActive() const { return timer_.isActive(); }
  std::size_t pending() const { return events_.size(); }

 protected:
  virtual QCoro::Task<> onPreConsume(const Event&) { co_return; }
  virtual QCoro::Task<> onEventsClear() { co_return; }

 private:
  void tick() {
    if (events_.empty() || running_) return;
    timer_.stop();
    running_ = true;
    drain();  // runs until its first wait; `alive_` tells it when the loop went away meanwhile
  }

  QCoro::Task<> drain() {
    std::weak_ptr<bool> alive = alive_;
    while (!events_.empty()) {
      Event event = std::move(events_.front());
      events_.pop_front();
      // A failing event is dropped; later events still run.
      try {
        auto pre = onPreConsume(event);
        co_await std::move(pre);
        if (alive.expired()) co_return;
        auto run = event.consume();
        co_await std::move(run);
      } catch (const std::exception& e) {
        qCWarning(lcEventLoop) << "event failed:" << e.what();
      } catch (...) {
        qCWarning(lcEventLoop) << "event failed";
      }
      if (alive.expired()) co_return;
    }
    try {
      auto clear = onEventsClear();
      co_await std::move(clear);
    } catch (const std::exception& e) {
      qCWarning(lcEventLoop) << "events-clear hook failed:" << e.what();
    }
    if (alive.expired()) co_return;
    running_ = false;
    if (!closed_) timer_.start();
  }

  std::deque<Event> events_;
  QTimer timer_;
  bool running_ = false;
  bool closed_ = false;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace kestrine::ui::utils
