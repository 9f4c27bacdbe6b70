// The peer's cursor shapes: rasters rescaled within limits and their keys, the image and record
// caches behind the overlay, fetching a shape again from the core, and the native cursor the image
// view shows.
#include <QSignalSpy>
#include <QVBoxLayout>

#include "models/model/canvas_model.h"
#include "models/model/cursor_data.h"
#include "models/model/cursor_model.h"
#include "desktop/widgets/remote_image_view.h"
#include "session_fixture.h"

namespace kestrine::ui::model::testing {
namespace {

const QString kPeer = QStringLiteral("123456789");

// A w x h shape whose pixel (x, y) is (x, y, 200, 255), so rescaled rasters are told apart.
EventToUI::Cursor shape(const QString& id, int w, int h, int hotx = 0, int hoty = 0) {
  std::vector<uint8_t> px;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) px.insert(px.end(), {uint8_t(x), uint8_t(y), 200, 255});
  return EventToUI::Cursor{id, hotx, hoty, w, h,
                           bridge::TypedList::copyOf(0, px.data(), static_cast<int64_t>(px.size()))};
}

CursorData record(int w, int h, double hotx = 0, double hoty = 0) {
  QImage image(w, h, QImage::Format_RGBA8888);
  image.fill(QColor(10, 20, 30, 255));
  CursorData r;
  r.peerId = kPeer;
  r.id = QStringLiteral("7");
  r.image = image;
  r.data = encodePng(image);
  r.hotxOrigin = r.hotx = hotx;
  r.hotyOrigin = r.hoty = hoty;
  r.widthOrigin = r.width = w;
  r.heightOrigin = r.height = h;
  return r;
}

TEST(CursorRaster, ScalesWithinLimitsAndKeysBySize) {
  struct Case {
    int side;
    double scale;
    int raster;
    double keptScale;
    const char* keyTail;
  };
  const Case cases[] = {
      {32, 1.5, 48, 1.5, "_480000000_480000000_48_48"},
      {4, 0.5, 12, 3, "_120000000_120000000_12_12"},  // raised so the larger side is at least 12
      {4, 1, 4, 1, "_40000000_40000000_4_4"},
      {600, 1, 512, 512.0 / 600, "_5120000000_5120000000_512_512"},  // capped at a 512 side
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.side * 1000 + c.scale);
    CursorData r = record(c.side, c.side, c.side / 2.0, 0);
    const QString key = r.updateGetKey(c.scale);
    EXPECT_TRUE(key.startsWith(kPeer + QStringLiteral("_7_"))) << key.toStdString();
    EXPECT_TRUE(key.endsWith(QLatin1String(c.keyTail))) << key.toStdString();
    EXPECT_EQ(r.width, c.raster);
    EXPECT_EQ(r.height, c.raster);
    EXPECT_DOUBLE_EQ(r.scale, c.keptScale);
    EXPECT_DOUBLE_EQ(r.hotx, c.side / 2.0 * c.raster / c.side);
    QImage png;
    ASSERT_TRUE(r.data && png.loadFromData(*r.data, "PNG"));
    EXPECT_EQ(png.size(), QSize(c.raster, c.raster));
  }
}

TEST(CursorRaster, RejectedScalesLogOnceAndKeepThePreviousRaster) {
  CursorData r = record(600, 600);
  LogCapture log;
  r.updateGetKey(1);
  r.updateGetKey(1);
  EXPECT_EQ(log.lines().filter(QStringLiteral("rejected scale")).size(), 1);
  EXPECT_TRUE(log.contains(QStringLiteral("Cursor 7: rejected scale 1 for 600x600; using 0.853333")));

  CursorData small = record(20, 20);
  small.updateGetKey(2);
  small.updateGetKey(std::numeric_limits<double>::quiet_NaN());
  EXPECT_EQ(small.width, 40);  // the previous scale 2 stays
  EXPECT_TRUE(small.scaleRejected);
  small.updateGetKey(2);
  EXPECT_FALSE(small.scaleRejected);
}

