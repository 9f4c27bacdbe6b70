// The session fixture's functions, compiled once into the UI test support library.
#include "session_fixture.h"

#include "models/model/canvas_model.h"

namespace kestrine::ui::model::testing {

QImage picture(QWidget& window) {
  if (QGuiApplication::platformName() == QLatin1String("xcb"))
    return window.screen()->grabWindow(window.winId()).toImage().convertToFormat(QImage::Format_RGB32);
  return window.grab().toImage().convertToFormat(QImage::Format_RGB32);
}
bool near(QRgb a, QRgb b, int tolerance) {
  return std::abs(qRed(a) - qRed(b)) <= tolerance && std::abs(qGreen(a) - qGreen(b)) <= tolerance &&
         std::abs(qBlue(a) - qBlue(b)) <= tolerance;
}

void StandinDisplaySize::set(int width, int height, int ms) {
  hook<KestrineStandinSetDisplayFn>("kestrine_standin_set_display")(width, height, ms);
}

void SessionModelTest::SetUp() {
  UiInstanceTest::SetUp();
  started(QStringLiteral("remote"), 1);
  logStart_ = callLog().size();
  portsAtStart_ = bridge::ReplyPortTable::global().openPorts();
}
void SessionModelTest::TearDown() {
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

FfiEnv SessionModelTest::env(DesktopType role) {
  FfiEnv e = instanceEnv(*instance_, role);
  EXPECT_EQ(e.states, &instance_->states());
  e.navigator = [this] { return &window_; };
  e.clock = &clock_;
  e.closeConnection = [this](const QString& id) { closedTabs_ << id; };
  e.setClipboardText = [this](const QString& text) { clipboard_ = text; };
  return e;
}
FFI& SessionModelTest::bundle(std::optional<SessionId> sid, FfiEnv e) {
  if (!e.platform) e = env();
  bundles_.push_back(std::make_unique<FFI>(std::move(e), sid));
  return *bundles_.back();
}
FFI& SessionModelTest::startWithPeer(FFI& b, const QString& peer) {
  StartArgs args;
  args.id = peer;
  b.start(args);
  EXPECT_TRUE(processUntil([&] { return b.ffiModel().pi().isSet.value(); }));
  return b;
}
void SessionModelTest::emitSession(const FFI& b, const char* json) {
  ASSERT_TRUE(hook<KestrineStandinEmitSessionFn>("kestrine_standin_emit_session_event")(
      b.sessionId.text().toUtf8().constData(), json));
}
void SessionModelTest::placeCanvas(FFI& b, std::optional<QSize> view, std::optional<int> percent) {
  if (view) {
    canvasWindows_.push_back(std::make_unique<QWidget>());
    canvasWindows_.back()->resize(*view);
    b.canvasModel().attachWindow(canvasWindows_.back().get());
  }
  auto& core = instance_->ffi().bind();
  if (percent) {
    // The settings live in a core session: one the bundle has not started is added for them (a
    // started one stays as it is).
    (void)core.sessionAddSync(b.sessionId, b.id, false, false, false, false, false, {}, false, {}, false,
                              std::nullopt, {});
    ASSERT_TRUE(await(core.sessionSetOvrinOption(b.sessionId, QStringLiteral("custom_scale_percent"),
                                                 QString::number(*percent)))
                    .done);
  }
  // Without a core session the setting goes nowhere and the core answers "original" all the same.
  ASSERT_TRUE(await(core.sessionSetViewStyle(b.sessionId, percent ? QStringLiteral("custom") : QStringLiteral("original")))
                  .done);
  ASSERT_TRUE(await(b.canvasModel().updateViewStyle()).done);
}

QList<QJsonObject> SessionModelTest::argsOf(const QString& call) const {
  QList<QJsonObject> out;
  for (const QJsonObject& l : newCalls())
    if (l.value(QStringLiteral("call")).toString() == call) out << l.value(QStringLiteral("args")).toObject();
  return out;
}
QList<QJsonObject> SessionModelTest::calls(const QString& name, int atLeast) {
  if (atLeast > 0) processUntil([&] { return argsOf(name).size() >= atLeast; });
  drainEvents();
  return argsOf(name);
}
int SessionModelTest::countCalls(const QString& name) const {
  int n = 0;
  for (const QJsonObject& l : newCalls()) n += l.value(QStringLiteral("call")).toString() == name ? 1 : 0;
  return n;
}
QStringList SessionModelTest::sessionCallNames() const {
  QStringList out;
  for (const QJsonObject& l : newCalls()) {
    const QString call = l.value(QStringLiteral("call")).toString();
    if (call.startsWith(QLatin1String("session_")) && call != QLatin1String("session_get_rgba_size") &&
        call != QLatin1String("session_next_rgba"))
      out << call;
  }
  return out;
}
QStringList SessionModelTest::standinLines(const LogCapture& log) {
  static const QRegularExpression line(QStringLiteral("^[A-Z][A-Za-z]+\\.[a-zA-Z]+: "));
  QStringList out;
  for (const QString& l : log.lines())
    if (line.match(l).hasMatch()) out << l;
  return out;
}

}  // namespace kestrine::ui::model::testing
