// The toolbar's docking place: geometry, the nearest edge while dragging, syncs with the stored
// options (single- and multi-edge mode), overtaken syncs and drags.
#include <gtest/gtest.h>

#include <coroutine>
#include <algorithm>
#include <deque>

#include "bridge_test_support.h"
#include "desktop/widgets/remote_toolbar/toolbar_dock.h"

namespace kestrine::ui::desktop {
namespace {

using bridge::testing::collect;
using bridge::testing::Outcome;

// Options in memory; with `gated` every session read waits until the test releases it.
class FakeDockEnv final : public DockEnv {
 public:
  struct Read {
    QString key;
    std::optional<QString> value;
    std::coroutine_handle<> waiter;
    bool released = false;
  };
  struct Awaiter {
    Read* read;
    bool await_ready() const { return read->released; }
    void await_suspend(std::coroutine_handle<> h) { read->waiter = h; }
    std::optional<QString> await_resume() const { return read->value; }
  };

  QCoro::Task<std::optional<QString>> sessionOption(QString key) override {
    auto read = std::make_shared<Read>();
    read->key = key;
    if (session.contains(key)) read->value = session.at(key);
    reads << key;
    if (!gated) co_return read->value;
    pending.push_back(read);
    co_return co_await Awaiter{read.get()};
  }
  void setSessionOption(const QString& key, const QString& value) override {
    session[key] = value;
    writes << key + QLatin1Char('=') + value;
  }
  QString localOption(const QString& key) override { return local.contains(key) ? local.at(key) : QString(); }
  void setLocalOption(const QString& key, const QString& value) override {
    local[key] = value;
    localWrites << key + QLatin1Char('=') + value;
  }
  bool multiEdge() override { return multi; }
  bool peerInfoReceived() override { return peerInfo; }
  void afterNextRedraw(std::function<void()> callback) override { redraws.push_back(std::move(callback)); }

  // Releases the oldest (or the newest) pending read of the key.
  void release(const QString& key, bool newest = false) {
    if (newest) std::reverse(pending.begin(), pending.end());
    for (auto it = pending.begin(); it != pending.end(); ++it) {
      if ((*it)->key != key) continue;
      auto read = *it;
      pending.erase(it);
      if (newest) std::reverse(pending.begin(), pending.end());
      read->released = true;
      if (read->waiter) read->waiter.resume();
      return;
    }
    if (newest) std::reverse(pending.begin(), pending.end());
    ADD_FAILURE() << "no pending read of " << key.toStdString();
  }
  void redraw() {
    auto due = std::move(redraws);
    redraws.clear();
    for (auto& f : due) f();
  }

