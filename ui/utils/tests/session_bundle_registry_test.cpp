// A session window's pages list their bundles in the instance's object registry under the peer id
// while they run, beside the instance's process-wide bundle, and take them out only after the
// bundle's close.
#include <gtest/gtest.h>

#include <QJsonObject>

#include "bridge_test_support.h"
#include "models/shared_state.h"
#include "utils/state_global.h"
#include "models/model/ffi.h"
#include "models/model/object_registry.h"
#include "step_clock.h"
#include "ui_test_fixture.h"
#include "desktop/pages/session_windows_page.h"

namespace kestrine::ui::testing {
namespace {

// A window that does nothing: these tests look at the sessions only.
class QuietTabHost final : public desktop::TabWindowHost {
 public:
  int windowId() override { return 4; }
  bool isMaximized() override { return false; }
  void maximize() override {}
  void unmaximize() override {}
  bool isFullscreen() override { return false; }
  void setFullscreen(bool) override {}
  void hide() override {}
  void startDragging() override {}
  void setMovable(bool) override {}
  QCoro::Task<void> saveFrame(bool) override { co_return; }
  bool isActiveWindow(int) override { return false; }
  void unregisterActiveWindow(int) override {}
  void callMainWindow(const QString&, const QVariant&) override {}
};

class SessionBundleRegistry : public UiInstanceTest {
 protected:
  void SetUp() override {
    UiInstanceTest::SetUp();
    started(QStringLiteral("remote"), 4);
    logStart_ = callLog().size();
  }
  void TearDown() override {
    if (page_) page_->clear();
    EXPECT_TRUE(processUntil([this] {
      return (!page_ || page_->closingSessions() == 0) && count("session_close") >= count("session_add_sync");
    }));
    page_.reset();
    drainEvents();
    UiInstanceTest::TearDown();
  }
  SessionWindowPage& page(WindowType type) {
    SessionWindowPage::Context context{*instance_, state_, host_, clock_};
    page_ = std::make_unique<SessionWindowPage>(type, 4, context, SessionWindowPage::Services{});
    return *page_;
  }
  static void add(SessionWindowPage& p, const char* method, const char* json) {
    auto answer = await(p.handle(QString::fromLatin1(method), QString::fromLatin1(json), 0));
    ASSERT_TRUE(answer.done);
    ASSERT_FALSE(answer.error);
  }
  int count(const char* name) const { return callsOf(QString::fromLatin1(name), QString()); }
  int callsOf(const QString& name, const QString& sessionId) const {
    int n = 0;
    for (const QJsonObject& l : callLog(logStart_)) {
      n += l.value(QStringLiteral("call")).toString() == name &&
                   (sessionId.isEmpty() ||
                    l.value(QStringLiteral("args")).toObject().value(QStringLiteral("sessionId")).toString() == sessionId)
               ? 1
               : 0;
    }
    return n;
  }
  model::FFI* registered(const QString& peerId) { return instance_->objects().find<model::FFI>(peerId); }

  // Closes the peer's tab and runs the loop until its close sequence is over. Fails when the entry
  // or the peer's states went before the bundle's close was over.
  void closeTab(SessionWindowPage& p, const QString& peerId) {
    model::FFI* bundle = p.session(peerId);
    ASSERT_NE(bundle, nullptr);
    LogCapture log;
    const QString closedLine = QStringLiteral("model ") + peerId + QStringLiteral(" closed");
    auto listed = [&] { return registered(peerId) != nullptr && ShowRemoteCursorState::find(instance_->states(), peerId); };
    p.controller().closeBy(peerId);
    EXPECT_TRUE(listed()) << "the close waits for the core";
    bool early = false;
    ASSERT_TRUE(processUntil([&] {
      const bool closed = log.contains(closedLine);
      if (!closed && !listed()) early = true;
      return closed && p.closingSessions() == 0;
    }));
    drainEvents();
    EXPECT_FALSE(early) << "removed before the bundle's close was over";
  }

