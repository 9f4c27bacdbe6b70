// Where the remote image goes, how it is painted and which cursor shows over it: the layout,
// texture and cursor rules as tables.
#include <gtest/gtest.h>

#include "desktop/widgets/remote_image.h"

namespace kestrine::ui::desktop::testing {
namespace {

using model::ScrollStyle;

TEST(RemoteImageLayoutTest, LayoutByOverflowScrollStyleAndViewSize) {
  struct Row {
    const char* name;
    bool overflow;
    ScrollStyle style;
    QSizeF view;
    ImageLayoutKind kind;
  } rows[] = {
      {"fits, scroll bars wanted", false, ScrollStyle::scrollbar, {800, 600}, ImageLayoutKind::scrollAuto},
      {"overflows, image follows the pointer", true, ScrollStyle::scrollauto, {800, 600}, ImageLayoutKind::scrollAuto},
      {"overflows, scroll bars", true, ScrollStyle::scrollbar, {800, 600}, ImageLayoutKind::scrollbar},
      {"overflows, edge scrolling", true, ScrollStyle::scrolledge, {800, 600}, ImageLayoutKind::scrollbar},
      {"no width", false, ScrollStyle::scrollauto, {0, 600}, ImageLayoutKind::empty},
      {"no height", true, ScrollStyle::scrollauto, {800, 0}, ImageLayoutKind::empty},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    ImageLayoutInput in;
    in.overflow = r.overflow;
    in.scrollStyle = r.style;
    in.view = r.view;
    in.displayWidth = 1920;
    in.displayHeight = 1080;
    in.scale = 1;
    EXPECT_EQ(chooseImageLayout(in).kind, r.kind);
  }
  // The scroll-bar layout's image is the displays' size at the canvas scale.
  ImageLayoutInput in{true, ScrollStyle::scrollbar, QSizeF(800, 600), 1920, 1080, 1.5};
  EXPECT_EQ(chooseImageLayout(in).bars.image, QSizeF(2880, 1620));
}

TEST(RemoteImageLayoutTest, CrossedScrollBarsCentreWhatFitsAndScrollWhatDoesNot) {
  struct Row {
    const char* name;
    QSizeF view, image;
    int spacerX, spacerY;
    bool horizontal, vertical;
    int horizontalDepth;
  } rows[] = {
      {"exactly as wide: no spacer, no bar", {1920, 600}, {1920, 1080}, 0, 0, false, true, 0},
      {"odd difference: the spacer is truncated", {1000, 600}, {899, 1080}, 50, 0, false, true, 0},
      {"larger both ways: both bars, the horizontal inside", {800, 600}, {1920, 1080}, 0, 0, true, true, 1},
      {"wider only", {800, 1200}, {1920, 1080}, 0, 60, true, false, 0},
      {"fits both ways", {2000, 1100}, {1920, 1080}, 40, 10, false, false, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    const CrossScrollbars b = crossScrollbars(r.view, r.image);
    EXPECT_EQ(b.spacerX, r.spacerX);
    EXPECT_EQ(b.spacerY, r.spacerY);
    EXPECT_EQ(b.horizontalBar, r.horizontal);
    EXPECT_EQ(b.verticalBar, r.vertical);
    EXPECT_EQ(b.horizontalDepth, r.horizontalDepth);
  }
}

TEST(RemoteImageLayoutTest, TexturesWhenTheCoreRendersIntoThemOrAllDisplaysShow) {
  EXPECT_FALSE(useTextureRenderer(false, 0));
  EXPECT_FALSE(useTextureRenderer(false, 2));
  EXPECT_TRUE(useTextureRenderer(true, 0));
  EXPECT_TRUE(useTextureRenderer(false, -1)) << "all displays force the textures";
}

TEST(RemoteImageLayoutTest, TexturePlacementAndTheLinuxScaleCorrection) {
  const QRectF displays(-1920, 0, 3840, 1080);
  struct Row {
    const char* name;
    DisplayGeometry display;
    QString platform;
    double scale, stretch;
    QPointF offset;
    bool original;
    QRectF rect;
    bool filtered;
  } rows[] = {
      {"left display, Windows", {-1920, 0, 1920, 1080, 2}, "Windows", 0.5, 1, {10, 20}, false, {10, 20, 960, 540}, true},
      {"right display, original", {0, 0, 1920, 1080, 1}, "Mac OS", 1, 1, {0, 0}, true, {1920, 0, 1920, 1080}, false},
      {"Linux scaled display is drawn smaller", {0, 0, 3840, 2160, 2}, "Linux", 0.5, 1, {0, 0}, false,
       {960, 0, 960, 540}, true},
      {"Linux display scale below 1 counts as 1", {0, 0, 1920, 1080, 0.5}, "Linux", 1, 1, {0, 0}, false,
       {1920, 0, 1920, 1080}, true},
      {"stretched vertically", {-1920, 540, 1920, 1080, 1}, "Windows", 0.5, 2, {0, 0}, false, {0, 540, 960, 1080},
       true},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    const TexturePlacement at = placeTexture(r.display, displays, r.scale, r.stretch, r.offset, r.platform, r.original);
    EXPECT_EQ(at.rect, r.rect);
    EXPECT_EQ(at.filtered, r.filtered);
  }
  EXPECT_DOUBLE_EQ(effectiveScale("Linux", 1.5, 1.5), 1.0);
  EXPECT_DOUBLE_EQ(effectiveScale("Windows", 1.5, 1.5), 1.5);
}

TEST(RemoteImageCursorTest, CursorChoice) {
  struct Row {
    const char* name;
    ImageCursorInput in;
    ImageCursorKind kind;
  } rows[] = {
      {"pointer elsewhere", {false, false, false, true, false}, ImageCursorKind::deferToBelow},
      {"frames carry the cursor", {true, true, false, true, false}, ImageCursorKind::none},
      {"relative mouse mode", {true, false, true, true, false}, ImageCursorKind::none},
      {"the peer moved its cursor: the cursor layer draws it", {true, false, false, true, true},
       ImageCursorKind::none},
      {"keyboard allowed", {true, false, false, true, false}, ImageCursorKind::remote},
      {"no keyboard", {true, false, false, false, false}, ImageCursorKind::forbidden},
      {"no keyboard, cursor embedded", {true, true, false, false, false}, ImageCursorKind::none},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(chooseImageCursor(r.in), r.kind);
  }
}

TEST(RemoteImageCursorTest, DesktopCursorScale) {
  struct Row {
    const char* name;
    bool zoom;
    const char* platform;
    const char* style;
    int currentDisplay;
    std::optional<double> firstDisplayScale;
    double scale, underPointer, ratio;
    double expected;
  } rows[] = {
      {"Mac OS, adaptive, no zoom", false, "Mac OS", "adaptive", 0, 2.0, 0.6, 1, 1, 1},
      {"Mac OS, adaptive, no zoom, any pixel ratio", false, "Mac OS", "adaptive", 0, 2.0, 0.6, 1, 2, 1},
      {"Mac OS, stretch, no zoom", false, "Mac OS", "stretch", 0, 2.0, 0.6, 1, 2, 1},
      {"Mac OS, original: the display's scale over the ratio", false, "Mac OS", "original", 0, 2.0, 1, 1, 2, 1},
      {"Mac OS, zoom, adaptive", true, "Mac OS", "adaptive", 0, 2.0, 0.5, 1, 2, 1},
      {"Linux, all displays, no zoom", false, "Linux", "adaptive", -1, 1.0, 0.5, 2, 1.25, 1 / 2.0 / 1.25},
      {"Linux, all displays, zoom", true, "Linux", "adaptive", -1, 1.0, 0.5, 2, 1.25, 0.25},
      {"Linux, all displays, zoom, original", true, "Linux", "original", -1, 1.0, 1, 2, 1, 0.5},
      {"Linux, one display, zoom", true, "Linux", "custom", 0, 2.0, 0.8, 1, 1, 0.4},
      {"Linux, one display, no zoom", false, "Linux", "adaptive", 0, 2.0, 0.8, 1, 2, 0.25},
      {"Windows, zoom", true, "Windows", "adaptive", 0, 1.5, 0.8, 1, 1, 0.8},
      {"Windows, no zoom", false, "Windows", "adaptive", 0, 1.5, 0.8, 1, 2, 0.5},
      {"Mac OS, all displays, zoom", true, "Mac OS", "custom", -1, 2.0, 0.7, 1, 1, 0.7},
      {"Mac OS, no display shown, zoom", true, "Mac OS", "custom", 0, std::nullopt, 0.7, 1, 1, 0.7},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    CursorScaleInput in;
    in.zoomCursor = r.zoom;
    in.platform = QString::fromLatin1(r.platform);
    in.viewStyle = QString::fromLatin1(r.style);
    in.currentDisplay = r.currentDisplay;
    in.firstDisplayScale = r.firstDisplayScale;
    in.scale = r.scale;
    in.cursorDisplayScale = r.underPointer;
    in.devicePixelRatio = r.ratio;
    EXPECT_DOUBLE_EQ(desktopCursorScale(in), r.expected);
  }
}

}  // namespace
}  // namespace kestrine::ui::desktop::testing
