// The toolbar over a session of the stand-in core: its stored flags, auto-collapse, the menu hooks
// that keep the pointer position, and the chat, voice-call, recording and close controls.
#include <QAbstractButton>
#include <QApplication>
#include <QMouseEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QToolButton>

#include "desktop/widgets/remote_toolbar/end_menus.h"
#include "desktop/widgets/remote_toolbar/remote_toolbar.h"
#include "desktop/widgets/remote_toolbar/session_layers.h"
#include "common/widgets/toolbar/toolbar_elements.h"
#include "common/widgets/toolbar/toolbar_state.h"
#include "fake_timers.h"
#include "generated_bridge/kestrine_impl.h"
#include "models/input_model.h"
#include "models/model/canvas_model.h"
#include "models/chat_model.h"
#include "models/model/ffi_model.h"
#include "models/model/recording_model.h"
#include "utils/native_model.h"
#include "session_fixture.h"

namespace kestrine::ui::desktop {
namespace {

using namespace kestrine::bridge::testing;
using model::FFI;
using model::testing::SessionModelTest;
using ui::testing::FakeTimers;
using ui::testing::LogCapture;

const QString kToolbarPeer = QStringLiteral("123456789");

class SessionToolbarTest : public SessionModelTest {
 protected:
  void SetUp() override {
    SessionModelTest::SetUp();
    // The stand-in keeps options for the whole program; each test starts from none.
    for (const char* key : {"remoteMenubarState", "draggablePositionChat"})
      ASSERT_TRUE(await(core().setLocalOvrinOption(key, "")).done);
    for (const char* key : {"hide-recording-button", "allow-multi-edge-toolbar-dock"})
      ASSERT_TRUE(await(core().mainSetLocalOption(key, "")).done);
    logStart_ = ui::testing::callLog().size();
  }
  void TearDown() override {
    layers_.clear();
    pages_.clear();
    SessionModelTest::TearDown();
  }
  bridge::KestrineImpl& core() { return instance_->ffi().bind(); }
  FFI& sessionBundle() {
    FFI& b = bundle();
    b.id = kToolbarPeer;
    b.ffiModel().rect = QRectF(100, 50, 800, 400);
    placeCanvas(b, QSize(800, 400));
    b.ffiModel().pi().isSet.set(true);
    return b;
  }
  // A session the stand-in core runs, its peer information received.
  FFI& startedBundle() {
    return startWithPeer(bundle(), kToolbarPeer);
  }
  QWidget& page(QSize size = {1000, 600}) {
    pages_.push_back(std::make_unique<QWidget>());
    pages_.back()->resize(size);
    pages_.back()->move(0, 0);
    return *pages_.back();
  }
  SessionLayers& mount(QWidget& p, FFI& b, ToolbarState& state, EndMenuHooks hooks = {}) {
    SessionLayersContext c{kToolbarPeer, b, state};
    c.timers = &timers_;
    c.endHooks = std::move(hooks);
    c.isFullscreen = [this] { return fullscreen_; };
    c.setFullscreen = [this](bool on) { fullscreen_ = on; };
    SessionLayers* l = mountSessionLayers(&p, std::move(c));
    layers_.push_back(l);
    return *l;
  }
  int toggles(const QString& option, int atLeast = 0) {
    int n = 0;
    for (const QJsonObject& a : calls(QStringLiteral("session_toggle_option"), atLeast))
      n += a.value(QStringLiteral("value")).toString() == option ? 1 : 0;
    return n;
  }
  QStringList mouseMoves(int atLeast = 0) {
    QStringList out;
    for (const QJsonObject& a : calls(QStringLiteral("session_send_mouse"), atLeast)) out << a.value(QStringLiteral("msg")).toString();
    return out;
  }
  static void pick(QMenu& menu, const QString& text) {
    for (QAction* a : menu.actions()) {
      if (a->text() != text) continue;
      const QPoint at = menu.actionGeometry(a).center();
      QTest::mouseClick(&menu, Qt::LeftButton, {}, at);
      return;
    }
    ADD_FAILURE() << "no entry " << text.toStdString();
  }
  static void press(QWidget* button) {
    ASSERT_NE(button, nullptr);
    QTest::mouseClick(button, Qt::LeftButton, {}, button->rect().center());
  }