  StateGlobal state_;
  QuietTabHost host_;
  utils::testing::StepClock clock_;
  std::unique_ptr<SessionWindowPage> page_;
  qsizetype logStart_ = 0;
};

TEST_F(SessionBundleRegistry, ARemotePageListsItsBundleUnderThePeerIdWhileItRuns) {
  model::FFI* global = instance_->globalBundle();
  SessionWindowPage& p = page(WindowType::RemoteDesktop);
  add(p, "new_remote_desktop", R"({"type":1,"id":"111"})");
  add(p, "new_remote_desktop", R"({"type":1,"id":"222"})");
  model::FFI* first = p.session("111");
  model::FFI* second = p.session("222");
  ASSERT_TRUE(first && second);
  EXPECT_EQ(registered("111"), first);
  EXPECT_EQ(registered("222"), second);
  EXPECT_EQ(instance_->objects().find<model::FFI>(), global);
  // The two sessions, the process-wide bundle and the window's tabs.
  EXPECT_EQ(instance_->objects().find<desktop::DesktopTabController>(), &p.controller());
  EXPECT_EQ(instance_->objects().size(), 4u);
  // The page's bundles reach the window's process-wide one.
  EXPECT_EQ(first->env().globalBundle, global);
  EXPECT_EQ(first->env().registry, &instance_->objects());
  ASSERT_TRUE(processUntil([&] { return callsOf(QStringLiteral("session_next_rgba"), first->sessionId.text()) >= 1; }));

  closeTab(p, "111");
  EXPECT_EQ(registered("111"), nullptr);
  EXPECT_EQ(registered("222"), second) << "the other session stays listed";
  EXPECT_EQ(instance_->objects().find<model::FFI>(), global);
  EXPECT_EQ(instance_->objects().size(), 3u) << "the entry went, not only its object";

  // A tab that moves to another window ends its page here without ending its core session: its
  // entry goes all the same.
  p.closeSessionOnDispose().set("222", false);
  const QString moved = second->sessionId.text();
  p.controller().closeBy(QStringLiteral("222"));
  ASSERT_TRUE(processUntil([&] { return p.closingSessions() == 0; }));
  drainEvents();
  EXPECT_EQ(registered("222"), nullptr);
  EXPECT_EQ(instance_->objects().size(), 2u);
  EXPECT_EQ(callsOf(QStringLiteral("session_close"), moved), 0);
  ASSERT_TRUE(await(instance_->ffi().bind().sessionClose(*bridge::SessionId::fromText(moved))).done);
}

// The peer's tab closed and opened again at once: the old page's end, still running, leaves the new
// page's entry alone.
TEST_F(SessionBundleRegistry, AnOldPagesEndKeepsTheEntryOfANewPageOfThePeer) {
  SessionWindowPage& p = page(WindowType::RemoteDesktop);
  add(p, "new_remote_desktop", R"({"type":1,"id":"111"})");
  add(p, "new_remote_desktop", R"({"type":1,"id":"222"})");  // keeps the window open
  model::FFI* old = p.session("111");
  ASSERT_NE(old, nullptr);
  const QString oldId = old->sessionId.text();
  p.controller().closeBy(QStringLiteral("111"));
  ASSERT_EQ(p.closingSessions(), 1) << "the old page's end waits for its close";
  add(p, "new_remote_desktop", R"({"type":1,"id":"111"})");
  model::FFI* fresh = p.session("111");
  ASSERT_NE(fresh, nullptr);
  EXPECT_NE(fresh->sessionId.text(), oldId);
  EXPECT_EQ(registered("111"), fresh);
  ASSERT_TRUE(processUntil([&] { return callsOf(QStringLiteral("session_close"), oldId) >= 1 && p.closingSessions() == 0; }));
  drainEvents();
  EXPECT_EQ(registered("111"), fresh);
  EXPECT_NE(ShowRemoteCursorState::find(instance_->states(), QStringLiteral("111")), nullptr)
      << "the new page keeps the peer's states";
}

TEST_F(SessionBundleRegistry, ACameraTabListsItsBundleUntilItsCloseIsOver) {
  SessionWindowPage& p = page(WindowType::ViewCamera);
  add(p, "new_view_camera", R"({"type":3,"id":"333"})");
  model::FFI* camera = p.session("333");
  ASSERT_NE(camera, nullptr);
  EXPECT_EQ(registered("333"), camera);
  EXPECT_EQ(camera->env().globalBundle, instance_->globalBundle());
  ASSERT_TRUE(processUntil([&] { return callsOf(QStringLiteral("session_next_rgba"), camera->sessionId.text()) >= 1; }));
  add(p, "new_view_camera", R"({"type":3,"id":"444"})");  // keeps the window open
  closeTab(p, "333");
  EXPECT_EQ(registered("333"), nullptr);
  EXPECT_NE(registered("444"), nullptr);
  EXPECT_EQ(instance_->objects().size(), 3u);  // with the window's tabs
}

}  // namespace
}  // namespace kestrine::ui::testing
