// The placement, scrolling and coordinate arithmetic of the canvas and cursor, as tables.
#include <gtest/gtest.h>

#include "models/model/canvas_math.h"

namespace kestrine::ui::model {
namespace {

TEST(CanvasMath, ViewStylesScaleAndCentreTheImage) {
  // The offsets are half of what the canvas has left over. In the second row the scale is min(1280
  // / 640, 720 / 480) = 1.5, the image is drawn 960 wide and x is (1280 - 960) / 2 = 160. An image
  // larger than the canvas gets negative offsets. A canvas of width 0 yields no usable scale, so 1
  // is taken and x is (0 - 640) / 2 = -320.
  struct Row {
    const char* style;
    QSizeF canvas;
    QSize display;
    double dpr;
    double custom;
    double scale, yRatio, x, y;
  } rows[] = {
      {"adaptive", {1280, 720}, {1920, 1080}, 1, 1, 2.0 / 3, 1, 0, 0},
      {"adaptive", {1280, 720}, {640, 480}, 1, 1, 1.5, 1, 160, 0},  // enlarged, no upper limit
      {"adaptive", {1280, 720}, {640, 480}, 2, 1, 1.5, 1, 160, 0},  // not divided by the ratio
      {"adaptive", {0, 720}, {640, 480}, 1, 1, 1, 1, -320, 120},
      {"stretch", {1000, 500}, {2000, 2000}, 1, 1, 0.5, 0.5, 0, 0},
      {"stretch", {1000, 500}, {500, 1000}, 1, 1, 2, 0.25, 0, 0},
      {"original", {1280, 720}, {1920, 1080}, 1, 1, 1, 1, -320, -180},
      {"original", {1280, 720}, {1920, 1080}, 2, 1, 0.5, 1, 160, 90},
      {"custom", {1280, 720}, {1920, 1080}, 2, 1.5, 0.75, 1, -80, -45},
      {"custom", {1280, 720}, {1920, 1080}, 2, 0.05, 0.025, 1, 616, 346.5},
      {"unknown", {1280, 720}, {1080, 720}, 1, 1, 1, 1, 100, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(::testing::Message() << r.style << " dpr " << r.dpr << " display " << r.display.width());
    const ViewStyle v{QString::fromLatin1(r.style), r.canvas.width(), r.canvas.height(), r.display.width(),
                      r.display.height()};
    // The ratio of the screen divides the scale for "original" (1 / 2 = 0.5) and "custom" (1.5 / 2
    // = 0.75). For "stretch" the vertical scale is scale * yRatio: 2 * 0.25 = 0.5 draws 1000 rows
    // into 500.
    const CanvasPlacement p = placeImage(v, r.dpr, r.custom);
    EXPECT_DOUBLE_EQ(p.scale, r.scale);
    EXPECT_DOUBLE_EQ(p.yRatio, r.yRatio);
    EXPECT_DOUBLE_EQ(p.x, r.x);
    EXPECT_DOUBLE_EQ(p.y, r.y);
  }
  // Stretch fills the canvas on both axes.
  const ViewStyle s{QStringLiteral("stretch"), 1000, 500, 640, 360};
  EXPECT_DOUBLE_EQ(640 * s.scale(), 1000);
  EXPECT_DOUBLE_EQ(360 * s.scale() * s.yRatio(), 500);
}

TEST(CanvasMath, ViewStylesCompareToAHundredthOfAPixel) {
  // 1280.001 and 1280.004 both round to 1280.00, while 1280.006 rounds to 1280.01. Values only
  // 0.005 apart can thus already count as different.
  const ViewStyle a{QStringLiteral("adaptive"), 1280.001, 720, 1920, 1080};
  EXPECT_EQ(a, (ViewStyle{QStringLiteral("adaptive"), 1280.004, 720, 1920, 1080}));
  EXPECT_NE(a, (ViewStyle{QStringLiteral("adaptive"), 1280.006, 720, 1920, 1080}));
  EXPECT_NE(a, (ViewStyle{QStringLiteral("stretch"), 1280, 720, 1920, 1080}));
  EXPECT_NE(a, (ViewStyle{QStringLiteral("adaptive"), 1280, 720, 1920, 1081}));
  EXPECT_EQ(kDefaultViewStyle, (ViewStyle{QString(), 1080, 720, 1080, 720}));
}

TEST(CanvasMath, ScrollStyleTextsAndUnknownOnes) {
  for (ScrollStyle s : {ScrollStyle::scrollbar, ScrollStyle::scrollauto, ScrollStyle::scrolledge})
    EXPECT_EQ(scrollStyleFromString(scrollStyleText(s)), s);
  try {
    // The spelling is case sensitive, and an unknown text throws here. The reader of the
    // coordinates JSON differs: it takes an unknown style as scrollauto.
    scrollStyleFromString(QStringLiteral("ScrollBar"));
    // Reached only when nothing was thrown; without it a missing error would pass unnoticed.
    ADD_FAILURE() << "no error";
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "Unknown ScrollStyle string value: 'ScrollBar'");
  }
}

TEST(CanvasMath, CanvasIsTheWindowLessBorderAndTabBar) {
  // The border counts on both sides and the tab bar once: 1280 - 2 * 1 = 1278 and 720 - 2 * 1 - 28
  // = 690.
  EXPECT_EQ(canvasSize(QSizeF(1280, 720), WindowEdges{1, 28}), QSizeF(1278, 690));
  EXPECT_EQ(canvasSize(QSizeF(1280, 720), WindowEdges{0, 0}), QSizeF(1280, 720));  // full screen
  // The border and bar need more than this window has (1 - 2 and 20 - 30), so both sides stop at 0
  // and never turn negative.
  EXPECT_EQ(canvasSize(QSizeF(1, 20), WindowEdges{1, 28}), QSizeF(0, 0));
}

TEST(CanvasMath, ImageFollowsThePointerInWholePixels) {
  // The shift is the wanted offset less the present one, cut to whole pixels. The wanted offset is
  // pointer - drawn * pointer / canvas: at 500 of 1000 with 2000 drawn it is 500 - 1000 = -500.
  // Each axis is handled alone, and one on which the image fits does not move.
  struct Row {
    QPointF pointer;
    QPointF offset;
    QSizeF drawn;
    QPoint shift;
  } rows[] = {
      {{500, 100}, {0, 0}, {2000, 500}, {-500, 0}},        // wider only: y stays
      {{0, 0}, {-700, 0}, {2000, 500}, {700, 0}},          // left edge shows the image's left edge
      {{1000, 250}, {0, 0}, {2000, 500}, {-1000, 0}},      // right edge shows its right edge
      {{333, 400}, {0, 0}, {2000, 1000}, {-333, -400}},    // trunc(333 - 666.0) = -333, trunc(400 - 800)
      {{250, 250}, {-300, 0}, {800, 400}, {0, 0}},         // the image fits: nothing moves
      {{300, 100}, {-100, -10}, {1500.5, 600}, {-50, -10}},  // trunc(300 - 450.15 + 100)
      // A pointer leaving past a corner positions the image as at that corner, never beyond it.
      {{1373, 646}, {-1000, -500}, {2000, 1000}, {0, 0}},
      {{1373, 646}, {-900, -400}, {2000, 1000}, {-100, -100}},
      {{-146, -80}, {-1000, -500}, {2000, 1000}, {1000, 500}},
      {{-146, 300}, {0, 0}, {2000, 1000}, {0, -300}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(::testing::Message() << r.pointer.x() << "," << r.pointer.y());
    EXPECT_EQ(desktopMouseShift(r.pointer, QSizeF(1000, 500), r.offset, r.drawn.width(), r.drawn.height()), r.shift);
  }
  // A pointer that is not a number gives no shift at all, which a caller can tell from a shift of
  // (0, 0).
  EXPECT_FALSE(desktopMouseShift(QPointF(qQNaN(), 0), QSizeF(1000, 500), QPointF(), 2000, 500).has_value());
}

TEST(CanvasMath, EdgeScrollBandClampBumpAndTicks) {
  const QSizeF canvas(1000, 600);
  // Left and top inclusive, right and bottom exclusive.
  EXPECT_TRUE(insideEdgeScrollInner(QPointF(100, 100), canvas, 100));
  EXPECT_FALSE(insideEdgeScrollInner(QPointF(99.9, 300), canvas, 100));
  EXPECT_FALSE(insideEdgeScrollInner(QPointF(900, 300), canvas, 100));
  EXPECT_TRUE(insideEdgeScrollInner(QPointF(899.9, 499.9), canvas, 100));

  // The depth is how far the pointer has gone past the inner area, negative towards the left and
  // top: 10 - 100 = -90, 950 - 900 = 50, 590 - 500 = 90. At x = 900 the pointer is already outside
  // the inner area, yet its depth is 0.
  struct Row {
    QPointF pointer;
    QPointF depth;
  } depths[] = {{{500, 300}, {0, 0}}, {{10, 300}, {-90, 0}}, {{950, 590}, {50, 90}}, {{900, 0}, {0, -100}}};
  for (const Row& r : depths) EXPECT_EQ(edgeScrollDepth(r.pointer, canvas, 100), r.depth) << r.pointer.x();

  // Never past either end of the range.
  EXPECT_EQ(clampEdgeScroll(QPointF(-90, 50), QPointF(40, 0), QPointF(400, 300)), QPointF(-40, 50));
  // The arguments are the wanted step, the present position and the end of the range. From 280 a
  // step of 90 would pass 300, so 20 remains; x is at its end of 400 already and gets 0.
  EXPECT_EQ(clampEdgeScroll(QPointF(50, 90), QPointF(400, 280), QPointF(400, 300)), QPointF(0, 20));
  EXPECT_EQ(clampEdgeScroll(QPointF(50, 0), QPointF(0, 0), QPointF(0, 0)), QPointF(0, 0));

  // The pointer goes back against the scroll, rounded away from zero after half a pixel more.
  EXPECT_EQ(edgeScrollBump(QPointF(-90, 0)), QPoint(91, 0));
  // 0.2 and half a pixel make 0.7, which rounds to 1, so even a tiny scroll moves the pointer by a
  // pixel. In the check above, a pointer at 10 moves by 91 to 101, which is back inside an inner
  // edge at 100.
  EXPECT_EQ(edgeScrollBump(QPointF(0.2, -1.5)), QPoint(-1, 2));
  EXPECT_EQ(edgeScrollBump(QPointF(0, 0)), QPoint(0, 0));

  // The sum is held within the range on each axis: 10 - 40 becomes 0 and 10 + 50 becomes 30.
  EXPECT_EQ(edgeScrollTarget(QPointF(10, 10), QPointF(-40, 50), QPointF(400, 30)), QPointF(0, 30));
  // A tenth of the depth per 60 Hz frame, the same speed at 30 Hz.
  EXPECT_NEAR(edgeScrollTickStep(QPointF(50, -20), 16).x(), 4.8, 1e-5);
  // The elapsed milliseconds scale the step: 50 * 0.1 * 16 * 60 / 1000 = 4.8, and -20 * 0.1 * 33 *
  // 60 / 1000 = -3.96.
  EXPECT_NEAR(edgeScrollTickStep(QPointF(50, -20), 33).y(), -3.96, 1e-5);

  // The position over the sum of the other two: 250 / (500 + 500). With nothing to scroll the
  // result is 0 and not the NaN of 0 / 0.
  EXPECT_DOUBLE_EQ(scrollFraction(250, 500, 500), 0.25);
  EXPECT_DOUBLE_EQ(scrollFraction(0, 0, 0), 0);
}

TEST(CanvasMath, RealsAreWrittenWithAFractionPart) {
  // Whole numbers get ".0" because the strict reader tested below tells a real from an integer by
  // its text. An exponent marks a real already, so 1e+21 gets none. The 17 digits of 2 / 3 are
  // enough to read back the same double.
  struct Row {
    double value;
    const char* text;
  } rows[] = {{0, "0.0"}, {-3, "-3.0"}, {1.5, "1.5"}, {1e21, "1e+21"}, {2.0 / 3, "0.66666666666666663"}};
  for (const Row& r : rows) EXPECT_EQ(realText(r.value), QString::fromLatin1(r.text));
}

// Shared by the JSON and the window tests. relativeOffset is left at its default, so a copy read
// back from text can be compared with this one as a whole.
RemoteWindowCoords sampleCoords() {
  RemoteWindowCoords c;
  c.windowRect = QRectF(100, 50, 800, 600);
  c.canvas = CanvasCoords{-10, 0, 0.5, 1, 0.25, 0, ScrollStyle::scrollbar, QSizeF(798, 571)};
  c.cursor = CursorCoords{QPointF(1920, 0)};
  c.remoteRect = QRectF(1920, 0, 1280, 720);
  return c;
}

TEST(CanvasMath, CoordinatesJsonIsWrittenInOrderAndReadsBack) {
  RemoteWindowCoords c = sampleCoords();
  c.relativeOffset = QPointF(7, 7);  // never written
  const QString text = c.toJson();
  EXPECT_EQ(text,
            QStringLiteral("{\"canvas\":{\"x\":-10.0,\"y\":0.0,\"scale\":0.5,\"yRatio\":1.0,\"scrollX\":0.25,"
                           "\"scrollY\":0.0,\"scrollStyle\":\"scrollbar\",\"size\":{\"w\":798.0,\"h\":571.0}},"
                           "\"cursor\":{\"offset_x\":1920.0,\"offset_y\":0.0},"
                           "\"windowRect\":{\"l\":100.0,\"t\":50.0,\"w\":800.0,\"h\":600.0},"
                           "\"remoteRect\":{\"l\":1920.0,\"t\":0.0,\"w\":1280.0,\"h\":720.0}}"));
  const auto back = RemoteWindowCoords::fromJsonText(text);
  ASSERT_TRUE(back.has_value());
  // Compared with a fresh sample and not with `c`, whose relativeOffset of (7, 7) is not in the
  // text.
  EXPECT_EQ(*back, sampleCoords());
  EXPECT_EQ(back->relativeOffset, QPointF(0, 0));
  EXPECT_EQ(back->windowRect.right(), 900);
}

TEST(CanvasMath, CoordinatesJsonReadingIsStrict) {
  // Each row makes one edit to a text that is known to read, so the outcome can be put down to
  // that edit.
  const QString good = sampleCoords().toJson();
  struct Row {
    const char* from;
    const char* to;
    bool reads;
    const char* why;
  } rows[] = {
      {"\"x\":-10.0", "\"x\":0", false, "an integer where a real belongs"},
      {"\"offset_x\":1920.0", "\"offset_x\":\"1920.0\"", false, "a text where a real belongs"},
      {"\"w\":800.0", "\"w\":800", false, "an integer in a rectangle"},
      {"\"yRatio\":1.0,", "", true, "yRatio may be missing"},
      {"\"yRatio\":1.0", "\"yRatio\":2", true, "yRatio may be an integer"},
      {"\"scrollStyle\":\"scrollbar\"", "\"scrollStyle\":\"sideways\"", true, "an unknown style is scrollauto"},
      {"\"scrollStyle\":\"scrollbar\"", "\"scrollStyle\":1", false, "the style must be a text"},
      {"\"scrollY\":0.0,", "", false, "a missing real"},
      {"\"h\":571.0", "\"h\":5.71e2", true, "an exponent is a real"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.why);
    QString text = good;
    // Guards the row itself: if the writer's format changes and the text is no longer found, the
    // row fails here and does not go on to test something else.
    ASSERT_TRUE(text.contains(QLatin1String(r.from)));
    text.replace(text.indexOf(QLatin1String(r.from)), qstrlen(r.from), QLatin1String(r.to));
    EXPECT_EQ(RemoteWindowCoords::fromJsonText(text).has_value(), r.reads) << text.toStdString();
  }
  // Reads a canvas on its own, because the rows above only show that such a text is accepted and
  // not which values stand in: 1.0 for the missing yRatio, scrollauto for the unknown style.
  const auto noRatio = parseCoordsJson(QStringLiteral(
      "{\"x\":1.0,\"y\":2.0,\"scale\":1.0,\"scrollX\":0.0,\"scrollY\":0.0,\"scrollStyle\":\"sideways\","
      "\"size\":{\"w\":1.0,\"h\":1.0}}"));
  ASSERT_TRUE(noRatio.has_value());
  const auto canvas = CanvasCoords::fromJson(*noRatio);
  ASSERT_TRUE(canvas.has_value());
  EXPECT_EQ(canvas->yRatio, 1.0);
  EXPECT_EQ(canvas->scrollStyle, ScrollStyle::scrollauto);
  EXPECT_FALSE(RemoteWindowCoords::fromJsonText(QStringLiteral("{\"canvas\":[],\"cursor\":{},\"windowRect\":{},"
                                                               "\"remoteRect\":{}}")));
  EXPECT_FALSE(RemoteWindowCoords::fromJsonText(QStringLiteral("{not json")));
  // A text that looks like a number stays a text.
  EXPECT_FALSE(CursorCoords::fromJson(*parseCoordsJson(QStringLiteral("{\"offset_x\":\"1\",\"offset_y\":2.0}"))));
}

TEST(CanvasMath, WindowTestsUseLogicalPixelsOnAHighDensityScreen) {
  // A window of 800 x 600 logical pixels (1600 x 1200 device pixels at a ratio of 2).
  const QRectF frame(100, 50, 800, 600);
  // The points are relative to the window's top left corner, and its far edges count as inside:
  // (800, 600) is in, x = 801 is not.
  struct Row {
    QPointF point;
    bool inside;
  } rows[] = {{{700, 500}, true}, {{800, 600}, true}, {{0, 0}, true}, {{801, 10}, false}, {{-1, 10}, false}};
  for (const Row& r : rows) EXPECT_EQ(isInWindow(r.point, frame), r.inside) << r.point.x() << "," << r.point.y();

  // The other window lies right of this one; the point is in it, 100 logical pixels into it.
  RemoteWindowCoords right = sampleCoords();
  right.windowRect = QRectF(900, 50, 800, 600);
  // (900, 50) - (100, 50) = (800, 0), the place of that window as seen from this one, which is
  // what the search compares points with.
  right.relativeOffset = right.windowRect.topLeft() - frame.topLeft();
  RemoteWindowCoords below = sampleCoords();
  below.relativeOffset = QPointF(0, 600);
  // `below` comes first but starts at y = 600, so a hit on `right` for (900, 300) shows that the
  // search goes on past a window without the point.
  const std::vector<RemoteWindowCoords> others{below, right};
  const RemoteWindowCoords* hit = findRemoteCoords(QPointF(900, 300), others);
  ASSERT_NE(hit, nullptr);
  EXPECT_EQ(hit->windowRect.left(), 900);
  // (900 - 800) / 0.5 + 1920: where the user sees the pointer in that window.
  EXPECT_EQ(remotePointInOtherWindow(QPointF(900, 300), *hit), QPointF(2120, 600));
  // The result points into `others`, so it must not be used after that vector changes or is gone.
  EXPECT_EQ(findRemoteCoords(QPointF(100, 700), others), &others[0]);
  EXPECT_EQ(findRemoteCoords(QPointF(-5, -5), others), nullptr);
}

TEST(CanvasMath, CanvasPointsMapToTheRemoteScreen) {
  CursorFrame f;
  f.scale = 0.5;
  f.vScale = 0.25;
  f.canvas = QPointF(20, 10);
  f.origin = QPointF(1920, 0);
  f.size = QSizeF(1000, 500);
  EXPECT_EQ(f.toRemote(QPointF(20, 10)), QPointF(1920, 0));
  // The canvas offset is taken off before the division: (120 - 20) / 0.5 + 1920 = 2120 and (60 -
  // 10) / 0.25 = 200.
  EXPECT_EQ(f.toRemote(QPointF(120, 60)), QPointF(2120, 200));
  // The extra 10 is taken off y while still in canvas pixels: (60 - 10 - 10) / 0.25 = 160.
  EXPECT_EQ(f.toRemote(QPointF(120, 60), 10), QPointF(2120, 160));
  // The whole canvas mapped back: its corner gives (0 - 20) / 0.5 + 1920 = 1880 and (0 - 10) /
  // 0.25 = -40, its size 1000 / 0.5 and 500 / 0.25. It may reach beyond the remote screen.
  EXPECT_EQ(f.visibleRect(), QRectF(1880, -40, 2000, 2000));

  const QRectF display(0, 0, 100, 100);
  EXPECT_EQ(slideInto(QPointF(150, 40), display), QPointF(100, 40));  // slides along the edge
  EXPECT_EQ(slideInto(QPointF(50, -3), display), QPointF(50, 0));
  EXPECT_FALSE(slideInto(QPointF(150, 140), display).has_value());   // outside on both axes
  EXPECT_TRUE(containsInclusive(display, QPointF(100, 100)));
}

TEST(CanvasMath, CursorOverlayIsPlacedOverTheImage) {
  OverlayInput in;
  in.cursor = QPointF(120, 70);
  in.origin = QPointF(20, 20);
  in.hot = QPointF(4, 6);
  in.imageOrigin = QPointF(30, -40);
  in.scale = 0.5;
  in.yRatio = 2;
  // Unscaled: at canvas ((120-20-4) * 0.5 + 30, (70-20-6) * 1 - 40).
  const OverlayPlacement plain = placeCursorOverlay(in);
  EXPECT_EQ(plain.at, QPointF(78, 4));
  EXPECT_EQ(plain.scale, 1);
  EXPECT_EQ(plain.yScale, 1);
  // Zoomed: the same spot expressed in the scaled space, where the image shrinks with the canvas.
  in.zoom = true;
  const OverlayPlacement zoomed = placeCursorOverlay(in);
  EXPECT_EQ(zoomed.scale, 0.5);
  EXPECT_EQ(zoomed.yScale, 1);
  // Whoever draws it multiplies the place by the scale, so it is divided here: 78 / 0.5 = 156,
  // while y stays 4 because the vertical scale is 0.5 * 2 = 1.
  EXPECT_EQ(zoomed.at, QPointF(156, 4));
  EXPECT_DOUBLE_EQ(zoomed.at.x() * zoomed.scale, 78);
}

}  // namespace
}  // namespace kestrine::ui::model
