// The terminal window's rules without a window: tab keys and labels, padding, shortcuts, which
// terminals a restore reopens, the close decision, and the clipboard notice's coordinator.
#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QSignalSpy>

#include "bridge_test_support.h"
#include "desktop/pages/terminal_tab_page.h"
#include "ui_test_fixture.h"

namespace kestrine::ui::desktop {
namespace {

using kestrine::ui::testing::LogCapture;

// A peer id may contain underscores itself, so the split is at the last one: "my_peer_12" gives
// the peer "my_peer" and the number 12. Two failures are told apart in the log: no usable peer
// part ("123", "_5") and a tail that is no number ("123_x", "123_").
TEST(TerminalTabRules, KeysParseAtTheLastUnderscore) {
  struct Row {
    QString key;
    std::optional<TerminalTabKey> parsed;
    // Null for keys that parse; the log is then not looked at.
    const char* log;
  };
  const Row rows[] = {
      {QStringLiteral("123_4"), TerminalTabKey{QStringLiteral("123"), 4}, nullptr},
      {QStringLiteral("my_peer_12"), TerminalTabKey{QStringLiteral("my_peer"), 12}, nullptr},
      {QStringLiteral("123"), std::nullopt, "Invalid tabKey format: 123"},
      {QStringLiteral("_5"), std::nullopt, "Invalid tabKey format: _5"},
      {QStringLiteral("123_x"), std::nullopt, "Invalid terminalId in tabKey: 123_x"},
      {QStringLiteral("123_"), std::nullopt, "Invalid terminalId in tabKey: 123_"},
  };
  for (const Row& row : rows) {
    // A fresh capture for each row, so a message logged for an earlier key cannot satisfy a later
    // check.
    LogCapture log;
    EXPECT_EQ(parseTerminalTabKey(row.key), row.parsed) << row.key.toStdString();
    if (row.log) { EXPECT_TRUE(log.contains(QString::fromLatin1(row.log))) << row.key.toStdString(); }
  }
  // Building and parsing must be inverses even when the peer id has an underscore, because the tab
  // key is what names a terminal's tab.
  EXPECT_EQ(terminalTabKey(QStringLiteral("a_b"), 7), QStringLiteral("a_b_7"));
  EXPECT_EQ(parseTerminalTabKey(terminalTabKey(QStringLiteral("a_b"), 7)), (TerminalTabKey{QStringLiteral("a_b"), 7}));
}

// An empty alias falls back to the peer id. Markup in an alias passes through untouched, so code
// that shows the label must treat it as plain text.
TEST(TerminalTabRules, LabelIsAliasOrIdAndNumber) {
  EXPECT_EQ(terminalTabLabel(QString(), QStringLiteral("123456"), 5), QStringLiteral("123456 #5"));
  EXPECT_EQ(terminalTabLabel(QStringLiteral("<b>office</b>"), QStringLiteral("123456"), 2),
            QStringLiteral("<b>office</b> #2"));
}

// The view should show whole rows, so the height left over is split between top and bottom. For
// 500 pixels and 17 per row, 29 rows take 493 and the remaining 7 become 3.5 on each side.
// Whenever no whole row can be worked out, the vertical padding falls back to 2; left and right
// stay at 5 throughout.
TEST(TerminalTabRules, PaddingKeepsWholeRows) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Row {
    double height;
    // Empty when no cell height is known. Zero, negative and non-finite heights must end in the
    // same fallback, or the division into rows would give nonsense.
    std::optional<double> cell;
    double vertical;  // top and bottom
  };
  const Row rows[] = {
      {500, 17, 3.5},       // 29 rows, 7 spare
      {510, 17, 0},         // exactly 30 rows
      {500, std::nullopt, 2}, {500, 0, 2}, {500, -3, 2}, {500, nan, 2}, {500, inf, 2},
      {0, 17, 2}, {-1, 17, 2}, {inf, 17, 2}, {nan, 17, 2},
      {10, 17, 2},          // not one whole row
  };
  for (const Row& row : rows) {
    const terminal::TerminalPadding p = calculateTerminalPadding(row.height, row.cell);
    EXPECT_DOUBLE_EQ(p.left, 5);
    EXPECT_DOUBLE_EQ(p.right, 5);
    // The -99 merely marks a missing cell height in the failure message.
    EXPECT_DOUBLE_EQ(p.top, row.vertical) << row.height << " " << row.cell.value_or(-99);
    EXPECT_DOUBLE_EQ(p.bottom, row.vertical);
  }
}

// Font families are tried in order, so the positions matter: the generic monospace comes first and
// sans-serif is the last resort. The size of the list is pinned so that a lost or added family is
// noticed.
TEST(TerminalTabRules, TextStyleIsMonospaceThirteen) {
  const terminal::TerminalTextStyle style = terminalTextStyle();
  EXPECT_DOUBLE_EQ(style.fontSize, 13);
  EXPECT_DOUBLE_EQ(style.lineHeight, 1.2);
  ASSERT_EQ(style.families.size(), 15);
  EXPECT_EQ(style.families.front(), QStringLiteral("monospace"));
  EXPECT_EQ(style.families[4], QStringLiteral("Liberation Mono"));
  EXPECT_EQ(style.families.back(), QStringLiteral("sans-serif"));
}

// Each row gives a key, its modifiers and the tab state, then the expected decision. Handled and
// select are separate on purpose: Alt+Left on the first tab is consumed although there is nowhere
// to go. Digits count from 1 and the result from 0, so Cmd+2 selects index 1, while Cmd+4 with
// three tabs is not handled. An added Shift turns off Cmd+T and Cmd+W.
TEST(TerminalTabRules, Shortcuts) {
  struct Row {
    const char* what;
    int key;
    bool command, alt, shift;
    int tabs, selected;
    bool handled, newTab, close;
    // Empty means the selection stays as it is, also when the key was handled.
    std::optional<int> select;
  };
  const Row rows[] = {
      {"Cmd+T", Qt::Key_T, true, false, false, 1, 0, true, true, false, std::nullopt},
      {"Cmd+Shift+T", Qt::Key_T, true, false, true, 1, 0, false, false, false, std::nullopt},
      {"T alone", Qt::Key_T, false, false, false, 1, 0, false, false, false, std::nullopt},
      {"Cmd+W one tab", Qt::Key_W, true, false, false, 1, 0, false, false, false, std::nullopt},
      {"Cmd+W two tabs", Qt::Key_W, true, false, false, 2, 1, true, false, true, std::nullopt},
      {"Cmd+Shift+W", Qt::Key_W, true, false, true, 2, 1, false, false, false, std::nullopt},
      {"Alt+Left first", Qt::Key_Left, false, true, false, 3, 0, true, false, false, std::nullopt},
      {"Alt+Left second", Qt::Key_Left, false, true, false, 3, 1, true, false, false, 0},
      {"Alt+Right last", Qt::Key_Right, false, true, false, 3, 2, true, false, false, std::nullopt},
      {"Alt+Right first", Qt::Key_Right, false, true, false, 3, 0, true, false, false, 1},
      {"Cmd+2 of three", Qt::Key_2, true, false, false, 3, 0, true, false, false, 1},
      {"Cmd+4 of three", Qt::Key_4, true, false, false, 3, 0, false, false, false, std::nullopt},
      {"Cmd+9 of nine", Qt::Key_9, true, false, false, 9, 0, true, false, false, 8},
      {"Left alone", Qt::Key_Left, false, false, false, 3, 1, false, false, false, std::nullopt},
  };
  for (const Row& row : rows) {
    const TerminalShortcutResult r = terminalShortcut(row.key, row.command, row.alt, row.shift, row.tabs, row.selected);
    EXPECT_EQ(r.handled, row.handled) << row.what;
    EXPECT_EQ(r.newTab, row.newTab) << row.what;
    EXPECT_EQ(r.closeSelected, row.close) << row.what;
    EXPECT_EQ(r.select, row.select) << row.what;
  }
}

QJsonArray ids(const char* json) { return QJsonDocument::fromJson(json).array(); }

// The second argument holds the ids that are already open: of 3, 1 and 2 with 1 open, 2 and 3
// remain, sorted. Since that 1 is a normal case, it is not reported as dropped.
TEST(TerminalTabRules, RestoreTakesAFewSaneIdsAscending) {
  QList<int> dropped;
  EXPECT_EQ(terminalsToRestore(ids("[3,1,2]"), {1}, &dropped), (QList<int>{2, 3}));
  EXPECT_TRUE(dropped.isEmpty());
  // Not integers: ignored; out of range: dropped and reported.
  EXPECT_EQ(terminalsToRestore(ids(R"([2,"4",1.5,null,0,-3,10000,9999,2])"), {}, &dropped), (QList<int>{2, 9999}));
  // The report keeps the order in which the ids were given. 9999 is accepted and 10000 is not,
  // which fixes the upper bound, and the second 2 disappears without being reported.
  EXPECT_EQ(dropped, (QList<int>{0, -3, 10000}));
  dropped.clear();
  QJsonArray many;
  // Counting down shows that the limit is applied before the sort. If the list were sorted first,
  // 1 to 16 would be taken instead of 25 to 40.
  for (int i = 40; i >= 1; --i) many.append(i);
  const QList<int> taken = terminalsToRestore(many, {}, &dropped);
  // The first 16 given (40 down to 25), whoever sent them, and ascending.
  ASSERT_EQ(taken.size(), kMaxRestoredTerminals);
  EXPECT_EQ(taken.front(), 25);
  EXPECT_EQ(taken.back(), 40);
  // 40 given less 16 taken: ids over the limit are reported just like those out of range.
  EXPECT_EQ(dropped.size(), 24);
}

// Without persistence the remote terminal ends on each close. With it, closing one of two tabs
// still ends that terminal, while closing the last tab or all at once keeps it. A tab count of 0
// is treated like the last tab.
TEST(TerminalTabRules, CloseEndsTheRemoteTerminalUnlessItPersists) {
  struct Row {
    bool persistent;
    int tabs;
    bool all, closes;
  };
  const Row rows[] = {{false, 1, false, true}, {false, 3, true, true}, {true, 2, false, true},
                      {true, 1, false, false}, {true, 0, false, false}, {true, 3, true, false}};
  for (const Row& r : rows)
    EXPECT_EQ(closesRemoteTerminal(r.persistent, r.tabs, r.all), r.closes) << r.persistent << r.tabs << r.all;
}

// ---- Clipboard notice --------------------------------------------------------------------------

const TerminalClipboardSource kOne{QStringLiteral("123"), QStringLiteral("123_1"), 1};
// Same peer as kOne but another terminal, so a lookup that compared the peer alone would mix the
// two up.
const TerminalClipboardSource kTwo{QStringLiteral("123"), QStringLiteral("123_2"), 2};

// While the setting can be changed, even a stored "N" passes here; it is recordBlocked that turns
// such a write away. When it cannot be changed, nothing but a stored "Y" allows the request.
TEST(TerminalClipboardRules, WindowMayAskWhenConfigurableOrAllowed) {
  EXPECT_TRUE(canHandleTerminalClipboardWriteRequest(true, QString()));
  EXPECT_TRUE(canHandleTerminalClipboardWriteRequest(true, QStringLiteral("N")));
  EXPECT_TRUE(canHandleTerminalClipboardWriteRequest(false, QStringLiteral("Y")));
  EXPECT_FALSE(canHandleTerminalClipboardWriteRequest(false, QString()));
  EXPECT_FALSE(canHandleTerminalClipboardWriteRequest(false, QStringLiteral("N")));
}

TEST(TerminalClipboardRules, CoordinatorKeepsTheNewestRequestWithItsFirstLabels) {
  TerminalClipboardNoticeCoordinator c;
  QSignalSpy changes(&c, &TerminalClipboardNoticeCoordinator::changed);
  const auto yes = [](const TerminalClipboardSource&) { return true; };
  const auto no = [](const TerminalClipboardSource&) { return false; };
  // Two separate refusals: first the window's check says no, then the check passes but the stored
  // option is "N". Neither may leave a notice behind.
  EXPECT_FALSE(c.recordBlocked(no, QString(), kOne, QStringLiteral("a")));
  EXPECT_FALSE(c.recordBlocked(yes, QStringLiteral("N"), kOne, QStringLiteral("a")));
  EXPECT_FALSE(c.showing());

  // A value comes back when a new notice has to be put up. Replacing the request of a notice that
  // already shows returns nothing, although the request is kept.
  const auto shown = c.recordBlocked(yes, QString(), kOne, QStringLiteral("first"));
  ASSERT_TRUE(shown);
  EXPECT_TRUE(shown->asksConsent);
  EXPECT_TRUE(c.showing());
  // A second write while showing replaces the request but keeps the consent flag of the notice.
  EXPECT_FALSE(c.recordBlocked(yes, QStringLiteral("Y"), kTwo, QStringLiteral("second")));
  ASSERT_TRUE(c.current());
  EXPECT_EQ(c.current()->text, QStringLiteral("second"));
  EXPECT_TRUE(c.current()->asksConsent);
  // The replacement takes over the source as well as the text, so the first terminal no longer
  // owns the notice.
  EXPECT_FALSE(c.currentForSource(kOne));
  EXPECT_TRUE(c.currentForSource(kTwo));
  EXPECT_EQ(changes.size(), 0);  // recording never notifies

  const auto claimed = c.claimCurrentAction();
  ASSERT_TRUE(claimed);
  EXPECT_FALSE(c.buttonsEnabled());
  EXPECT_FALSE(c.claimCurrentAction());  // one action at a time
  // Dropped while an action runs.
  EXPECT_FALSE(c.recordBlocked(yes, QString(), kOne, QStringLiteral("third")));
  EXPECT_EQ(c.current()->text, QStringLiteral("second"));
  c.releaseAction();
  EXPECT_TRUE(c.buttonsEnabled());
  // One notification came from the claim and one from the release; the second claim, which failed,
  // sent none.
  EXPECT_EQ(changes.size(), 2);

  // Closing can begin while a notice shows. After clear the same call is refused, so a late second
  // close does nothing.
  EXPECT_TRUE(c.beginClose());
  c.clear();
  EXPECT_FALSE(c.showing());
  EXPECT_FALSE(c.current());
  EXPECT_FALSE(c.beginClose());
  EXPECT_FALSE(c.claimCurrentAction());
  // After a clear a write with the option "Y" asks for no consent.
  const auto again = c.recordBlocked(yes, QStringLiteral("Y"), kOne, QStringLiteral("x"));
  ASSERT_TRUE(again);
  EXPECT_FALSE(again->asksConsent);
}

// The steps run in the order check, write, store. In the second row the write fails and the
// consent must not be stored. In the third the check fails, and the writer, which would have
// succeeded, must not even be called.
TEST(TerminalClipboardRules, ConsentIsStoredOnlyAfterTheTextReachedTheClipboard) {
  using kestrine::ui::testing::await;
  struct Row {
    bool canWrite, writes;
    bool result, stored;
  };
  const Row rows[] = {{true, true, true, true}, {true, false, false, false}, {false, true, false, false}};
  for (const Row& row : rows) {
    QStringList written;
    bool stored = false;
    auto writer = [&](const QString& t) {
      if (row.writes) written << t;
      return row.writes;
    };
    // Sets the flag when it runs, which shows whether the consent step was reached at all.
    auto after = [&]() -> QCoro::Task<void> {
      stored = true;
      co_return;
    };
    const auto out = await(completeTerminalClipboardWrite([&] { return row.canWrite; }, QStringLiteral("hi"), writer, after));
    ASSERT_TRUE(out.done);
    EXPECT_EQ(*out.value, row.result);
    EXPECT_EQ(stored, row.stored);
    EXPECT_EQ(written.size(), row.result ? 1 : 0);
  }
}

}  // namespace
}  // namespace kestrine::ui::desktop