TEST(CursorRaster, AReleasedRasterOfANewSizeIsFetchedAgain) {
  CursorData r = record(32, 32);
  r.releasePixels();
  r.updateGetKey(2);
  EXPECT_FALSE(r.data.has_value());
  EXPECT_EQ(r.width, 32);  // nothing to rescale from
  EXPECT_DOUBLE_EQ(r.scale, 1);
}

TEST(CursorRaster, ReductionWeightsColoursByAlpha) {
  QImage src(2, 2, QImage::Format_RGBA8888);
  src.setPixelColor(0, 0, QColor(255, 0, 0, 255));
  src.setPixelColor(1, 0, QColor(0, 255, 0, 0));  // transparent green must not bleed in
  src.setPixelColor(0, 1, QColor(0, 0, 0, 0));
  src.setPixelColor(1, 1, QColor(0, 0, 0, 0));
  const QImage out = resizeWithAlpha(src, 1, 1);
  EXPECT_EQ(out.pixelColor(0, 0), QColor(255, 0, 0, 63));
  QImage clear(4, 4, QImage::Format_RGBA8888);
  clear.fill(QColor(9, 9, 9, 0));
  EXPECT_EQ(resizeWithAlpha(clear, 2, 2).pixelColor(1, 1), QColor(0, 0, 0, 0));
}

class CursorShapes : public SessionModelTest {
 protected:
  FFI& shapeBundle(bool cursorShown = true) {
    FFI& b = bundle();
    b.id = kPeer;
    b.cursorModel().peerId = kPeer;
    ShowRemoteCursorState::init(states(), kPeer);
    ShowRemoteCursorState::find(states(), kPeer)->set(cursorShown);
    b.cursorModel().fetchCursorShape = [this](QString id) -> QCoro::Task<std::optional<CursorModel::Shape>> {
      fetches_ << id;
      if (!kept_.contains(id)) co_return std::nullopt;
      const EventToUI::Cursor c = kept_.value(id);
      co_return CursorModel::Shape{c.hotx, c.hoty, c.width, c.height, c.colors};
    };
    return b;
  }
  static void receive(FFI& b, EventToUI::Cursor c) {
    auto done = await(b.cursorModel().updateCursorData(std::move(c)));
    EXPECT_TRUE(done.done && !done.error);
  }
  static void select(FFI& b, const QString& id) {
    b.cursorModel().updateCursorId(QJsonObject{{QStringLiteral("id"), id}});
  }
  QStringList fetches_;
  QHash<QString, EventToUI::Cursor> kept_;
};

TEST_F(CursorShapes, AShapeBecomesCurrentWhenItsIdIsSelected) {
  FFI& b = shapeBundle();
  CursorModel& m = b.cursorModel();
  receive(b, shape(QStringLiteral("5"), 8, 6, 3, 2));
  EXPECT_FALSE(m.image.has_value());  // not the current id yet
  select(b, QStringLiteral("5"));
  ASSERT_TRUE(m.image.has_value());
  EXPECT_EQ(m.image->size(), QSize(8, 6));
  EXPECT_EQ(m.image->pixelColor(7, 5), QColor(7, 5, 200, 255));
  EXPECT_EQ(QPointF(m.hotx, m.hoty), QPointF(3, 2));
  ASSERT_TRUE(m.cache);
  EXPECT_EQ(m.cache->id, QStringLiteral("5"));
  EXPECT_TRUE(fetches_.isEmpty());
}

