// The file list's rules without a screen: widths, clicks, keys, the page step, the row texts, the
// breadcrumbs, the path bar's modes and the toolbar's button states.
#include <vector>

#include <QDateTime>
#include <QTimeZone>

#include <gtest/gtest.h>

#include "desktop/pages/file_manager_logic.h"

namespace kestrine::ui::desktop {
namespace {

EntryPtr entry(const QString& name, int type = 4) {
  auto e = std::make_shared<Entry>();
  e->name = name;
  e->path = QStringLiteral("/d/") + name;
  e->entryType = type;
  return e;
}

QList<EntryPtr> entries(int n) {
  QList<EntryPtr> out;
  for (int i = 0; i < n; ++i) out.append(entry(QStringLiteral("e%1").arg(i)));
  return out;
}

QList<int> positions(const QList<EntryPtr>& all, const QList<EntryPtr>& some) {
  QList<int> out;
  for (const auto& e : some) out.append(static_cast<int>(all.indexOf(e)));
  return out;
}

TEST(FileColumnWidths, FirstBuildSetsAndWiderWindowRescales) {
  FileColumnWidths w;
  w._handleColumnPorportions(1000);
  EXPECT_DOUBLE_EQ(w.name, 115);
  EXPECT_DOUBLE_EQ(w.modified, 115);
  EXPECT_DOUBLE_EQ(w.size, 115);
  EXPECT_DOUBLE_EQ(w.minimum, 115.0 / 3);
  w.name = 200;  // a dragged column keeps its share
  w._handleColumnPorportions(1000);
  EXPECT_DOUBLE_EQ(w.name, 200);
  w._handleColumnPorportions(2000);
  EXPECT_DOUBLE_EQ(w.name, 400);
  EXPECT_DOUBLE_EQ(w.modified, 230);
  EXPECT_DOUBLE_EQ(w.size, 230);
  EXPECT_DOUBLE_EQ(w.minimum, 230.0 / 3);
}

// "Modified" starts wide enough for its date, whatever the window's share gives it; the first real
// width after a zero one counts as the first build.
TEST(FileColumnWidths, ModifiedStartsAtLeastAsWideAsItsDate) {
  struct Case {
    std::vector<double> widths;
    double atLeast;
    double modified, name;
  };
  const Case cases[] = {{{1000}, 150, 150, 115}, {{1000}, 100, 115, 115}, {{0, 1000}, 150, 150, 115},
                        {{1000, 2000}, 150, 300, 230}};
  for (const Case& c : cases) {
    FileColumnWidths w;
    for (double width : c.widths) w._handleColumnPorportions(width, c.atLeast);
    EXPECT_DOUBLE_EQ(w.modified, c.modified) << c.widths.back() << " " << c.atLeast;
    EXPECT_DOUBLE_EQ(w.name, c.name) << c.widths.back() << " " << c.atLeast;
  }
}

TEST(FileColumnWidths, DragToTheMinimumIsIgnoredWhole) {
  struct Case {
    double left, right, dx;
    bool applied;
    double newLeft, newRight;
  };
  // Minimum 50.
  const Case cases[] = {
      {100, 100, 10, true, 110, 90},  {100, 100, -10, true, 90, 110}, {100, 100, 50, false, 100, 100},
      {100, 100, -50, false, 100, 100}, {100, 100, 49, true, 149, 51}, {100, 60, 11, false, 100, 60},
  };
  for (const auto& c : cases) {
    FileColumnWidths w;
    w.minimum = 50;
    double l = c.left, r = c.right;
    EXPECT_EQ(w._onDrag(l, r, c.dx), c.applied) << c.dx;
    EXPECT_DOUBLE_EQ(l, c.newLeft) << c.dx;
    EXPECT_DOUBLE_EQ(r, c.newRight) << c.dx;
  }
}

TEST(FileListFilter, CaseSensitiveSubstringKeepsOrder) {
  const QList<EntryPtr> all = {entry("MyDocs"), entry("mydocs"), entry("Doc"), entry("x")};
  EXPECT_EQ(positions(all, filteredEntries(all, "Doc")), (QList<int>{0, 2}));
  EXPECT_EQ(filteredEntries(all, ""), all);
  EXPECT_TRUE(filteredEntries(all, "zzz").isEmpty());
}

TEST(FileListClicks, PlainControlAndShiftOverShownEntries) {
  const auto all = entries(10);
  SelectedItems sel(true);
  // Shift with nothing selected: only the tapped entry.
  onSelectedChanged(sel, all, all[4], ClickModifier::shift);
  EXPECT_EQ(positions(all, sel.items()), (QList<int>{4}));
  // Third and seventh, then Shift on the fifth: third to seventh.
  onSelectedChanged(sel, all, all[2], ClickModifier::none);
  onSelectedChanged(sel, all, all[6], ClickModifier::control);
  onSelectedChanged(sel, all, all[4], ClickModifier::shift);
  EXPECT_EQ(positions(all, sel.items()), (QList<int>{2, 3, 4, 5, 6}));
  // Control toggles off, plain selects only the tapped one.
  onSelectedChanged(sel, all, all[3], ClickModifier::control);
  EXPECT_EQ(positions(all, sel.items()), (QList<int>{2, 4, 5, 6}));
  onSelectedChanged(sel, all, all[9], ClickModifier::none);
  EXPECT_EQ(positions(all, sel.items()), (QList<int>{9}));

  // The range is taken over the shown entries: a selected entry the filter hides does not count.
  const QList<EntryPtr> shown = {all[1], all[3], all[5], all[7]};
  onSelectedChanged(sel, all, all[0], ClickModifier::none);  // hidden by the filter
  onSelectedChanged(sel, shown, all[3], ClickModifier::control);
  onSelectedChanged(sel, shown, all[7], ClickModifier::shift);
  EXPECT_EQ(positions(all, sel.items()), (QList<int>{3, 5, 7}));
}

TEST(FileListClicks, ControlOnADriveChangesNothing) {
  const QList<EntryPtr> drives = {entry("C:", 3), entry("D:", 3)};
  SelectedItems sel(false);
  onSelectedChanged(sel, drives, drives[0], ClickModifier::control);
  EXPECT_TRUE(sel.items().isEmpty());
  onSelectedChanged(sel, drives, drives[1], ClickModifier::none);
  EXPECT_TRUE(sel.items().isEmpty());
}

TEST(FileListClicks, DoubleClickNeedsTheSameEntryWithinTheInterval) {
  const auto all = entries(2);
  DoubleClickMemory m(10'000, 500);
  EXPECT_FALSE(m._checkDoubleClick(all[0], 10'000, 500));  // the first tap never is one
  EXPECT_FALSE(m._checkDoubleClick(all[1], 10'100, 500));  // another row within the interval
  EXPECT_TRUE(m._checkDoubleClick(all[1], 10'200, 500));
  EXPECT_TRUE(m._checkDoubleClick(all[1], 10'300, 500));  // a triple-click counts twice
  EXPECT_FALSE(m._checkDoubleClick(all[1], 10'800, 500));  // exactly the interval is too slow
  EXPECT_FALSE(m._checkDoubleClick(nullptr, 10'900, 500));
}

TEST(NavigateSelection, KeyMovesAndRanges) {
  const auto all = entries(10);
  struct Case {
    const char* what;
    QList<int> selected;
    int delta;
    bool extend;
    QList<int> want;
  };
  const Case cases[] = {
      {"down with nothing selected", {}, 1, false, {0}},
      {"up with nothing selected", {}, -1, false, {9}},
      {"home", {4}, -10, false, {0}},
      {"end", {4}, 10, false, {9}},
      {"down on the last", {9}, 1, false, {9}},
      {"shift down on the last", {7, 8, 9}, 1, true, {7, 8, 9}},
      {"shift down from 5", {5}, 1, true, {5, 6}},
      {"shift down twice", {5, 6}, 1, true, {5, 6, 7}},
      {"shift up past the anchor", {5, 6, 7}, -3, true, {5, 4}},
      {"shift with nothing selected", {}, 1, true, {0}},
      {"two down with nothing selected", {}, 2, false, {1}},
  };
  for (const auto& c : cases) {
    QList<EntryPtr> selected;
    for (int p : c.selected) selected.append(all[p]);
    EXPECT_EQ(positions(all, navigateSelection(all, selected, c.delta, c.extend)), c.want) << c.what;
  }
  EXPECT_TRUE(navigateSelection({}, {}, 1, false).isEmpty());
  // A cursor outside the shown list starts from the top (or bottom).
  const auto other = entry("elsewhere");
  EXPECT_EQ(positions(all, navigateSelection(all, {other}, 1, true)), (QList<int>{0}));
  EXPECT_EQ(positions(all, navigateSelection(all, {other}, -1, false)), (QList<int>{9}));
  // The anchor not shown: the range starts at the cursor.
  EXPECT_EQ(positions(all, navigateSelection(all, {other, all[3]}, 2, true)), (QList<int>{3, 4, 5}));
}

TEST(PageDelta, GoesToTheVisibleEdgeThenByAPage) {
  const auto all = entries(100);
  struct Case {
    const char* what;
    int selected;  // -1: nothing
    double offset, viewport;
    bool down;
    int want;
  };
  // Viewport 300 at offset 0: rows 0..9 fully visible, page 9.
  const Case cases[] = {
      {"down, nothing selected", -1, 0, 300, true, 10},
      {"up, nothing selected", -1, 0, 300, false, -100},
      {"down from 3", 3, 0, 300, true, 6},
      {"down from the last visible", 9, 0, 300, true, 9},
      {"up from 5", 5, 0, 300, false, -5},
      {"up from the first visible", 0, 0, 300, false, -9},
      {"up, offset mid-row", 20, 45, 300, false, -18},
      {"down, offset mid-row", 20, 45, 300, true, 8},
      {"tiny viewport pages by one", 5, 150, 20, true, 1},
  };
  for (const auto& c : cases) {
    QList<EntryPtr> selected;
    if (c.selected >= 0) selected.append(all[c.selected]);
    EXPECT_EQ(_pageDelta(all, selected, c.offset, c.viewport, c.down), c.want) << c.what;
  }
}

TEST(PageDelta, ScrollKeepsTheTargetRowVisible) {
  EXPECT_DOUBLE_EQ(scrollOffsetToShow(2, 120, 300), 60);  // above: its top
  EXPECT_DOUBLE_EQ(scrollOffsetToShow(20, 0, 300), 330);  // below: its bottom at the edge
  EXPECT_DOUBLE_EQ(scrollOffsetToShow(5, 0, 300), 0);  // visible: unchanged
  EXPECT_DOUBLE_EQ(scrollOffsetToShow(9, 0, 300), 0);  // exactly the last full row
}

TEST(FileRowTexts, NamesDatesAndSizes) {
  EXPECT_EQ(displayName("a b  c"), QString::fromUtf8("a\u00a0b\u00a0\u00a0c"));
  EXPECT_FALSE(displayName("two\nlines").contains('\n'));
  EXPECT_EQ(displayName("<b>x</b>"), "<b>x</b>");  // shown as plain text, never markup

  Entry file;
  file.modifiedTime = QDateTime(QDate(2026, 3, 4), QTime(5, 6, 7)).toSecsSinceEpoch();
  file.size = 2048;
  EXPECT_EQ(modifiedText(file), "2026-03-04 05:06:07   ");
  EXPECT_FALSE(sizeText(file).isEmpty());
  Entry drive;
  drive.entryType = 3;
  EXPECT_EQ(modifiedText(drive), " ");
  EXPECT_EQ(sizeText(drive), "");
  Entry folder;
  folder.entryType = 1;
  folder.size = 4096;
  EXPECT_EQ(sizeText(folder), "");
}

TEST(BreadCrumbs, BothStylesAndThisPC) {
  const auto pc = getPathBreadCrumbItems("/", true);
  ASSERT_EQ(pc.size(), 1);
  EXPECT_TRUE(pc[0].thisPC);
  EXPECT_EQ(pc[0].path, "/");

  const auto win = getPathBreadCrumbItems("C:\\Users\\ann", true);
  ASSERT_EQ(win.size(), 3);
  EXPECT_EQ(win[0].text, "C:\\");
  EXPECT_EQ(win[0].path, "C:\\");
  EXPECT_EQ(win[2].path, "C:\\Users\\ann");

  const auto posix = getPathBreadCrumbItems("/home/ann", false);
  ASSERT_EQ(posix.size(), 3);
  EXPECT_EQ(posix[0].path, "/");
  EXPECT_EQ(posix[1].path, "/home");
  EXPECT_EQ(posix[2].text, "ann");
  EXPECT_EQ(posix[2].path, "/home/ann");
  EXPECT_FALSE(posix[0].thisPC);
  EXPECT_FALSE(getPathBreadCrumbItems("/", false)[0].thisPC);
}

TEST(PathBarModes, TapsAndFocusLoss) {
  using L = LocationStatus;
  EXPECT_EQ(locationBoxTapped(L::bread), L::pathLocation);
  EXPECT_EQ(locationBoxTapped(locationBoxTapped(L::bread)), L::bread);
  EXPECT_EQ(locationBoxTapped(L::fileSearchBar), L::bread);
  EXPECT_EQ(locationFocusLost(L::pathLocation), L::bread);
  EXPECT_EQ(locationFocusLost(L::fileSearchBar), L::fileSearchBar);
  EXPECT_EQ(locationFocusLost(L::bread), L::bread);
}

TEST(SelectionButtons, ColourFollowsEmptinessEnabledFollowsValidity) {
  SelectedItems sel(true);
  auto st = selectionButtonState(sel);
  EXPECT_FALSE(st.enabled);
  EXPECT_FALSE(st.bright);
  sel.selectAll({entry("C:", 3), entry("D:", 3)});
  st = selectionButtonState(sel);
  EXPECT_FALSE(st.enabled);
  EXPECT_TRUE(st.bright);
  sel.selectAll({entry("C:", 3), entry("f")});
  st = selectionButtonState(sel);
  EXPECT_TRUE(st.enabled);
  EXPECT_TRUE(st.bright);
}

}  // namespace
}  // namespace kestrine::ui::desktop
