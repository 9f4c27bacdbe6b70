// Session bundles of a started remote-window instance over the stand-in core, with the instance's
// shared states, a stepping clock, and the call log and stand-in model lines to read back.
#pragma once

#include <QGuiApplication>
#include <QJsonArray>
#include <QRegularExpression>
#include <QScreen>
#include <QWidget>

#include "models/shared_state.h"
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
QImage picture(QWidget& window);
bool near(QRgb a, QRgb b, int tolerance);

// The stand-in's display for the sessions a test starts; its default again when the test is over.
class StandinDisplaySize {
 public:
  StandinDisplaySize(int width, int height, int frameIntervalMs = 33) { set(width, height, frameIntervalMs); }
  ~StandinDisplaySize() { set(1280, 720, 33); }
  StandinDisplaySize(const StandinDisplaySize&) = delete;
  StandinDisplaySize& operator=(const StandinDisplaySize&) = delete;

 private:
  static void set(int width, int height, int ms);
};

class SessionModelTest : public UiInstanceTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  FfiEnv env(DesktopType role = DesktopType::remote);
  FFI& bundle(std::optional<SessionId> sid = std::nullopt, FfiEnv e = {});
  // Starts the bundle's session with the peer and waits for the peer's information.
  FFI& startWithPeer(FFI& b, const QString& peer);
  void emitSession(const FFI& b, const char* json);
  // Places the bundle's canvas as its session window does, through the view style the core holds
  // for the session: "original" (one remote pixel per pixel, centred in the view) or, given a
  // percent, "custom" at that percent; the bundle's rect is the display. With `view`, the canvas
  // follows a window of that size; without, the window a view attached.
  void placeCanvas(FFI& b, std::optional<QSize> view = std::nullopt, std::optional<int> percent = std::nullopt);

  QList<QJsonObject> newCalls() const { return callLog(logStart_); }
  // The arguments of each new call of that name, in order.
  QList<QJsonObject> argsOf(const QString& call) const;
  // As argsOf; with `atLeast`, first waits until that many arrived.
  QList<QJsonObject> calls(const QString& name, int atLeast = 0);
  int countCalls(const QString& name) const;
  QStringList sessionCallNames() const;
  // The lines of the models that only log what reaches them ("<Model>.<operation>: <what>").
  static QStringList standinLines(const LogCapture& log);

  SharedStateRegistry& states() { return instance_->states(); }

  QWidget window_;  // the overlay of the bundles' dialogs
  utils::testing::StepClock clock_;
  std::vector<std::unique_ptr<QWidget>> canvasWindows_;  // the windows placeCanvas made, never shown
  std::vector<std::unique_ptr<FFI>> bundles_;
  QStringList closedTabs_;
  QString clipboard_;
  qsizetype logStart_ = 0;
  size_t portsAtStart_ = 0;
};

}  // namespace kestrine::ui::model::testing