  FakeTimers timers_;
  bool fullscreen_ = false;
  std::vector<std::unique_ptr<QWidget>> pages_;
  std::vector<QPointer<SessionLayers>> layers_;
};

TEST_F(SessionToolbarTest, PinIsReadFromTheStoredToolbarState) {
  struct {
    const char* stored;
    bool pin;
    bool complaint;
  } rows[] = {
      {"", false, false},          {R"({"pin":true})", true, false}, {R"({"pin":false})", false, false},
      {"{}", false, false},        {"not json", false, true},        {R"({"pin":"yes"})", false, true},
      {R"({"pin":1})", false, true},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.stored);
    ASSERT_TRUE(await(core().setLocalOvrinOption("remoteMenubarState", QString::fromLatin1(r.stored))).done);
    LogCapture log;
    ToolbarState state(core());
    EXPECT_EQ(state.pin.value(), r.pin);
    EXPECT_EQ(log.contains("Failed to decode toolbar state "), r.complaint);
    EXPECT_FALSE(state.initialized.value());
  }
}

TEST_F(SessionToolbarTest, InitLoadsCollapseAndHideOnceAndSwitchesStoreThem) {
  FFI& b = startedBundle();
  ASSERT_TRUE(await(core().sessionToggleOption(b.sessionId, "collapse_toolbar")).done);  // now on
  ToolbarState state(core());
  ASSERT_TRUE(await(state.init(b.sessionId)).done);
  EXPECT_TRUE(state.initialized.value());
  EXPECT_TRUE(state.collapse.value());
  EXPECT_FALSE(state.hide.value());
  const qsizetype reads = calls("session_get_toggle_option", 2).size();
  EXPECT_EQ(reads, 2);
  ASSERT_TRUE(await(state.init(b.sessionId)).done);
  EXPECT_EQ(calls("session_get_toggle_option").size(), reads) << "a second init reads nothing";

  ASSERT_TRUE(await(state.switchPin()).done);
  EXPECT_EQ(core().getLocalOvrinOption("remoteMenubarState"), R"({"pin":true})");
  ToolbarState other(core());
  EXPECT_TRUE(other.pin.value()) << "every session shares the pin";
  state.switchCollapse(b.sessionId);
  state.switchHide(b.sessionId);
  EXPECT_FALSE(state.collapse.value());
  EXPECT_TRUE(state.hide.value());
  EXPECT_EQ(toggles("collapse_toolbar", 3), 2);
  EXPECT_EQ(toggles("hide-toolbar"), 1);
  EXPECT_EQ(await(core().sessionGetToggleOption(b.sessionId, "collapse_toolbar")).value, std::optional<bool>(false));
}

TEST_F(SessionToolbarTest, TheToolbarShowsOnceLoadedAndPlacedThenAutoCollapses) {
  FFI& b = startedBundle();
  ToolbarState state(core());
  QWidget& p = page();
  SessionLayers& l = mount(p, b, state);
  RemoteToolbar* bar = l.toolbar();
  p.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&p));
  EXPECT_FALSE(bar->isVisible()) << "nothing before the first sync and the flags";
  ASSERT_TRUE(processUntil([&] { return state.initialized.value() && bar->isVisible(); }));
  EXPECT_EQ(bar->dock().edge(), ToolbarEdge::top);
  EXPECT_EQ(bar->y(), 0);
  EXPECT_NEAR(bar->x() + bar->width() / 2.0, 500, 1) << "fraction 0.5 centres it";
  EXPECT_TRUE(bar->menusBar()->isVisible());
  // Written back in single-edge mode.
  EXPECT_EQ(await(core().sessionGetOption(b.sessionId, "remote-menubar-edge")).value, std::optional<QString>("top"));

  // The pointer enters the picture: 5 s later the unpinned toolbar collapses, without toggling the
  // stored option.
  bar->pointerOverImage(true);
  timers_.advance(4999);
  EXPECT_FALSE(state.collapse.value());
  timers_.advance(1);
  EXPECT_TRUE(state.collapse.value());
  EXPECT_FALSE(bar->menusBar()->isVisible());
  EXPECT_TRUE(bar->handle()->isVisible());
  EXPECT_EQ(toggles("collapse_toolbar"), 0);
  EXPECT_EQ(bar->collapseButton()->toolTip(), "Show Toolbar");
  // The collapse button expands it and toggles the stored option once.
  press(bar->collapseButton());
  EXPECT_FALSE(state.collapse.value());
  EXPECT_EQ(toggles("collapse_toolbar", 1), 1);
  EXPECT_EQ(bar->collapseButton()->toolTip(), "Hide Toolbar");

  // Away from the picture it stays.
  bar->pointerOverImage(false);
  timers_.advance(10000);
  EXPECT_FALSE(state.collapse.value());
  // Pinned, it never collapses by itself.
  ASSERT_TRUE(await(state.switchPin()).done);
  bar->pointerOverImage(true);
  timers_.advance(10000);
  EXPECT_FALSE(state.collapse.value());
  // Hidden shows nothing.
  state.switchHide(b.sessionId);
  EXPECT_FALSE(bar->isVisible());
}