  std::map<QString, QString> session, local;
  bool multi = false, peerInfo = true, gated = false;
  QStringList reads, writes, localWrites;
  std::deque<std::shared_ptr<Read>> pending;
  std::vector<std::function<void()>> redraws;
};

const QString kSid = QStringLiteral("5f0c-session");

class DockTest : public ::testing::Test {
 protected:
  std::unique_ptr<ToolbarDockModel> model() {
    auto m = std::make_unique<ToolbarDockModel>(env_, cache_, kSid);
    m->loadDragBounds();
    return m;
  }
  std::shared_ptr<Outcome<void>> sync(ToolbarDockModel& m, bool force) {
    auto out = std::make_shared<Outcome<void>>();
    collect(m.syncDockingOptions(force), out);
    return out;
  }
  FakeDockEnv env_;
  DockingCache cache_;
};

TEST(DockGeometry, EdgeTextAndParsing) {
  struct {
    const char* text;
    ToolbarEdge edge;
  } rows[] = {{"top", ToolbarEdge::top},     {"right", ToolbarEdge::right}, {"bottom", ToolbarEdge::bottom},
              {"left", ToolbarEdge::left},   {"", ToolbarEdge::top},        {"Left", ToolbarEdge::top},
              {"middle", ToolbarEdge::top}};
  for (const auto& r : rows) EXPECT_EQ(parseEdge(QString::fromLatin1(r.text)), r.edge) << r.text;
  for (ToolbarEdge e : {ToolbarEdge::top, ToolbarEdge::right, ToolbarEdge::bottom, ToolbarEdge::left})
    EXPECT_EQ(parseEdge(edgeText(e)), e);
}

TEST(DockGeometry, PlacementOnEachEdge) {
  const QSizeF window(1000, 800), bar(400, 60);
  struct {
    ToolbarEdge edge;
    double f;
    QPointF corner;
  } rows[] = {
      {ToolbarEdge::top, 0.5, {300, 0}},      {ToolbarEdge::top, 0, {0, 0}},     {ToolbarEdge::right, 0.25, {940, 100}},
      {ToolbarEdge::bottom, 1, {600, 740}}, {ToolbarEdge::left, 0.75, {0, 300}},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(edgeText(r.edge).toStdString());
    EXPECT_EQ(toolbarOffsetForEdge(r.edge, window, r.edge == ToolbarEdge::top || r.edge == ToolbarEdge::bottom
                                                          ? bar
                                                          : bar.transposed(),
                                   r.f),
              r.corner);
  }
}

TEST(DockGeometry, SizeIsOrientedForTheEdge) {
  EXPECT_EQ(toolbarSizeForEdge(ToolbarEdge::top, std::nullopt), QSizeF(360, 40));
  EXPECT_EQ(toolbarSizeForEdge(ToolbarEdge::left, std::nullopt), QSizeF(40, 360));
  EXPECT_EQ(toolbarSizeForEdge(ToolbarEdge::bottom, QSizeF(50, 420)), QSizeF(420, 50));
  EXPECT_EQ(toolbarSizeForEdge(ToolbarEdge::right, QSizeF(420, 50)), QSizeF(50, 420));
}

TEST(DockGeometry, FractionsAndBounds) {
  // Bounds apply along the top and bottom edges only.
  EXPECT_EQ(fractionBoundsForEdge(ToolbarEdge::top, 0.2, 0.8), std::make_pair(0.2, 0.8));
  EXPECT_EQ(fractionBoundsForEdge(ToolbarEdge::bottom, 0.2, 0.8), std::make_pair(0.2, 0.8));
  EXPECT_EQ(fractionBoundsForEdge(ToolbarEdge::left, 0.2, 0.8), std::make_pair(0.0, 1.0));
  struct {
    double p, g, lo, length, hi, l, expected;
  } rows[] = {
      {500, 100, 0, 1000, 1, 200, 0.5},   // (500 - 100) / 800
      {50, 100, 0, 1000, 1, 200, 0},      // before the start
      {990, 0, 0.2, 1000, 0.8, 200, 0.8}, // clamped into the bounds
      {10, 0, 0.2, 1000, 0.8, 200, 0.2},
      {300, 0, 0, 200, 1, 300, 0.5},      // no room: the middle
      {300, 0, 0.7, 200, 0.9, 300, 0.7},  // no room, clamped
      {300, 0, 0.8, 1000, 0.2, 200, 0.375},  // crossed bounds fall back to [0, 1]
  };
  for (const auto& r : rows)
    EXPECT_DOUBLE_EQ(fractionForAlignedDrag(r.p, r.g, r.lo, r.length, r.hi, r.l), r.expected) << r.p << " " << r.lo;
  EXPECT_DOUBLE_EQ(clampFraction(0.9, 0.8, 0.2), 0.9);
  EXPECT_DOUBLE_EQ(clampFraction(1.5, 0.8, 0.2), 1.0);
  EXPECT_DOUBLE_EQ(clampFraction(0.1, 0.2, 0.8), 0.2);
}

TEST(DockGeometry, RawFractionAndNumbers) {
  struct {
    bool multi;
    ToolbarEdge edge;
    const char *frac, *dragX, *expected;
  } rows[] = {
      {true, ToolbarEdge::left, "0.3", "0.7", "0.3"}, {true, ToolbarEdge::top, "", "0.7", "0.7"},
      {true, ToolbarEdge::left, "", "0.7", "0.5"},    {true, ToolbarEdge::top, "", "", "0.5"},
      {false, ToolbarEdge::top, "0.3", "0.7", "0.7"}, {false, ToolbarEdge::top, "0.3", "", "0.5"},
  };
  for (const auto& r : rows)
    EXPECT_EQ(toolbarRawFraction(r.multi, r.edge, QString::fromLatin1(r.frac), QString::fromLatin1(r.dragX)),
              QString::fromLatin1(r.expected));
  EXPECT_DOUBLE_EQ(parseNumber(QStringLiteral("0.25"), 0.5), 0.25);
  EXPECT_DOUBLE_EQ(parseNumber(QStringLiteral("abc"), 0.5), 0.5);
  EXPECT_DOUBLE_EQ(parseNumber(QStringLiteral("nan"), 0.5), 0.5);
  EXPECT_DOUBLE_EQ(parseNumber(QString(), 1), 1);
  EXPECT_EQ(fractionText(0.5), "0.5");
  EXPECT_EQ(fractionText(0.1 + 0.2), "0.30000000000000004");
  EXPECT_EQ(parseNumber(fractionText(1.0 / 3), 0), 1.0 / 3);
}

TEST(DockGeometry, NearestEdge) {
  const QSizeF w(1600, 1000);
  struct {
    const char* what;
    QPointF p;
    ToolbarEdge preview;
    bool multi;
    ToolbarEdge expected;
  } rows[] = {
      {"60 from top, 30 from right, preview top: top counts 10", {1570, 60}, ToolbarEdge::top, true, ToolbarEdge::top},
      {"90 from top: right wins", {1570, 90}, ToolbarEdge::top, true, ToolbarEdge::right},
      {"corner tie picks top", {40, 40}, ToolbarEdge::bottom, true, ToolbarEdge::top},
      {"corner tie keeps the left preview", {40, 40}, ToolbarEdge::left, true, ToolbarEdge::left},
      {"bottom", {800, 990}, ToolbarEdge::top, true, ToolbarEdge::bottom},
      {"single edge stays on the applied edge", {5, 500}, ToolbarEdge::top, false, ToolbarEdge::top},
  };
  for (const auto& r : rows)
    EXPECT_EQ(nearestToolbarEdge(r.p, w, r.preview, r.multi, ToolbarEdge::top), r.expected) << r.what;
  EXPECT_DOUBLE_EQ(dragGrabOffsetForEdge(ToolbarEdge::top, 500, QSizeF(360, 40)), 360);
  EXPECT_DOUBLE_EQ(dragGrabOffsetForEdge(ToolbarEdge::left, 500, QSizeF(40, 360)), 360);
  EXPECT_DOUBLE_EQ(dragGrabOffsetForEdge(ToolbarEdge::top, -5, QSizeF(360, 40)), 0);
  EXPECT_DOUBLE_EQ(dragGrabOffsetForEdge(ToolbarEdge::top, std::nullopt, QSizeF(360, 40)), 0);
}

TEST_F(DockTest, DragBoundsThatAreNotNumbersAreWrittenBack) {
  env_.local["remote-menubar-drag-left"] = "abc";
  env_.local["remote-menubar-drag-right"] = "0.8";
  auto m = model();
  EXPECT_DOUBLE_EQ(m->dragLeft(), 0.0);
  EXPECT_DOUBLE_EQ(m->dragRight(), 0.8);
  EXPECT_EQ(env_.localWrites, QStringList{"remote-menubar-drag-left=0.0"});
  env_.local.erase("remote-menubar-drag-right");
  env_.localWrites.clear();
  model();
  EXPECT_EQ(env_.localWrites, QStringList{"remote-menubar-drag-right=1.0"});
}

TEST_F(DockTest, NoPlaceBeforePeerInfoWithoutCache) {
  env_.peerInfo = false;
  auto m = model();
  EXPECT_TRUE(m->start());
  EXPECT_TRUE(sync(*m, true)->done);
  EXPECT_FALSE(m->dockingReady());
  EXPECT_TRUE(env_.reads.isEmpty());
  // The parent's next rebuild syncs again once the peer is known.
  env_.peerInfo = true;
  env_.session["remote-menubar-drag-x"] = "0.3";
  m->deferDockingOptionsSync();
  ASSERT_EQ(env_.redraws.size(), 1u);
  env_.redraw();
  EXPECT_TRUE(m->dockingReady());
  EXPECT_EQ(m->edge(), ToolbarEdge::top);
  EXPECT_DOUBLE_EQ(m->fraction(), 0.3);
  EXPECT_FALSE(m->syncPending());
}

TEST_F(DockTest, MultiEdgeSyncReadsTheStoredEdgeAndDoesNotWriteBack) {
  env_.multi = true;
  env_.session = {{"remote-menubar-edge", "left"}, {"remote-menubar-frac", "0.9"}};
  auto m = model();
  EXPECT_TRUE(sync(*m, true)->done);
  EXPECT_EQ(m->edge(), ToolbarEdge::left);
  EXPECT_DOUBLE_EQ(m->fraction(), 0.9);
  EXPECT_TRUE(m->allowMultiEdge());
  EXPECT_TRUE(env_.writes.isEmpty());
  EXPECT_EQ(cache_.find(kSid), (DockingOptions{ToolbarEdge::left, 0.9, true}));
  // A frame built again starts from the cached place, and an unforced sync has nothing to do.
  auto again = model();
  EXPECT_FALSE(again->start());
  EXPECT_EQ(again->edge(), ToolbarEdge::left);
  EXPECT_TRUE(again->dockingReady());
  env_.reads.clear();
  EXPECT_TRUE(sync(*again, false)->done);
  EXPECT_TRUE(env_.reads.isEmpty());
}

TEST_F(DockTest, BoundsApplyOnTopOnlyAndCrossedBoundsUseTheWholeEdge) {
  struct {
    const char *edge, *frac, *left, *right;
    double expected;
  } rows[] = {
      {"top", "0.95", "0.2", "0.8", 0.8}, {"top", "0.05", "0.2", "0.8", 0.2},
      {"left", "0.95", "0.2", "0.8", 0.95}, {"top", "0.95", "0.8", "0.2", 0.95},
      {"top", "junk", "0.2", "0.8", 0.5},  {"bottom", "1.5", "x", "y", 1.0},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(std::string(r.edge) + " " + r.frac + " [" + r.left + ", " + r.right + "]");
    DockingCache cache;
    env_.multi = true;
    env_.local = {{"remote-menubar-drag-left", r.left}, {"remote-menubar-drag-right", r.right}};
    env_.session = {{"remote-menubar-edge", r.edge}, {"remote-menubar-frac", r.frac}};
    ToolbarDockModel m(env_, cache, kSid);
    EXPECT_TRUE(sync(m, true)->done);
    EXPECT_DOUBLE_EQ(m.fraction(), r.expected);
  }
}

TEST_F(DockTest, SwitchingMultiEdgeOffMovesACachedLeftPlaceToTheTop) {
  for (const char* dragX : {"0.7", ""}) {
    SCOPED_TRACE(dragX);
    cache_.put(kSid, {ToolbarEdge::left, 0.2, true});
    env_.multi = false;
    env_.writes.clear();
    env_.session = {{"remote-menubar-edge", "left"}, {"remote-menubar-frac", "0.2"}};
    if (*dragX) env_.session["remote-menubar-drag-x"] = dragX;
    auto m = model();
    EXPECT_TRUE(m->start()) << "the cached multi-edge place is not used";
    EXPECT_FALSE(m->dockingReady());
    EXPECT_TRUE(sync(*m, true)->done);
    const QString f = *dragX ? QString::fromLatin1(dragX) : QStringLiteral("0.5");
    EXPECT_EQ(m->edge(), ToolbarEdge::top);
    EXPECT_DOUBLE_EQ(m->fraction(), f.toDouble());
    EXPECT_EQ(env_.writes, (QStringList{"remote-menubar-edge=top", "remote-menubar-frac=" + f}));
    EXPECT_EQ(cache_.find(kSid), (DockingOptions{ToolbarEdge::top, f.toDouble(), false}));
  }
}

TEST_F(DockTest, SwitchingMultiEdgeOnKeepsTheCachedTopPlaceAndWritesIt) {
  cache_.put(kSid, {ToolbarEdge::top, 0.35, false});
  env_.multi = true;
  env_.session = {{"remote-menubar-edge", "right"}, {"remote-menubar-frac", "0.9"}};
  auto m = model();
  EXPECT_FALSE(m->start());
  EXPECT_TRUE(sync(*m, false)->done);
  EXPECT_EQ(m->edge(), ToolbarEdge::top);
  EXPECT_DOUBLE_EQ(m->fraction(), 0.35);
  EXPECT_TRUE(m->allowMultiEdge());
  EXPECT_EQ(env_.writes, (QStringList{"remote-menubar-edge=top", "remote-menubar-frac=0.35"}));
  EXPECT_FALSE(env_.reads.contains("remote-menubar-edge"));
}

TEST_F(DockTest, AnOvertakenSyncDropsItsResult) {
  env_.multi = true;
  env_.gated = true;
  env_.session = {{"remote-menubar-edge", "left"}, {"remote-menubar-frac", "0.3"}};
  auto m = model();
  auto first = sync(*m, true);
  env_.session = {{"remote-menubar-edge", "right"}, {"remote-menubar-frac", "0.8"}};
  auto second = sync(*m, true);
  // Every answer of the newer sync arrives before the older sync's first one.
  env_.release("remote-menubar-frac", /*newest=*/true);
  env_.release("remote-menubar-drag-x", true);
  env_.release("remote-menubar-edge", true);
  ASSERT_TRUE(second->done);
  EXPECT_FALSE(first->done);
  EXPECT_EQ(m->edge(), ToolbarEdge::right);
  env_.release("remote-menubar-frac");
  EXPECT_TRUE(first->done);
  EXPECT_TRUE(env_.pending.empty()) << "the overtaken sync reads nothing more";
  EXPECT_EQ(m->edge(), ToolbarEdge::right);
  EXPECT_DOUBLE_EQ(m->fraction(), 0.8);
  EXPECT_EQ(cache_.find(kSid), (DockingOptions{ToolbarEdge::right, 0.8, true}));
}

TEST_F(DockTest, AStaleSyncCompletingLastChangesNothing) {
  env_.multi = true;
  env_.gated = true;
  env_.session = {{"remote-menubar-edge", "left"}, {"remote-menubar-frac", "0.3"}};
  auto m = model();
  auto older = sync(*m, true);
  env_.session = {{"remote-menubar-edge", "bottom"}, {"remote-menubar-frac", "0.6"}};
  env_.gated = false;  // the newer sync's reads answer at once
  auto newer = sync(*m, true);
  ASSERT_TRUE(newer->done);
  EXPECT_EQ(m->edge(), ToolbarEdge::bottom);
  // The older reads answer afterwards: nothing of them is applied or cached.
  env_.release("remote-menubar-frac");
  EXPECT_TRUE(older->done);
  EXPECT_TRUE(env_.pending.empty());
  EXPECT_EQ(m->edge(), ToolbarEdge::bottom);
  EXPECT_DOUBLE_EQ(m->fraction(), 0.6);
  EXPECT_EQ(cache_.find(kSid), (DockingOptions{ToolbarEdge::bottom, 0.6, true}));
}

TEST_F(DockTest, DisposalDropsASyncUnderWay) {
  env_.gated = true;
  env_.session = {{"remote-menubar-drag-x", "0.3"}};
  auto m = model();
  auto s = sync(*m, true);
  m->dispose();
  env_.release("remote-menubar-frac");
  EXPECT_TRUE(s->done);
  EXPECT_FALSE(m->dockingReady());
  EXPECT_FALSE(cache_.find(kSid));
  EXPECT_TRUE(env_.writes.isEmpty());
}

TEST_F(DockTest, ASyncDuringADragWaitsForItsEnd) {
  env_.session = {{"remote-menubar-drag-x", "0.25"}};
  auto m = model();
  EXPECT_TRUE(sync(*m, true)->done);
  const QSizeF window(1000, 600);
  // Refused while dragging.
  m->dragStart(window);
  env_.session["remote-menubar-drag-x"] = "0.75";
  EXPECT_TRUE(sync(*m, true)->done);
  EXPECT_TRUE(m->syncPending());
  EXPECT_TRUE(env_.redraws.empty());
  m->dragEnd();
  ASSERT_EQ(env_.redraws.size(), 1u);
  // A sync that started before the drag and answers after it started hands over too.
  env_.gated = true;
  cache_.put(kSid, {ToolbarEdge::top, 0.25, true});  // made the option look changed
  auto before = sync(*m, false);
  m->dragStart(window);
  m->dragEnd();
  env_.release("remote-menubar-frac");
  env_.release("remote-menubar-drag-x");
  EXPECT_TRUE(before->done);
  EXPECT_TRUE(m->syncPending());
  EXPECT_DOUBLE_EQ(m->fraction(), 0.25) << "the drag's place stays";
}

TEST_F(DockTest, SingleEdgeDragMovesAlongTheTopAndWritesDragX) {
  env_.session = {{"remote-menubar-drag-x", "0.5"}};
  auto m = model();
  EXPECT_TRUE(sync(*m, true)->done);
  ASSERT_TRUE(m->setToolbarSize(QSizeF(400, 60)));
  EXPECT_FALSE(m->setToolbarSize(QSizeF(400, 60)));
  const QSizeF window(1000, 600);
  env_.writes.clear();
  m->pressAt({500, 65});  // 200 into the toolbar, which starts at x 300
  m->dragStart(window);
  EXPECT_EQ(m->previewEdge(), ToolbarEdge::top);
  m->dragUpdate({20, 400}, window);  // near the left edge and far below the top
  EXPECT_EQ(m->previewEdge(), ToolbarEdge::top);
  EXPECT_DOUBLE_EQ(*m->previewFraction(), 0.0);
  m->dragUpdate({620, 300}, window);
  EXPECT_DOUBLE_EQ(*m->previewFraction(), (620.0 - 200) / 600);
  m->dragEnd();
  EXPECT_FALSE(m->previewEdge());
  EXPECT_FALSE(m->dragging());
  EXPECT_EQ(m->edge(), ToolbarEdge::top);
  const QString f = fractionText(0.7);
  EXPECT_DOUBLE_EQ(m->fraction(), 0.7);
  EXPECT_EQ(env_.writes, (QStringList{"remote-menubar-edge=top", "remote-menubar-frac=" + f,
                                      "remote-menubar-drag-x=" + f}));
}

TEST_F(DockTest, MultiEdgeDragToTheLeftEdgeIgnoresTheTopBounds) {
  env_.multi = true;
  env_.local = {{"remote-menubar-drag-left", "0.2"}, {"remote-menubar-drag-right", "0.8"}};
  auto m = model();
  EXPECT_TRUE(sync(*m, true)->done);
  m->setToolbarSize(QSizeF(400, 60));
  const QSizeF window(1000, 600);
  env_.writes.clear();
  m->pressAt({500, 30});
  m->dragStart(window);
  m->dragUpdate({990, 30}, window);
  EXPECT_EQ(m->previewEdge(), ToolbarEdge::top);
  EXPECT_DOUBLE_EQ(*m->previewFraction(), 0.8) << "top keeps its bounds";
  m->dragUpdate({5, 590}, window);  // bottom-left corner: the left edge is nearer than the bottom
  EXPECT_EQ(m->previewEdge(), ToolbarEdge::left);
  // Along the left edge the grab offset (200) is clamped into the toolbar's 400 and the room is 200.
  EXPECT_DOUBLE_EQ(*m->previewFraction(), 1.0);
  m->dragEnd();
  EXPECT_EQ(m->edge(), ToolbarEdge::left);
  EXPECT_EQ(env_.writes, (QStringList{"remote-menubar-edge=left", "remote-menubar-frac=1"}));
  EXPECT_EQ(cache_.find(kSid), (DockingOptions{ToolbarEdge::left, 1.0, true}));
}

TEST_F(DockTest, ADragWithoutMovementWritesTheSamePlaceAgain) {
  env_.session = {{"remote-menubar-drag-x", "0.4"}};
  auto m = model();
  EXPECT_TRUE(sync(*m, true)->done);
  env_.writes.clear();
  m->dragStart(QSizeF(800, 600));
  m->dragEnd();
  EXPECT_DOUBLE_EQ(m->fraction(), 0.4);
  EXPECT_EQ(env_.writes, (QStringList{"remote-menubar-edge=top", "remote-menubar-frac=0.4",
                                      "remote-menubar-drag-x=0.4"}));
}

}  // namespace
}  // namespace kestrine::ui::desktop