TEST_F(CursorShapes, AnUnknownIdIsAskedOnceAndFallsBackToTheDefault) {
  FFI& b = shapeBundle();
  CursorModel& m = b.cursorModel();
  receive(b, shape(QStringLiteral("1"), 4, 4));
  select(b, QStringLiteral("1"));
  LogCapture log;
  select(b, QStringLiteral("9"));
  ASSERT_TRUE(processUntil([&] { return m.unavailableId.has_value(); }));
  EXPECT_EQ(fetches_, QStringList{QStringLiteral("9")});
  EXPECT_FALSE(m.image.has_value());  // the overlay draws the default arrow
  EXPECT_TRUE(log.contains(QStringLiteral("Cursor 9 is not kept by the core")));
  select(b, QStringLiteral("9"));
  drainEvents();
  EXPECT_EQ(fetches_.size(), 1);

  // Kept by the core: fetched and shown once a different id was set in between.
  kept_.insert(QStringLiteral("8"), shape(QStringLiteral("8"), 5, 5, 1, 1));
  select(b, QStringLiteral("8"));
  ASSERT_TRUE(processUntil([&] { return m.image && m.image->width() == 5; }));
  EXPECT_TRUE(m.fetching.empty());
}

using CursorShapesFromTheCore = SessionModelTest;

TEST_F(CursorShapesFromTheCore, AShapeTheModelDoesNotHoldIsAskedOfTheCore) {
  // The bundle's own fetch: the stand-in core keeps shape "1" (16x16) and nothing else.
  FFI& b = bundle();
  b.id = kPeer;
  b.cursorModel().peerId = kPeer;
  ShowRemoteCursorState::init(states(), kPeer);
  CursorModel& m = b.cursorModel();
  logStart_ = callLog().size();
  m.updateCursorId(QJsonObject{{QStringLiteral("id"), QStringLiteral("1")}});
  ASSERT_TRUE(processUntil([&] { return m.image.has_value(); }));
  EXPECT_EQ(m.image->size(), QSize(16, 16));
  m.updateCursorId(QJsonObject{{QStringLiteral("id"), QStringLiteral("2")}});
  ASSERT_TRUE(processUntil([&] { return m.unavailableId == QStringLiteral("2"); }));
  EXPECT_EQ(countCalls(QStringLiteral("session_get_cursor_shape")), 2);
}

TEST_F(CursorShapes, ImagesAreBoundedByWhetherTheRemoteCursorIsDrawn) {
  for (const bool shown : {true, false}) {
    SCOPED_TRACE(shown);
    FFI& b = shapeBundle(shown);
    for (int i = 0; i < 3; ++i) receive(b, shape(QString::number(i), 4, 4));
    select(b, QStringLiteral("2"));
    EXPECT_EQ(b.cursorModel().imageCache.size(), shown ? 3u : 1u);
    EXPECT_EQ(b.cursorModel().imageCache.back().id, QStringLiteral("2"));
    EXPECT_EQ(b.cursorModel().dataCache.size(), 3u);  // records stay for the session
  }
}

TEST_F(CursorShapes, PixelsOfShapesSwitchedAwayFromAreReleasedBeyondSixtyFour) {
  FFI& b = shapeBundle();
  CursorModel& m = b.cursorModel();
  for (int i = 0; i < 66; ++i) receive(b, shape(QString::number(i), 4, 4));
  EXPECT_EQ(m.pendingRelease.size(), 64u);
  EXPECT_FALSE(m.dataCache.at(QStringLiteral("0"))->data.has_value());
  EXPECT_FALSE(m.dataCache.at(QStringLiteral("1"))->image.has_value());
  EXPECT_TRUE(m.dataCache.at(QStringLiteral("2"))->data.has_value());

  // A released shape that is needed again comes back from the core.
  kept_.insert(QStringLiteral("0"), shape(QStringLiteral("0"), 4, 4));
  select(b, QStringLiteral("0"));
  const QCursor native = m.buildCursorOfCache(m.cache.get(), 2);
  EXPECT_EQ(native.shape(), Qt::ArrowCursor);  // nothing shown yet: the view below decides
  ASSERT_TRUE(processUntil([&] { return m.dataCache.at(QStringLiteral("0"))->data.has_value(); }));
  EXPECT_EQ(fetches_, QStringList{QStringLiteral("0")});
  EXPECT_EQ(m.buildCursorOfCache(m.cache.get(), 2).pixmap().size(), QSize(12, 12));  // at least 12 a side
}