// A page mounts its layers before its session has its peer information; the toolbar is placed once
// it arrives, and the layers go with the session's models.
TEST_F(SessionToolbarTest, MountedBeforeThePeerInformationItShowsWhenItArrivesAndGoesWithTheSession) {
  FFI& b = bundle();
  ToolbarState state(core());
  QWidget& p = page();
  SessionLayers& l = mount(p, b, state);
  QPointer<RemoteToolbar> bar = l.toolbar();
  QPointer<QWidget> quality = l.qualityMonitor();
  p.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&p));
  drainEvents();
  EXPECT_FALSE(bar->isVisible()) << "no place without the peer information";
  model::StartArgs args;
  args.id = kToolbarPeer;
  b.start(args);
  ASSERT_TRUE(processUntil([&] { return bar && bar->isVisible(); }));
  EXPECT_EQ(bar->dock().edge(), ToolbarEdge::top);

  auto closed = await(b.close());
  ASSERT_TRUE(closed.done);
  for (auto& owned : bundles_) {
    if (owned.get() == &b) owned.reset();
  }
  EXPECT_TRUE(bar.isNull());
  EXPECT_TRUE(quality.isNull());
  EXPECT_FALSE(p.findChild<RemoteToolbar*>());
  drainEvents();  // replies still owed to the toolbar find it gone
}

TEST_F(SessionToolbarTest, DraggingTheGripMovesTheToolbarToAnotherEdge) {
  ASSERT_TRUE(await(core().mainSetLocalOption("allow-multi-edge-toolbar-dock", "Y")).done);
  FFI& b = startedBundle();
  ToolbarState state(core());
  QWidget& p = page();
  SessionLayers& l = mount(p, b, state);
  RemoteToolbar* bar = l.toolbar();
  p.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&p));
  ASSERT_TRUE(processUntil([&] { return bar->isVisible(); }));
  ASSERT_TRUE(bar->dock().allowMultiEdge());
  QWidget* grip = bar->grip();
  const auto mouse = [&](QEvent::Type type, QPoint inPage, Qt::MouseButtons held) {
    const QPointF local = grip->mapFrom(&p, QPointF(inPage));
    QMouseEvent e(type, local, grip->mapToGlobal(local), Qt::LeftButton, held, Qt::NoModifier);
    QApplication::sendEvent(grip, &e);
  };
  const QPoint start = grip->mapTo(&p, grip->rect().center());
  mouse(QEvent::MouseButtonPress, start, Qt::LeftButton);
  mouse(QEvent::MouseMove, start + QPoint(0, 40), Qt::LeftButton);
  EXPECT_TRUE(bar->dock().dragging());
  mouse(QEvent::MouseMove, QPoint(8, 300), Qt::LeftButton);  // next to the left edge
  EXPECT_EQ(bar->dock().previewEdge(), ToolbarEdge::left);
  ASSERT_NE(bar->dragPreview(), nullptr);
  EXPECT_TRUE(bar->dragPreview()->isVisible());
  EXPECT_EQ(bar->dragPreview()->x(), 0);
  EXPECT_GT(bar->dragPreview()->height(), bar->dragPreview()->width());
  mouse(QEvent::MouseButtonRelease, QPoint(8, 300), Qt::NoButton);
  EXPECT_FALSE(bar->dock().dragging());
  EXPECT_FALSE(bar->dragPreview()->isVisible());
  EXPECT_EQ(bar->dock().edge(), ToolbarEdge::left);
  EXPECT_EQ(bar->x(), 0);
  EXPECT_GT(bar->height(), bar->width()) << "the menus lie in a column";
  EXPECT_EQ(await(core().sessionGetOption(b.sessionId, "remote-menubar-edge")).value, std::optional<QString>("left"));
  (void)await(core().mainSetLocalOption("allow-multi-edge-toolbar-dock", ""));
}

