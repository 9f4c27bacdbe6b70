// Session bundles of a started remote-window instance over the stand-in core, with the instance's
// shared states, a stepping clock, and the call log and stand-in model lines to read back.
#pragma once

#include <QGuiApplication>
#include <QJsonArray>
#include <QRegularExpression>
#include <QScreen>
#include <QWidget>

#include "common/shared_state.h"
#include "generated_bridge/reply_ports.h"
#include "models/model/ffi.h"
#include "models/model/ffi_model.h"
#include "models/model/image_model.h"
#include "step_clock.h"
#include "ui_test_fixture.h"

namespace kestrine::ui::model::testing {

using namespace kestrine::ui::testing;
using bridge::EventToUI;
using bridge::SessionId;

// A window's pixels as they reached the screen under X (or the widget's own rendering offscreen).
inline QImage picture(QWidget& window) {
  if (QGuiApplication::platformName() == QLatin1String("xcb"))
    return window.screen()->grabWindow(window.winId()).toImage().convertToFormat(QImage::Format_RGB32);
  return window.grab().toImage().convertToFormat(QImage::Format_RGB32);
}
inline bool near(QRgb a, QRgb b, int tolerance) {
  return std::abs(qRed(a) - qRed(b)) <= tolerance && std::abs(qGreen(a) - qGreen(b)) <= tolerance &&
         std::abs(qBlue(a) - qBlue(b)) <= tolerance;
}

// The stand-in's display for the sessions a test starts; its default again when the test is over.
class StandinDisplaySize {
 public:
  StandinDisplaySize(int width, int height, int frameIntervalMs = 33) { set(width, height, frameIntervalMs); }
  ~StandinDisplaySize() { set(1280, 720, 33); }
  StandinDisplaySize(const StandinDisplaySize&) = delete;
  StandinDisplaySize& operator=(const StandinDisplaySize&) = delete;

 private:
  static void set(int width, int height, int ms) {
    hook<KestrineStandinSetDisplayFn>("kestrine_standin_set_display")(width, height, ms);
  }
};

class SessionModelTest : public UiInstanceTest {
 protected:
  void SetUp() override {
    UiInstanceTest::SetUp();
    started(QStringLiteral("remote"), 1);
    logStart_ = callLog().size();
    portsAtStart_ = bridge::ReplyPortTable::global().openPorts();
  }
  void TearDown() override {
    for (auto& b : bundles_) {
      if (b && !b->closed) {
        auto done = await(b->close());
        EXPECT_TRUE(done.done);
      }
    }
    bundles_.clear();
    // Calls made without waiting still get their replies before the instance goes.
    processUntil([this] { return bridge::ReplyPortTable::global().openPorts() <= portsAtStart_; });
    drainEvents();
    UiInstanceTest::TearDown();
  }

  FfiEnv env(DesktopType role = DesktopType::remote) {
    FfiEnv e = instanceEnv(*instance_, role);
    EXPECT_EQ(e.states, &instance_->states());
    e.navigator = [this] { return &window_; };
    e.clock = &clock_;
    e.closeConnection = [this](const QString& id) { closedTabs_ << id; };
    e.setClipboardText = [this](const QString& text) { clipboard_ = text; };
    return e;
  }
  FFI& bundle(std::optional<SessionId> sid = std::nullopt, FfiEnv e = {}) {
    if (!e.platform) e = env();
    bundles_.push_back(std::make_unique<FFI>(std::move(e), sid));
    return *bundles_.back();
  }
  // Starts the bundle's session with the peer and waits for the peer's information.
  FFI& startWithPeer(FFI& b, const QString& peer) {
    StartArgs args;
    args.id = peer;
    b.start(args);
    EXPECT_TRUE(processUntil([&] { return b.ffiModel().pi().isSet.value(); }));
    return b;
  }
  void emitSession(const FFI& b, const char* json) {
    ASSERT_TRUE(hook<KestrineStandinEmitSessionFn>("kestrine_standin_emit_session_event")(
        b.sessionId.text().toUtf8().constData(), json));
  }

  QList<QJsonObject> newCalls() const { return callLog(logStart_); }
  // The arguments of each new call of that name, in order.
  QList<QJsonObject> argsOf(const QString& call) const {
    QList<QJsonObject> out;
    for (const QJsonObject& l : newCalls())
      if (l.value(QStringLiteral("call")).toString() == call) out << l.value(QStringLiteral("args")).toObject();
    return out;
  }
  // As argsOf; with `atLeast`, first waits until that many arrived.
  QList<QJsonObject> calls(const QString& name, int atLeast = 0) {
    if (atLeast > 0) processUntil([&] { return argsOf(name).size() >= atLeast; });
    drainEvents();
    return argsOf(name);
  }
  int countCalls(const QString& name) const {
    int n = 0;
    for (const QJsonObject& l : newCalls()) n += l.value(QStringLiteral("call")).toString() == name ? 1 : 0;
    return n;
  }
  QStringList sessionCallNames() const {
    QStringList out;
    for (const QJsonObject& l : newCalls()) {
      const QString call = l.value(QStringLiteral("call")).toString();
      if (call.startsWith(QLatin1String("session_")) && call != QLatin1String("session_get_rgba_size") &&
          call != QLatin1String("session_next_rgba"))
        out << call;
    }
    return out;
  }
  // The lines of the models that only log what reaches them ("<Model>.<operation>: <what>").
  static QStringList standinLines(const LogCapture& log) {
    static const QRegularExpression line(QStringLiteral("^[A-Z][A-Za-z]+\\.[a-zA-Z]+: "));
    QStringList out;
    for (const QString& l : log.lines())
      if (line.match(l).hasMatch()) out << l;
    return out;
  }

  SharedStateRegistry& states() { return instance_->states(); }

  QWidget window_;  // the overlay of the bundles' dialogs
  utils::testing::StepClock clock_;
  std::vector<std::unique_ptr<FFI>> bundles_;
  QStringList closedTabs_;
  QString clipboard_;
  qsizetype logStart_ = 0;
  size_t portsAtStart_ = 0;
};

}  // namespace kestrine::ui::model::testing
