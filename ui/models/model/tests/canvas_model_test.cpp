// The canvas of a session bundle over the stand-in core: view styles read from the session,
// scrolling styles, the image following the pointer, and edge scrolling with and without bumps.
#include <QScrollBar>
#include <QSignalSpy>

#include "utils/state_global.h"
#include "models/input_model.h"
#include "models/model/canvas_model.h"
#include "session_fixture.h"

namespace kestrine::ui::model::testing {
namespace {

const QString kPeer = QStringLiteral("123456789");

class Canvas : public SessionModelTest {
 protected:
  // A bundle whose canvas follows a 1280 x 720 window showing a 1920 x 1080 display.
  FFI& canvasBundle(FfiEnv e = {}) {
    FFI& b = bundle(std::nullopt, std::move(e));
    // A core session for the settings to live in; it streams nothing until started.
    (void)instance_->ffi().bind().sessionAddSync(b.sessionId, kPeer, false, false, false, false, false, {}, false, {},
                                                 false, std::nullopt, {});
    b.id = kPeer;
    b.canvasModel().id = kPeer;
    b.ffiModel().rect = QRectF(0, 0, 1920, 1080);
    window_.resize(1280, 720);
    b.canvasModel().attachWindow(&window_);
    return b;
  }
  void setView(FFI& b, const char* style) {
    ASSERT_TRUE(await(instance_->ffi().bind().sessionSetViewStyle(b.sessionId, QString::fromLatin1(style))).done);
  }
  void setOption(FFI& b, const char* key, const char* value) {
    ASSERT_TRUE(await(instance_->ffi().bind().sessionSetOvrinOption(b.sessionId, QString::fromLatin1(key),
                                                                      QString::fromLatin1(value)))
                    .done);
  }
  static void updateView(FFI& b) { ASSERT_TRUE(await(b.canvasModel().updateViewStyle()).done); }