TEST_F(SessionToolbarTest, MenusScrollInAWindowTooNarrowForThem) {
  FFI& b = sessionBundle();
  ToolbarState state(core());
  QWidget& wide = page({1000, 600});
  SessionLayers& roomy = mount(wide, b, state);
  wide.show();
  ASSERT_TRUE(processUntil([&] { return roomy.toolbar()->isVisible(); }));
  const int natural = roomy.toolbar()->width();
  EXPECT_EQ(roomy.toolbar()->menusScroll()->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
  // The same toolbar in a window narrower than its menus.
  wide.resize(natural - 100, 600);
  drainEvents();
  RemoteToolbar* bar = roomy.toolbar();
  EXPECT_LE(bar->width(), natural - 100);
  EXPECT_EQ(bar->x(), 0) << "no room: the fraction places it at the start";
  EXPECT_EQ(bar->menusScroll()->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
  EXPECT_GT(bar->menusScroll()->horizontalScrollBar()->maximum(), 0);
  wide.resize(1000, 600);
  drainEvents();
  EXPECT_EQ(bar->width(), natural);
}

TEST_F(SessionToolbarTest, FullScreenButtonFlipsTheWindowState) {
  FFI& b = sessionBundle();
  ToolbarState state(core());
  QWidget& p = page();
  SessionLayers& l = mount(p, b, state);
  p.show();
  ASSERT_TRUE(processUntil([&] { return l.toolbar()->isVisible(); }));
  auto buttons = l.toolbar()->handle()->findChildren<QToolButton*>();
  QToolButton* full = nullptr;
  for (QToolButton* t : buttons)
    if (t->toolTip() == "Fullscreen") full = t;
  ASSERT_NE(full, nullptr);
  press(full);
  EXPECT_TRUE(fullscreen_);
  EXPECT_EQ(full->toolTip(), "Exit Fullscreen");
  press(full);
  EXPECT_FALSE(fullscreen_);
}

TEST_F(SessionToolbarTest, MenuHoverIsSentAgainWhenAnEntryIsPicked) {
  FFI& b = sessionBundle();
  QWidget& p = page();
  int lockPressed = 0;
  auto* button = new IconSubmenuButton(
      b,
      [&](const std::function<void()>&) {
        return toolbar::MenuEntries{toolbar::TTextMenu{"Lock", [&] { ++lockPressed; }},
                                    toolbar::TTextMenu{"Disabled", {}}};
      },
      QStringLiteral("assets/actions.svg"), QStringLiteral("Control"), &p);
  p.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&p));
  button->openMenu();
  QMenu* menu = button->menu();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(menu));
  const QPoint overLock = menu->actionGeometry(menu->actions()[0]).center();
  QMouseEvent move(QEvent::MouseMove, QPointF(overLock), menu->mapToGlobal(QPointF(overLock)), Qt::NoButton,
                   Qt::NoButton, Qt::NoModifier);
  QApplication::sendEvent(menu, &move);
  const QPointF expected = p.mapFromGlobal(menu->mapToGlobal(QPointF(overLock)));
  EXPECT_EQ(b.inputModel().lastMousePos, expected);
  const qsizetype before = mouseMoves().size();
  pick(*menu, "Disabled");
  EXPECT_EQ(mouseMoves().size(), before) << "a disabled entry sends nothing";
  EXPECT_TRUE(menu->isVisible());
  pick(*menu, "Lock");
  EXPECT_EQ(lockPressed, 1);
  const QStringList sent = mouseMoves(static_cast<int>(before) + 1);
  ASSERT_EQ(sent.size(), before + 1);
  // The picking click moved the pointer over the entry: the last local position goes out.
  const QPointF last = b.inputModel().lastMousePos;
  EXPECT_EQ(sent.last(), QStringLiteral(R"({"buttons":"","type":"","x":"%1","y":"%2"})")
                             .arg(qRound(100 + last.x()))
                             .arg(qRound(50 + last.y())));
}