TEST_F(CursorShapes, NativeCursorsRegisterOncePerKeyAndTheForbiddenOneIsNoFallback) {
  FFI& b = shapeBundle();
  CursorModel& m = b.cursorModel();
  receive(b, shape(QStringLiteral("3"), 10, 10, 4, 6));
  select(b, QStringLiteral("3"));
  LogCapture log;
  const QCursor first = m.buildCursorOfCache(m.cache.get(), 1);
  m.buildCursorOfCache(m.cache.get(), 1);
  EXPECT_EQ(log.lines().filter(QStringLiteral("Register custom cursor with key")).size(), 1);
  EXPECT_EQ(first.hotSpot(), QPoint(4, 6));
  const QString normalKey = *m.lastShownKey;
  EXPECT_TRUE(normalKey.startsWith(QString::number(m.serial) + QLatin1Char('_') + kPeer + QStringLiteral("_3_")));

  m.buildCursorOfCache(&CursorModel::forbiddenCursor(), 1);
  EXPECT_EQ(*m.lastShownKey, normalKey);
  EXPECT_EQ(m.buildCursorOfCache(nullptr, 1).hotSpot(), QPoint(4, 6));

  // Shapes switched away from after registering hold no pixels.
  receive(b, shape(QStringLiteral("4"), 4, 4));
  select(b, QStringLiteral("4"));
  EXPECT_FALSE(m.dataCache.at(QStringLiteral("3"))->data.has_value());

  m.clear();
  EXPECT_TRUE(log.contains(QStringLiteral("deleting cursor with key ") + normalKey));
  EXPECT_TRUE(m.cacheKeys.empty() && m.dataCache.empty() && !m.lastShownKey && !m.image);
  EXPECT_EQ(m.generation, 1);
}

TEST_F(CursorShapes, AnUndecodableShapeOfTheCurrentIdMarksItUnavailable) {
  FFI& b = shapeBundle();
  CursorModel& m = b.cursorModel();
  select(b, QStringLiteral("6"));
  drainEvents();
  m.clear();
  EventToUI::Cursor bad = shape(QStringLiteral("6"), 4, 4);
  bad.width = 40;  // more pixels claimed than sent
  receive(b, bad);
  EXPECT_EQ(m.unavailableId, QStringLiteral("6"));
  EXPECT_TRUE(m.dataCache.empty());
}

TEST_F(CursorShapes, TheImageViewShowsThePeersShapeWithItsHotSpot) {
  FFI& b = shapeBundle();
  CursorModel& m = b.cursorModel();
  QWidget window;
  auto* layout = new QVBoxLayout(&window);
  auto* view = new RemoteImageView(b, &window);
  layout->addWidget(view);
  window.resize(400, 300);
  window.show();
  EXPECT_EQ(view->imageCursor().hotSpot(), QPoint(CursorModel::defaultCursor().width / 2,
                                                  CursorModel::defaultCursor().height / 2));

  receive(b, shape(QStringLiteral("11"), 16, 12, 5, 7));
  select(b, QStringLiteral("11"));
  const QCursor shown = view->imageCursor();
  EXPECT_EQ(shown.hotSpot(), QPoint(5, 7));
  const QImage pixels = shown.pixmap().toImage().convertToFormat(QImage::Format_RGBA8888);
  ASSERT_EQ(pixels.size(), QSize(16, 12));
  EXPECT_EQ(pixels, m.image->convertToFormat(QImage::Format_RGBA8888));

  // View-only: the forbidden sign, with its hot spot at the corner.
  b.ffiModel().viewOnly = true;
  emit m.changed();
  EXPECT_EQ(view->imageCursor().hotSpot(), QPoint(0, 0));
  EXPECT_EQ(view->imageCursor().pixmap().size(), QSize(32, 32));
}

}  // namespace
}  // namespace kestrine::ui::model::testing
