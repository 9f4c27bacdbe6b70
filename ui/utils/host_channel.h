// The method channel to the host program, the rule that ends the program when no window is active,
// the keep-awake hold of outgoing sessions and the timer that also fires at once.
#pragma once

#include <QObject>
#include <QSet>
#include <QString>
#include <QTimer>
#include <QVariant>
#include <QVariantMap>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>

namespace kestrine::ui {

inline const QString kHostChannelName = QStringLiteral("org.kestrine.kestrine/host");

// The host's side of the channel.
class HostChannel {
 public:
  virtual ~HostChannel() = default;
  // An invalid QVariant when the call has no result.
  virtual QCoro::Task<QVariant> invoke(QString method, QVariantMap args) = 0;

  // Methods the host calls on the UI ("onMouseDelta"): every handler hears every call.
  using MethodHandler = std::function<void(const QString& method, const QVariantMap& args)>;
  int addMethodCallHandler(MethodHandler handler) {
    handlers_.emplace(nextHandler_, std::move(handler));
    return nextHandler_++;
  }
  void removeMethodCallHandler(int id) { handlers_.erase(id); }
  void deliverMethodCall(const QString& method, const QVariantMap& args) {
    const auto copy = handlers_;  // a handler may remove itself
    for (const auto& [id, handler] : copy) handler(method, args);
  }

 private:
  std::map<int, MethodHandler> handlers_;
  int nextHandler_ = 1;
};

// The UI's calls over the channel (one per UI instance).
class ZqPlatformChannel {
 public:
  explicit ZqPlatformChannel(HostChannel& host) : host_(host) {}
  QCoro::Task<void> changeSystemWindowTheme(QString themeName);  // "light" / "dark"
  QCoro::Task<bool> bumpMouse(int dx, int dy);                    // a missing result reads as false
  QCoro::Task<void> terminate();
  // The native pointer capture of relative mouse mode; none when the host gave no answer (it has
  // no such capture). A failed call throws.
  QCoro::Task<std::optional<bool>> enableNativeRelativeMouseMode();
  QCoro::Task<std::optional<bool>> disableNativeRelativeMouseMode();

 private:
  HostChannel& host_;
};

// Runs the action at once as a separate task on the event loop, then every period; each tick waits
// for one run. The timer is owned by `parent`.
QTimer* periodicImmediate(std::chrono::milliseconds period, std::function<QCoro::Task<void>()> action,
                          QObject* parent);

// What the shut-down rule needs from the windows of the process.
class ShutdownHost {
 public:
  virtual ~ShutdownHost() = default;
  virtual QCoro::Task<void> closeAllSubWindows() = 0;  // saves their positions too
  virtual void allowMainWindowClose() = 0;
  virtual void closeMainWindow() = 0;
  virtual QCoro::Task<void> terminate() = 0;           // the host channel's "terminate"
};

// onActiveWindowChanged of the main window: when no window is active any more, close the session
// windows and the main window and ask the host to end the process, at once and then every 30 ms
// until it does.
class ShutdownRule : public QObject {
 public:
  explicit ShutdownRule(ShutdownHost& host, std::chrono::milliseconds period = std::chrono::milliseconds(30),
                        QObject* parent = nullptr)
      : QObject(parent), host_(host), period_(period) {}
  QCoro::Task<void> onActiveWindowChanged(QSet<int> activeWindows);
  bool terminating() const { return timer_ != nullptr; }

 private:
  ShutdownHost& host_;
  std::chrono::milliseconds period_;
  QTimer* timer_ = nullptr;
};

// The keep-awake hold during outgoing sessions: one key per session page.
class WakelockManager {
 public:
  struct Platform {
    std::function<bool()> enabled;        // the local option "keep-awake-during-outgoing-sessions"
    std::function<void(bool)> hold;       // take (true) or release (false) the hold
  };
  explicit WakelockManager(Platform platform) : platform_(std::move(platform)) {}
  void enable(const QString& key);
  void disable(const QString& key);
  bool held() const { return held_; }

 private:
  Platform platform_;
  QSet<QString> keys_;
  bool held_ = false;
};

}  // namespace kestrine::ui