TEST_F(SessionToolbarTest, TextChatOpensTheChatWindowBelowItsButtonAndStoresThePlace) {
  FFI& b = sessionBundle();
  ToolbarState state(core());
  QWidget& p = page();
  SessionLayers& l = mount(p, b, state);
  p.show();
  ASSERT_TRUE(processUntil([&] { return l.toolbar()->isVisible(); }));
  auto* chat = l.toolbar()->findChild<ChatMenu*>();
  ASSERT_NE(chat, nullptr);
  auto* menu = chat->findChild<toolbar::RebuildingMenu*>();
  ASSERT_NE(menu, nullptr);
  const QPointF start = QPointF(chat->button()->mapTo(&p, QPoint(0, 0))) + QPointF(0, 12);

  menu->popup(QPoint(10, 10));
  ASSERT_TRUE(QTest::qWaitForWindowExposed(menu));
  pick(*menu, "Text chat");
  ASSERT_NE(l.chatWindow(), nullptr);
  EXPECT_EQ(b.chatModel().currentKey(), (model::MessageKey{kToolbarPeer, model::ChatModel::clientModeID}));
  EXPECT_EQ(b.chatModel().currentKey().connId, model::ChatModel::clientModeID);
  EXPECT_EQ(QPointF(l.chatWindow()->pos()), start);
  EXPECT_TRUE(l.overlayState().middleBlocked()) << "the open chat window blocks the canvas";
  // Bottom to top: quality monitor, toolbar, middle layer, chat window; a resize keeps the order.
  p.resize(1000, 620);
  drainEvents();
  const QObjectList order = p.children();
  EXPECT_LT(order.indexOf(l.qualityMonitor()), order.indexOf(l.toolbar()));
  EXPECT_LT(order.indexOf(l.toolbar()), order.indexOf(l.middleLayer()));
  EXPECT_LT(order.indexOf(l.middleLayer()), order.indexOf(l.chatWindow()));
  p.resize(1000, 600);
  drainEvents();
  timers_.advance(500);
  EXPECT_EQ(core().getLocalOvrinOption("draggablePositionChat"),
            overlay::positionText(start));

  // Dragging the title moves it; pressing the canvas (the middle layer) makes it inactive.
  l.chatWindow()->pan({100, 1000});
  EXPECT_EQ(l.chatWindow()->pos(), QPoint(static_cast<int>(start.x()) + 100, 600 - 350));
  QTest::mouseClick(l.middleLayer(), Qt::LeftButton, {}, QPoint(5, 500));
  EXPECT_FALSE(l.overlayState().middleBlocked());
  EXPECT_FALSE(b.chatModel().isChatWindowActive());

  // A second "Text chat" hides it; the next opening uses the stored place, not the button.
  menu->popup(QPoint(10, 10));
  pick(*menu, "Text chat");
  drainEvents();
  EXPECT_EQ(l.chatWindow(), nullptr);
  menu->popup(QPoint(10, 10));
  pick(*menu, "Text chat");
  ASSERT_NE(l.chatWindow(), nullptr);
  // The stored place, pulled up by the 28-pixel bottom margin that only the window's build keeps.
  EXPECT_EQ(l.chatWindow()->pos(), QPoint(static_cast<int>(start.x()) + 100, 600 - 28 - 350));

  menu->popup(QPoint(10, 10));
  pick(*menu, "Voice call");
  EXPECT_EQ(calls("session_request_voice_call", 1).size(), 1);
}

