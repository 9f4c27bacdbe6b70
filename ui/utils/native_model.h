// PlatformFFI: a UI instance's door to the core.
//
// It binds KestrineImpl over the process's core symbols, runs the core's start-up calls in the
// order of the window's role, listens to the global event stream for the life of the instance and
// hands each event to the handlers registered under its name (or to the fallback), and reaches the
// frames of the session displays. One per UI instance, on the GUI thread; never a static.
#pragma once

#include <QByteArrayView>
#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QString>

#include <qcoro/qcorotask.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "generated_bridge/kestrine_impl.h"
#include "generated_bridge/kestrine_impl_base.h"
#include "generated_bridge/session_id.h"

namespace kestrine::ui {

// One global event: completes when the handler is done; a thrown error stops the dispatch.
using EventHandler = std::function<QCoro::Task<void>(const QJsonObject& event)>;

// What the platform tells an instance about itself; tests replace any of it.
struct PlatformServices {
  // The process's symbol space (dlsym over the global scope in the product).
  bridge::SymbolLookup lookup = bridge::processSymbolLookup();
  // The application documents folder; empty with the reason in `error` when there is none.
  std::function<QString(QString* error)> documentsDir;
  std::function<QString()> computerName;
  std::function<QString()> systemGuid;  // empty when the platform has none
  std::function<QString()> localeName;

  // The real platform through Qt (QStandardPaths, QSysInfo, QLocale).
  static PlatformServices system();
};

class PlatformFFI : public QObject {
  Q_OBJECT

 public:
  // `windowId` is the window's id from the launch arguments; a remote-desktop window names its
  // global stream after it.
  explicit PlatformFFI(int windowId = 0, PlatformServices services = PlatformServices::system(),
                       QObject* parent = nullptr);
  ~PlatformFFI() override;

  // Binds and starts the instance's core in the order of its role. Completes normally even when a
  // step fails: the failure is logged, and a binding that could not be made is kept in
  // bindingError() and announced with bindingFailed(), so the window can show it.
  QCoro::Task<void> init(QString appType);

  // The binding. Throws BindingError before init made it, or when it could not be made.
  bridge::KestrineImpl& bind();
  bool isBound() const { return ffiBind_ != nullptr; }
  // Fails the core calls still waiting for a reply, and every later one (see
  // KestrinePlatform::endOwedCalls): the instance is going.
  void endOwedCalls();
  const QString& bindingError() const { return bindingError_; }

  const QString& appType() const { return appType_; }
  bool isMain() const { return appType_ == QStringLiteral("main"); }
  const QString& documentsDir() const { return documentsDir_; }
  // The platform's locale name, read once.
  const QString& localeName();

  // Stores the handler under the name and tag; false (the stored one kept) when the tag is taken
  // and `replace` is false. A replaced handler keeps its place in the order.
  bool registerEventHandler(const QString& name, const QString& tag, EventHandler handler, bool replace = false);
  void unregisterEventHandler(const QString& name, const QString& tag);
  void setEventCallback(EventHandler fallback);
  // Runs every handler of the event's name in registration order, one after the other; false when
  // the name has none. A failing handler's error reaches the caller and stops the walk.
  QCoro::Task<bool> tryHandle(QJsonObject event);
  // One item of the global stream, as the stream loop handles it (tests feed items directly).
  static QCoro::Task<void> dispatchGlobalEvent(QPointer<PlatformFFI> self, QString text);
  // The stream's app type: "remote" carries the window id.
  QString globalStreamAppType() const;

  // Frames of a session's display.
  uint64_t getRgbaSize(const bridge::SessionId& session, uint64_t display);
  // The waiting frame in place (the core's bytes until nextRgba), or nothing without a frame or a
  // frame function. Throws std::invalid_argument for a length outside [0, 2^62 - 1].
  std::optional<QByteArrayView> getRgba(const bridge::SessionId& session, int32_t display, int64_t length);
  void nextRgba(const bridge::SessionId& session, uint64_t display);
  bool hasFrameFetcher() const { return frameFetcher_ != nullptr; }
  void registerGpuTexture(const bridge::SessionId& session, uint64_t display, uint64_t address);
  void registerPixelbufferTexture(const bridge::SessionId& session, uint64_t display, uint64_t address);

  QString translate(const QString& name, const QString& locale);

 signals:
  void bindingFailed(const QString& error);

 private:
  using FrameFetcher = const uint8_t* (*)(const char* sessionId, int32_t display);
  struct Tagged {
    QString tag;
    EventHandler handler;
  };
  struct Named {
    QString name;
    std::vector<Tagged> handlers;
  };

  Named* handlersOf(const QString& name);
  void openGlobalEventStream();

  int windowId_;
  PlatformServices services_;
  QString appType_;
  bool initStarted_ = false;
  bridge::BindingRecord bindingRecord_;
  std::unique_ptr<bridge::KestrineImpl> ffiBind_;
  QString bindingError_;
  QString documentsDir_;
  const QString homeDirectory_;  // handed to the core empty on this platform
  std::optional<QString> localeName_;
  std::vector<Named> handlerRegistry_;
  EventHandler fallbackHandler_;
  FrameFetcher frameFetcher_ = nullptr;
  bridge::StreamSubscription globalEvents_;
};

}  // namespace kestrine::ui
