// Small pieces every page of a session window shares: the window's after-frame and queued tasks,
// the liveness token that continuations check before they touch a page, the window's events as
// signals, one-shot timers that tests can drive, and the map that keeps a core session alive when
// its tab moves to another window.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <deque>
#include <functional>
#include <map>
#include <memory>

namespace kestrine::ui::desktop {

// Whether the page a continuation belongs to still exists. The page ends its token; copies of the
// guard held by pending work then answer false.
class Liveness {
 public:
  class Guard {
   public:
    bool alive() const { return alive_ && *alive_; }

   private:
    friend class Liveness;
    explicit Guard(std::shared_ptr<bool> alive) : alive_(std::move(alive)) {}
    std::shared_ptr<bool> alive_;
  };

  Liveness() = default;
  Liveness(const Liveness&) = delete;
  Liveness& operator=(const Liveness&) = delete;
  ~Liveness() { end(); }

  Guard guard() const { return Guard(alive_); }
  bool alive() const { return *alive_; }
  void end() { *alive_ = false; }
  // The task, run only while the owner is alive.
  std::function<void()> wrap(std::function<void()> task) const {
    return [g = guard(), task = std::move(task)] {
      if (g.alive()) task();
    };
  }

 private:
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// The window's "after the next frame" and "queued" (microtask) work. After-frame tasks run in the
// order they were registered, once the window has drawn its next frame; a task added while they
// run waits for the frame after. Queued tasks run on the next turn of the event loop, in order.
// In manual mode (tests) nothing runs until runFrame or runQueued is called.
class FrameScheduler : public QObject {
 public:
  enum class Mode { automatic, manual };
  // The frame is the one of the anchor's window at the time of the request.
  explicit FrameScheduler(QWidget* anchor = nullptr, Mode mode = Mode::automatic, QObject* parent = nullptr);

  void afterFrame(std::function<void()> task);
  void queue(std::function<void()> task);
  void runFrame();
  void runQueued();
  size_t pendingFrameTasks() const { return frameTasks_.size(); }
  size_t pendingQueuedTasks() const { return queued_.size(); }

 private:
  void requestFrame();

  QPointer<QWidget> window_;
  Mode mode_;
  bool frameRequested_ = false;
  bool queuedRequested_ = false;
  std::deque<std::function<void()>> frameTasks_;
  std::deque<std::function<void()>> queued_;
};

// A single-shot timer service: timers a page starts and cancels by id. The Qt one uses QTimer; a
// test drives its own.
class OneShotTimers {
 public:
  virtual ~OneShotTimers() = default;
  virtual int start(int ms, std::function<void()> task) = 0;
  virtual void cancel(int id) = 0;
};

// Timers on QTimer; pending ones end with this object.
class QtOneShotTimers final : public OneShotTimers {
 public:
  int start(int ms, std::function<void()> task) override;
  void cancel(int id) override;

 private:
  QObject owner_;
  std::map<int, QObject*> timers_;
  int next_ = 0;
};

// The events of one window, as the session pages listen to them.
class WindowEventSource : public QObject {
  Q_OBJECT
 public:
  using QObject::QObject;
 signals:
  void focus();
  void blur();
  void minimize();
  void maximize();
  void restore();
  void resize();
  void move();
  void enterFullScreen();
  void leaveFullScreen();
};

// The window's events from Qt's own: activation, state changes, moves and resizes of whatever
// window holds the anchor (pages are built before they are put into their window).
class QtWindowEventSource : public WindowEventSource {
 public:
  explicit QtWindowEventSource(QWidget* anchor);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QPointer<QWidget> anchor_;
};

// Peer id to "close the core session when this page ends". An entry is read once: reading removes
// it. No entry means close. One per window (every window runs its own UI instance): the window that
// gives a tab away marks it just before it closes that tab.
class CloseSessionOnDispose {
 public:
  void set(const QString& peerId, bool close) { entries_[peerId] = close; }
  bool take(const QString& peerId);
  bool contains(const QString& peerId) const { return entries_.count(peerId) != 0; }

 private:
  std::map<QString, bool> entries_;
};

}  // namespace kestrine::ui::desktop