TEST_F(SessionToolbarTest, VoiceCallControlFollowsTheCallStatus) {
  FFI& b = sessionBundle();
  QWidget& p = page();
  EndMenuHooks hooks;
  hooks.audioInputs = [](FFI&) {
    return AudioInputs{{"System Sound", "Built-in Microphone"}, "Built-in Microphone", [](const QString&) {}};
  };
  auto* voice = new VoiceCallMenu(b, hooks, &p);
  p.show();
  EXPECT_EQ(voice->current(), nullptr);
  EXPECT_FALSE(voice->isVisible());
  b.chatModel().onVoiceCallWaiting();
  auto* waiting = qobject_cast<IconMenuButton*>(voice->current());
  ASSERT_NE(waiting, nullptr);
  EXPECT_EQ(waiting->look().tooltip, "Waiting");
  EXPECT_EQ(waiting->look().color, toolbar_theme::red);
  press(waiting->button());
  EXPECT_EQ(calls("session_close_voice_call", 1).size(), 1);

  b.chatModel().onVoiceCallStarted();
  drainEvents();
  auto* connected = qobject_cast<IconSubmenuButton*>(voice->current());
  ASSERT_NE(connected, nullptr);
  EXPECT_EQ(connected->look().tooltip, "Voice call");
  connected->menu()->rebuild();
  QStringList entries;
  for (QAction* a : connected->menu()->actions())
    entries << (a->isSeparator() ? QStringLiteral("--") : a->text() + (a->isChecked() ? "*" : ""));
  EXPECT_EQ(entries, (QStringList{"System Sound", "Built-in Microphone*", "--", "End call"}));

  // A session's model keeps its status on this event; only the connection manager's takes it.
  b.chatModel().onVoiceCallIncoming();
  drainEvents();
  EXPECT_EQ(voice->current(), connected);
  b.chatModel().setConnectionManager();
  b.chatModel().onVoiceCallIncoming();
  drainEvents();
  EXPECT_EQ(voice->current(), nullptr) << "an incoming call has no control here";
}

TEST_F(SessionToolbarTest, RecordingButtonVisibility) {
  struct {
    const char* hide;
    bool recording;
    std::optional<bool> permission;
    bool shown;
  } rows[] = {
      {"", false, std::nullopt, true}, {"", false, true, true},   {"", false, false, false},
      {"", true, false, true},         {"Y", true, true, false},  {"Y", false, std::nullopt, false},
      {"y", false, true, true},        {"N", true, std::nullopt, true},
  };
  for (const auto& r : rows) {
    QMap<QString, bool> perms;
    if (r.permission) perms["recording"] = *r.permission;
    EXPECT_EQ(recordButtonShown(QString::fromLatin1(r.hide), r.recording, perms), r.shown)
        << r.hide << " " << r.recording;
  }
  FFI& b = sessionBundle();
  QWidget& p = page();
  auto* rec = new RecordMenu(b, &p);
  auto* idle = qobject_cast<IconMenuButton*>(rec->current());
  ASSERT_NE(idle, nullptr);
  EXPECT_EQ(idle->look().tooltip, "Start session recording");
  b.recordingModel().updateStatus(true);
  auto* running = qobject_cast<IconMenuButton*>(rec->current());
  ASSERT_NE(running, nullptr);
  EXPECT_EQ(running->look().tooltip, "Stop session recording");
  EXPECT_EQ(running->look().color, toolbar_theme::red);
  ASSERT_TRUE(await(core().mainSetLocalOption("hide-recording-button", "Y")).done);
  b.recordingModel().updateStatus(true);
  EXPECT_EQ(rec->current(), nullptr);
}

TEST_F(SessionToolbarTest, CloseAsksForTheNoteAndKeepsTheTabWhenCancelled) {
  FFI& b = sessionBundle();
  for (const bool cancel : {true, false}) {
    SCOPED_TRACE(cancel);
    closedTabs_.clear();
    int asked = 0;
    EndMenuHooks hooks;
    hooks.noteCancelled = [&](FFI&) -> QCoro::Task<bool> {
      ++asked;
      co_return cancel;
    };
    CloseMenu close(b, kToolbarPeer, hooks);
    ASSERT_TRUE(await(close.close()).done);
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(closedTabs_, cancel ? QStringList{} : QStringList{kToolbarPeer});
  }
}

}  // namespace
}  // namespace kestrine::ui::desktop