  QWidget window_;
};

TEST_F(Canvas, ViewStylesComeFromTheSessionAndRecomputeOnlyOnChange) {
  FFI& b = canvasBundle();
  CanvasModel& c = b.canvasModel();
  QSignalSpy changed(&c, &CanvasModel::changed);
  ASSERT_TRUE(script(R"({"session_get_view_style": {"answer": null}})"));
  updateView(b);  // the core has no view style for the session
  EXPECT_EQ(changed.count(), 0);
  EXPECT_EQ(c.viewStyle(), kDefaultViewStyle);
  ASSERT_TRUE(script("{}"));

  // The pointer rests at the window's centre, where following it keeps a centred image in place.
  b.inputModel().lastMousePos = QPointF(640, 360);
  b.inputModel().lastMousePosSeen = true;
  const int movesBefore = countCalls(QStringLiteral("session_send_mouse"));
  setView(b, "adaptive");
  updateView(b);
  EXPECT_DOUBLE_EQ(c.scale(), 2.0 / 3);
  EXPECT_DOUBLE_EQ(c.x(), 0);
  EXPECT_DOUBLE_EQ(c.y(), 0);
  EXPECT_EQ(c.size(), QSizeF(1280, 720));
  EXPECT_FALSE(c.imageOverflow.value());
  EXPECT_EQ(changed.count(), 1);
  // The peer's pointer is put back at the last local point under the new placement.
  EXPECT_EQ(countCalls(QStringLiteral("session_send_mouse")), movesBefore + 1);
  updateView(b);  // same style, sizes and ratio
  EXPECT_EQ(changed.count(), 1);

  setView(b, "original");
  updateView(b);
  EXPECT_DOUBLE_EQ(c.scale(), 1.0 / window_.devicePixelRatioF());
  EXPECT_DOUBLE_EQ(c.x(), -320);
  EXPECT_DOUBLE_EQ(c.y(), -180);
  EXPECT_TRUE(c.imageOverflow.value());
  EXPECT_EQ(changed.count(), 2);

  // A custom scale is re-read every time, clamped to 5..1000 %, 100 % when not a number.
  setView(b, "custom");
  struct Row {
    const char* percent;
    double scale;
  } rows[] = {{"150", 1.5}, {"3", 0.05}, {"abc", 1.0}, {"150", 1.5}};
  for (const Row& r : rows) {
    setOption(b, "custom_scale_percent", r.percent);
    const int before = changed.count();
    updateView(b);
    EXPECT_DOUBLE_EQ(c.scale(), r.scale) << r.percent;
    EXPECT_EQ(changed.count(), before + 1) << r.percent;
  }

  // Stretch fills the canvas; without a display rectangle the display counts as 1080 x 720.
  setView(b, "stretch");
  b.ffiModel().rect.reset();
  updateView(b);
  EXPECT_EQ(c.viewStyle().displayWidth, 1080);
  EXPECT_EQ(c.viewStyle().displayHeight, 720);
  EXPECT_DOUBLE_EQ(c.scale(), 1280.0 / 1080);
  EXPECT_DOUBLE_EQ(1080 * c.scale(), 1280);
  EXPECT_DOUBLE_EQ(720 * c.scale() * c.yRatio(), 720);

  // A closed session's canvas starts over, the window edges come off the canvas.
  c.clear();
  EXPECT_EQ(c.viewStyle(), kDefaultViewStyle);
  EXPECT_EQ(c.scale(), 1.0);
  StateGlobal state;
  c.attachWindow(&window_, &state);
  EXPECT_EQ(c.getSize(), QSizeF(1280 - 2, 720 - 28 - 2));
}

TEST_F(Canvas, ScrollStyleFromTheSessionSurvivesClear) {
  FFI& b = canvasBundle();
  CanvasModel& c = b.canvasModel();
  ASSERT_TRUE(await(c.updateScrollStyle()).done);
  EXPECT_EQ(c.scrollStyle(), ScrollStyle::scrollauto);
  ASSERT_TRUE(await(instance_->ffi().bind().sessionSetScrollStyle(b.sessionId, QStringLiteral("scrolledge"))).done);
  ASSERT_TRUE(await(c.updateScrollStyle()).done);
  EXPECT_EQ(c.scrollStyle(), ScrollStyle::scrolledge);
  ASSERT_TRUE(await(instance_->ffi().bind().sessionSetScrollStyle(b.sessionId, QStringLiteral("sideways"))).done);
  const auto failed = await(c.updateScrollStyle());
  EXPECT_TRUE(failed.errorAs<std::invalid_argument>().has_value());
  EXPECT_EQ(c.scrollStyle(), ScrollStyle::scrolledge);
  c.clear();
  EXPECT_EQ(c.scrollStyle(), ScrollStyle::scrolledge);

  c.setScrollPercent(qInf(), qQNaN());
  EXPECT_EQ(c.scrollX(), 0);
  EXPECT_EQ(c.scrollY(), 0);
  ASSERT_TRUE(await(instance_->ffi().bind().sessionSetEdgeScrollEdgeThickness(b.sessionId, 40)).done);
  ASSERT_TRUE(await(c.initializeEdgeScrollEdgeThickness()).done);
  EXPECT_EQ(c.edgeScrollEdgeThickness(), 40);
}

TEST_F(Canvas, ImageLargerThanTheCanvasFollowsThePointer) {
  FFI& b = canvasBundle();
  CanvasModel& c = b.canvasModel();
  window_.resize(1000, 500);
  b.ffiModel().rect = QRectF(0, 0, 2000, 400);
  c.moveDesktopMouse(500, 100);  // no size computed yet
  EXPECT_EQ(c.x(), 0);
  c.updateSize();
  QSignalSpy changed(&c, &CanvasModel::changed);
  c.moveDesktopMouse(500, 100);
  EXPECT_EQ(c.x(), -500);
  EXPECT_EQ(c.y(), 0);  // 400 high fits in 500
  EXPECT_EQ(changed.count(), 1);
  c.moveDesktopMouse(500, 300);  // the same column: nothing moves, nothing is told
  EXPECT_EQ(changed.count(), 1);
  b.ffiModel().rect = QRectF(0, 0, 900, 400);
  c.moveDesktopMouse(10, 10);
  EXPECT_EQ(c.x(), -500);
}

TEST_F(Canvas, EdgeScrollBumpsThePointerOrFallsBackToFrames) {
  QList<QString> bumps;
  std::optional<QString> answer = QStringLiteral("true");
  FfiEnv e = env();
  e.callWindow = [&](int windowId, QString method, QString argument) -> QCoro::Task<std::optional<QString>> {
    EXPECT_EQ(windowId, 0);
    EXPECT_EQ(method, QStringLiteral("bump_mouse"));
    bumps << argument;
    co_return answer;
  };
  FFI& b = canvasBundle(std::move(e));
  CanvasModel& c = b.canvasModel();
  window_.resize(1000, 600);
  c.updateSize();
  QScrollBar h(Qt::Horizontal);
  QScrollBar v(Qt::Vertical);
  h.setRange(0, 1000);
  h.setPageStep(1000);
  v.setRange(0, 0);
  auto scrollTo = [&](double x, double y) { return await(c.edgeScrollMouse(x, y)).done; };

  ASSERT_TRUE(scrollTo(990, 300));  // no scroll views attached, not armed
  c.horizontal.attach(&h);
  c.vertical.attach(&v);
  ASSERT_TRUE(scrollTo(990, 300));
  EXPECT_EQ(h.value(), 0);
  c.rearmEdgeScroll();
  ASSERT_TRUE(scrollTo(990, 300));  // entered across the edge: still armed
  EXPECT_EQ(c.edgeScrollState(), EdgeScrollState::armed);
  EXPECT_EQ(h.value(), 0);
  ASSERT_TRUE(scrollTo(500, 300));
  EXPECT_EQ(c.edgeScrollState(), EdgeScrollState::active);
  ASSERT_TRUE(scrollTo(10, 300));  // at the start of the range: nothing to scroll
  EXPECT_TRUE(bumps.isEmpty());

  ASSERT_TRUE(scrollTo(990, 300));
  EXPECT_EQ(bumps, QStringList{QStringLiteral("{\"dx\":-91,\"dy\":0}")});
  EXPECT_EQ(h.value(), 90);
  EXPECT_DOUBLE_EQ(c.scrollX(), 90.0 / 2000);

  // The host cannot move the pointer: the frame ticker scrolls instead, for good.
  answer.reset();
  c.initializeEdgeScrollFallback(&window_);
  ASSERT_TRUE(scrollTo(950, 300));
  EXPECT_FALSE(c.bumpMouseAvailable());
  EdgeScrollFallbackState& fallback = *c.edgeScrollFallback();
  EXPECT_TRUE(fallback.running());
  fallback.emitTick(0);
  fallback.emitTick(16);
  EXPECT_EQ(h.value(), 90 + 5);  // 50 x 0.096
  ASSERT_TRUE(scrollTo(990, 300));
  EXPECT_EQ(bumps.size(), 2);  // no more bumps
  EXPECT_DOUBLE_EQ(fallback.velocity.x(), 90);

  h.setValue(1000);  // the end of the range stops the ticker
  ASSERT_TRUE(scrollTo(990, 300));
  EXPECT_FALSE(fallback.running());
  h.setValue(500);
  ASSERT_TRUE(scrollTo(950, 300));
  EXPECT_TRUE(fallback.running());
  c.disableEdgeScroll();
  EXPECT_FALSE(fallback.running());
  EXPECT_EQ(c.edgeScrollState(), EdgeScrollState::inactive);
}

TEST_F(Canvas, LocalPointerMovesHideTheRemoteCursorWhenInputIsAllowed) {
  FFI& b = canvasBundle();
  initSharedStates(states(), kPeer);
  utils::ObservableFlag* moved = RemoteCursorMovedState::find(states(), kPeer);
  ASSERT_NE(moved, nullptr);
  struct Row {
    bool viewOnly;
    bool keyboard;
    bool hidden;
  } rows[] = {{false, true, true}, {true, true, false}, {false, false, false}};
  for (const Row& r : rows) {
    moved->set(true);
    b.ffiModel().viewOnly = r.viewOnly;
    b.ffiModel().permissions()[QStringLiteral("keyboard")] = r.keyboard;
    b.canvasModel().updateLocalCursor();
    EXPECT_EQ(moved->value(), !r.hidden) << r.viewOnly << r.keyboard;
  }
  moved->set(true);
  b.canvasModel().activateLocalCursor();
  EXPECT_FALSE(moved->value());
  removeSharedStates(states(), kPeer);
}

}  // namespace
}  // namespace kestrine::ui::model::testing
