// The toolbar's shortcut groups over sessions of the stand-in core: a shortcut runs the handler of
// the menu rebuilt from the session's current state, and a shortcut of a page that is gone runs
// nothing and empties the session's shortcuts.
#include <QObject>

#include <memory>

#include "common/widgets/toolbar/control_menu.h"
#include "common/widgets/toolbar/toolbar_shortcuts.h"
#include "models/model/ffi_model.h"
#include "models/model/shortcut_model.h"
#include "session_fixture.h"
#include "toolbar_menu_fixture.h"

namespace kestrine::ui::toolbar {
namespace {

using namespace menu_testing;
using ui::testing::LogCapture;

class ToolbarShortcutsTest : public ToolbarMenuTest {
 protected:
  // The page registers the control menu first, then the groups.
  void registerAll(FFI& b) {
    (void)toolbarControls(b, kPeer);
    registerToolbarShortcuts(page_.get(), b, toolbarShortcutBuilders(b, kPeer));
  }
  // Which of the calls named were made since `from`, once `count` of them arrived or time ran out.
  QStringList callsSince(qsizetype from, const QStringList& names, qsizetype count) {
    QStringList made;
    processUntil([&] {
      made.clear();
      for (const QJsonObject& l : newCalls().mid(from))
        if (names.contains(l.value(QStringLiteral("call")).toString())) made << l.value(QStringLiteral("call")).toString();
      return made.size() >= count;
    });
    return made;
  }
  std::unique_ptr<QObject> page_ = std::make_unique<QObject>();
};

TEST_F(ToolbarShortcutsTest, EachGroupGetsARefresherAndEveryBuilderButTheControlOneRunsOnce) {
  FFI& b = session({"Linux", "1.4.6"});
  QStringList ran;
  ToolbarShortcutBuilders builders;
  for (size_t i = 0; i < builders.groups.size(); ++i)
    builders.groups[i] = [&ran, i]() -> QCoro::Task<void> {
      ran << QString::number(i);
      co_return;
    };
  builders.privacyMode = [&ran]() -> QCoro::Task<void> {
    ran << QStringLiteral("privacy");
    co_return;
  };
  registerToolbarShortcuts(page_.get(), b, builders);
  EXPECT_EQ(ran, (QStringList{"1", "2", "3", "4", "5", "6", "privacy"}));
  for (const model::ToolbarShortcutGroup& g : model::toolbarShortcutGroups())
    for (const QString& id : g.ids) EXPECT_TRUE(b.shortcutModel().hasRefresher(id)) << id.toStdString();
  EXPECT_FALSE(b.shortcutModel().hasRefresher(QStringLiteral("privacy_mode_1")))
      << "the privacy actions belong to the session's own actions";

  // A refresher runs its own group's builder only.
  ran.clear();
  b.shortcutModel().onTriggered(QStringLiteral("codec_vp9"));
  ASSERT_TRUE(processUntil([&] { return !ran.isEmpty(); }));
  drainEvents();
  EXPECT_EQ(ran, QStringList{"6"});
}

TEST_F(ToolbarShortcutsTest, EveryGroupIsServedAndADisplayMenuShortcutRunsWithoutTheMenuOpened) {
  answers(1, false);
  FFI& b = session({"Linux", "1.4.6"});
  registerAll(b);
  for (const model::ToolbarShortcutGroup& g : model::toolbarShortcutGroups())
    for (const QString& id : g.ids) EXPECT_TRUE(b.shortcutModel().hasRefresher(id)) << id.toStdString();
  // The keyboard toggles registered their handlers at once, without their menu being opened.
  EXPECT_TRUE(b.shortcutModel().hasHandler(QStringLiteral("toggle_swap_ctrl_cmd")));
  EXPECT_TRUE(b.shortcutModel().hasHandler(QStringLiteral("toggle_swap_left_right_mouse")));
  // The view styles are read from the core first: the refresher is awaited before the handler runs.
  const qsizetype from = newCalls().size();
  b.shortcutModel().onTriggered(QStringLiteral("view_mode_adaptive"));
  EXPECT_EQ(callsSince(from, {QStringLiteral("session_set_view_style")}, 1), QStringList{"session_set_view_style"});
}

TEST_F(ToolbarShortcutsTest, RefreshRunsOnceThePeerVersionIsKnownWithoutOpeningTheMenu) {
  answers(1, false);
  FFI& b = session({"Linux", ""});
  registerAll(b);
  EXPECT_FALSE(b.shortcutModel().hasHandler(QStringLiteral("refresh")));
  b.ffiModel().pi().version = QStringLiteral("1.4.6");
  b.ffiModel().pi().currentDisplay = 0;
  const qsizetype from = newCalls().size();
  b.shortcutModel().onTriggered(QStringLiteral("refresh"));
  EXPECT_EQ(callsSince(from, {QStringLiteral("session_refresh")}, 1), QStringList{"session_refresh"});
  EXPECT_TRUE(b.shortcutModel().hasHandler(QStringLiteral("refresh")));
}

TEST_F(ToolbarShortcutsTest, AShortcutFindsNoHandlerWhereTheFreshMenuHasNoEntry) {
  struct Row {
    const char* name;
    const char* id;
    const char* call;  // the core call its handler would make
    bool viewOnlyLater;
  };
  const Row rows[] = {
      {"insert_lock after the session became view-only", "insert_lock", "session_lock_screen", true},
      {"reset_canvas never has an entry", "reset_canvas", "session_lock_screen", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    answers(1, false);
    FFI& b = session({"Linux", "1.4.6"});
    registerAll(b);
    if (row.viewOnlyLater) {
      ASSERT_TRUE(b.shortcutModel().hasHandler(QString::fromLatin1(row.id))) << "built while in control";
      b.ffiModel().viewOnly = true;
    }
    LogCapture log;
    const qsizetype from = newCalls().size();
    b.shortcutModel().onTriggered(QString::fromLatin1(row.id));
    EXPECT_TRUE(processUntil([&] {
      return log.contains(QStringLiteral("shortcut_triggered: no handler for ") + QString::fromLatin1(row.id));
    }));
    drainEvents();
    EXPECT_TRUE(callsSince(from, {QString::fromLatin1(row.call)}, 0).isEmpty());
    EXPECT_FALSE(b.shortcutModel().hasHandler(QString::fromLatin1(row.id)));
    EXPECT_TRUE(b.shortcutModel().hasRefresher(QString::fromLatin1(row.id))) << "the groups stay registered";
  }
}

TEST_F(ToolbarShortcutsTest, AShortcutAfterThePageWentClearsTheSessionAndRunsNothing) {
  // One id of each group that has a menu here, and one of a group whose builder stands in for one.
  const char* ids[] = {"insert_lock", "toggle_swap_ctrl_cmd", "view_mode_original"};
  for (const char* id : ids) {
    SCOPED_TRACE(id);
    answers(1, false);
    page_ = std::make_unique<QObject>();
    FFI& b = session({"Linux", "1.4.6"});
    int viewBuilt = 0;
    ToolbarShortcutBuilders builders = toolbarShortcutBuilders(b, kPeer);
    builders.groups[4] = [&viewBuilt]() -> QCoro::Task<void> {
      ++viewBuilt;
      co_return;
    };
    (void)toolbarControls(b, kPeer);
    registerToolbarShortcuts(page_.get(), b, builders);
    ASSERT_EQ(viewBuilt, 1);
    ASSERT_TRUE(b.shortcutModel().hasHandler(QStringLiteral("insert_lock")));
    page_.reset();
    const qsizetype from = newCalls().size();
    b.shortcutModel().onTriggered(QString::fromLatin1(id));
    EXPECT_TRUE(processUntil([&] { return !b.shortcutModel().hasRefresher(QString::fromLatin1(id)); }));
    drainEvents();
    EXPECT_EQ(viewBuilt, 1) << "no builder runs for a page that is gone";
    for (const model::ToolbarShortcutGroup& g : model::toolbarShortcutGroups())
      for (const QString& other : g.ids) {
        EXPECT_FALSE(b.shortcutModel().hasRefresher(other)) << other.toStdString();
        EXPECT_FALSE(b.shortcutModel().hasHandler(other)) << other.toStdString();
      }
    EXPECT_FALSE(b.shortcutModel().hasHandler(QStringLiteral("toggle_swap_left_right_mouse")));
    EXPECT_TRUE(callsSince(from, {QStringLiteral("session_lock_screen"), QStringLiteral("session_toggle_option")}, 0)
                    .isEmpty());
  }
}

TEST_F(ToolbarShortcutsTest, AClosedSessionTakesNoRefresher) {
  answers(1, false);
  FFI& b = session({"Linux", "1.4.6"});
  b.closed = true;
  registerToolbarShortcuts(page_.get(), b, toolbarShortcutBuilders(b, kPeer));
  for (const model::ToolbarShortcutGroup& g : model::toolbarShortcutGroups())
    for (const QString& id : g.ids) EXPECT_FALSE(b.shortcutModel().hasRefresher(id)) << id.toStdString();
  EXPECT_FALSE(b.shortcutModel().hasHandler(QStringLiteral("toggle_swap_ctrl_cmd")));
}

}  // namespace
}  // namespace kestrine::ui::toolbar
