// The display menu over a session of the stand-in core: which entries each session state offers,
// what they send, the shortcut handlers they leave, and the custom-scale row.
#include <QJsonArray>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

#include "models/shared_state.h"
#include "utils/text_helpers.h"
#include "common/widgets/custom_scale_base.h"
#include "common/widgets/toolbar/display_menu.h"
#include "common/widgets/toolbar/display_toggles.h"
#include "common/widgets/toolbar/privacy_menu.h"
#include "common/widgets/toolbar/shortcut_entries.h"
#include "common/overlay_dialogs.h"
#include "desktop/widgets/remote_toolbar/display_settings_menu.h"
#include "fake_timers.h"
#include "generated_bridge/kestrine_impl.h"
#include "models/model/canvas_model.h"
#include "models/model/ffi_model.h"
#include "models/model/quality_monitor_model.h"
#include "models/model/shortcut_model.h"
#include "utils/native_model.h"
#include "session_fixture.h"

namespace kestrine::ui::toolbar {
namespace {

using namespace kestrine::bridge::testing;
using model::FFI;
using model::testing::SessionModelTest;
using ui::testing::FakeTimers;
using ui::testing::LogCapture;
using ui::testing::script;

// Builds the display menu's entries from a running session and checks them as plain data: labels,
// marked values, callbacks and close behaviour. Most tests set the core's options and the peer
// info first and build the entries afterwards, since an entry keeps the values it was built with.
// They then call an entry's callback directly and look in the log of core calls, in the shortcut
// model or in the shared states for the effect. Some tests go further and use real widgets: the
// menu button, the counter row, the scale controls and the thickness slider. Delays before a scale
// is applied run on fake timers.
const QString kPeer = QStringLiteral("123456789");

// The labels of the entries, submenus as "Title>" followed by their children's labels.
QStringList displayLabels(const MenuEntries& entries) {
  // A MenuEntry holds one alternative at a time, so a single test below matches for each entry.
  // Dividers and widgets have no text and get fixed marks, which lets a test check their place and
  // number by comparing strings. A submenu "Privacy mode" with children A and B gives "Privacy
  // mode>", "  A", "  B"; the two spaces are added once per level by the recursion.
  QStringList out;
  for (const MenuEntry& e : entries) {
    if (const auto* t = std::get_if<TTextMenu>(&e.item)) out << t->text;
    if (const auto* t = std::get_if<TToggleMenu>(&e.item)) out << t->text;
    if (const auto* r = std::get_if<TRadioMenu>(&e.item)) out << r->text;
    if (std::holds_alternative<TDivider>(e.item)) out << QStringLiteral("--");
    if (std::holds_alternative<TWidget>(e.item)) out << QStringLiteral("[widget]");
    if (const auto* s = std::get_if<TSubmenu>(&e.item)) {
      out << s->text + QLatin1Char('>');
      for (const QString& c : displayLabels(s->children)) out << QStringLiteral("  ") + c;
    }
  }
  return out;
}
// Works for any entry type with a text member; the tests use it for both radio and toggle lists.
// Comparing the whole list checks the order and the absence of extra entries too.
template <typename Entry>
QStringList texts(const std::vector<Entry>& entries) {
  QStringList out;
  for (const Entry& e : entries) out << e.text;
  return out;
}
// Returns a pointer into the given vector, so the vector must outlive it. A call on a temporary is
// fine only while the pointer is used in the same expression, as in a comparison with nullptr.
// With equal labels the first one wins.
template <typename Entry>
const Entry* find(const std::vector<Entry>& entries, const QString& text) {
  for (const Entry& e : entries)
    if (e.text == text) return &e;
  return nullptr;
}
// Looks at the top level and does not go into submenus; to find a radio entry inside one, pass
// that submenu's children. The pointer points into the list passed in, so keep the list in a
// variable while using it.
const TRadioMenu* findRadio(const MenuEntries& entries, const QString& text) {
  for (const MenuEntry& e : entries)
    if (const auto* r = std::get_if<TRadioMenu>(&e.item); r && r->text == text) return r;
  return nullptr;
}

// Fixture for the menu tests. It keeps the shared states of the one peer registered for the length
// of a test, starts sessions with a known peer, and builds the menu from freshly read answers. A
// test may call session() several times, once per table row.
class DisplayMenuTest : public SessionModelTest {
 protected:
  void SetUp() override {
    SessionModelTest::SetUp();
    initSharedStates(states(), kPeer);
  }
  void TearDown() override {
    // The states go before the base class tears down, the reverse of the order in SetUp, because
    // states() is still needed here.
    removeSharedStates(states(), kPeer);
    SessionModelTest::TearDown();
  }
  bridge::KestrineImpl& core() { return instance_->ffi().bind(); }
  FFI& session(const char* platform = "Linux", const char* version = "1.4.8") {
    // A session the stand-in runs, so the session's settings are kept; then the peer as the test needs it.
    FFI& b = startWithPeer(bundle(), kPeer);
    // The first frame closes every dialog of the session: let it come before a test opens one.
    EXPECT_TRUE(processUntil([&] { return !b.ffiModel().waitForFirstImage.value(); }));
    // Replies and events still under way from the start are worked off before the peer info is
    // overwritten, so that they do not arrive in the middle of a test.
    ui::testing::drainReplies();
    drainEvents();
    model::PeerInfo& pi = b.ffiModel().pi();
    pi.platform = QString::fromLatin1(platform);
    pi.version = QString::fromLatin1(version);
    // Rows of a table share the peer, so each field that a row may change goes back to a plain
    // default here. A new test that changes another field has to reset it itself or add it to this
    // list.
    pi.platformAdditions = {};
    pi.features.privacyMode = false;
    pi.currentDisplay = 0;
    b.ffiModel().viewOnly = false;
    // An absent permission counts as granted: with an empty map the toggles still offer "Mute",
    // and it takes an explicit false for "audio" to remove it. Clearing the map therefore gives
    // the peer full rights.
    b.ffiModel().permissions().clear();
    // Moves the start mark to the end of the log, so that the calls made while the session started
    // do not count as calls of the test.
    logStart_ = ui::testing::callLog().size();
    return b;
  }
  // Writes the active implementation's key into the peer's shared state; an empty key means
  // privacy mode is off. The state is dereferenced without a check, so it must have been
  // registered, which SetUp does.
  void setPrivacy(const QString& key) { PrivacyModeState::find(states(), kPeer)->set(key); }
  DisplayMenuAnswers answers(const FFI& b) {
    // The reader takes a pointer to a non-const session, hence the cast. If the read does not
    // finish, the expectation fails and the test goes on with default answers instead of reading
    // an empty optional.
    auto read = await(readDisplayMenuAnswers(const_cast<FFI*>(&b)));
    EXPECT_TRUE(read.done);
    return read.value.value_or(DisplayMenuAnswers{});
  }
  // Asks the core again on each call, so a test sees an option it has just stored by calling this
  // once more. Lists returned earlier stay as they were. The rebuild callback is what entries call
  // when their choice changes the menu's own rows; without one it is an empty function.
  MenuEntries menu(FFI& b, std::function<void()> rebuild = {}) {
    DisplayMenuContext ctx;
    ctx.peerId = kPeer;
    ctx.ffi = &b;
    ctx.rebuild = std::move(rebuild);
    ctx.timers = &timers_;
    return displayMenuEntries(ctx, answers(b));
  }

  // Time moves here only when a test calls advance(). As a member it outlives the controls that
  // tests create on the stack with a pointer to it.
  FakeTimers timers_;
};

// ---- codec

TEST_F(DisplayMenuTest, CodecEntriesFollowTheAlternativesAndThePreference) {
  // A codec missing from the JSON counts as not offered, which is no error: {"av1":true} gives VP9
  // and AV1. VP9 has no flag of its own and appears as soon as another codec is offered; with none
  // the list is empty, without even "Auto". The stream's codec is shown behind "Auto" while the
  // preference is auto, so the row with h265 chosen and an H264 stream expects a bare "Auto".
  struct {
    const char* alternatives;
    const char* preference;
    const char* format;  // the stream's codec, "" for none
    QStringList expected;
    bool complaint;
  } rows[] = {
      {R"({"vp8":true,"av1":false,"h264":true,"h265":false})", "vp9", "", {"Auto", "VP8", "VP9", "H264"}, false},
      {R"({"av1":true})", "auto", "H264", {"Auto (H264)", "VP9", "AV1"}, false},
      {R"({"h265":true})", "h265", "H264", {"Auto", "VP9", "H265"}, false},
      {R"({"vp8":false,"av1":false,"h264":false,"h265":false})", "auto", "", {}, false},
      {R"({})", "auto", "", {}, false},
      {R"([true])", "auto", "", {}, true},
      {"not json", "auto", "", {}, true},
      // Reading stops at the first flag that is not a boolean; the flags read so far are not enough.
      {R"({"vp8":true,"av1":"yes","h264":true})", "auto", "", {}, true},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.alternatives);
    FFI& b = session();
    if (*r.format) b.qualityMonitorModel().updateQualityStatus(QJsonObject{{"codec_format", r.format}});
    // A stale handler from an earlier build must go when the list is empty.
    b.shortcutModel().registerHandler(QStringLiteral("codec_vp9"), []() -> QCoro::Task<void> { co_return; });
    // Capturing starts after the session is up, so the complaint looked for below can only come
    // from building this row's entries.
    LogCapture log;
    const auto entries =
        codecEntries(b, QString::fromLatin1(r.alternatives), QString::fromLatin1(r.preference));
    EXPECT_EQ(texts(entries), r.expected);
    EXPECT_EQ(log.contains(QStringLiteral("Show Codec Preference err=")), r.complaint);
    // VP9 is part of each non-empty list, so its handler must exist exactly when there are
    // entries. The handler registered above makes the empty rows meaningful: without it they would
    // pass even if nothing were ever removed.
    EXPECT_EQ(b.shortcutModel().hasHandler(QStringLiteral("codec_vp9")), !r.expected.isEmpty());
    for (const TRadioMenu& e : entries) {
      // The entry whose value equals groupValue is the marked one. Each entry of a group carries
      // the same groupValue, here the stored preference.
      EXPECT_EQ(e.groupValue, QString::fromLatin1(r.preference));
      EXPECT_EQ(e.shortcutActionId, QStringLiteral("codec_") + e.value);
    }
  }
}

TEST_F(DisplayMenuTest, PickingACodecStoresThePreferenceThenAsksForIt) {
  FFI& b = session();
  const auto entries = codecEntries(b, QStringLiteral(R"({"av1":true})"), QStringLiteral("auto"));
  const TRadioMenu* av1 = find(entries, QStringLiteral("AV1"));
  ASSERT_NE(av1, nullptr);
  av1->onChanged(QStringLiteral("av1"));
  calls(QStringLiteral("session_change_prefer_codec"), 1);
  QStringList order;
  // Other calls may be logged as well, so only the two whose order matters are kept. The
  // preference has to be stored before the core is asked to change the codec, or the core could
  // still find the old one.
  for (const QJsonObject& l : newCalls()) {
    const QString call = l.value(QStringLiteral("call")).toString();
    if (call == QLatin1String("session_peer_option") || call == QLatin1String("session_change_prefer_codec")) order << call;
  }
  EXPECT_EQ(order, (QStringList{"session_peer_option", "session_change_prefer_codec"}));
  // The outer optional says whether the call returned, the inner one whether the option has a
  // value. value_or flattens the two, so a missing reply and an unset option both fail the
  // comparison.
  EXPECT_EQ(await(core().sessionGetOption(b.sessionId, QStringLiteral("codec-preference"))).value.value_or(std::nullopt),
            QStringLiteral("av1"));
}

TEST_F(DisplayMenuTest, ShortcutHandlersRunTheEntryWithTheValueItHadWhenBuilt) {
  FFI& b = session();
  QList<bool> toggled;
  QStringList picked;
  // Four cases: two live toggles with opposite values, one without a callback, which is how a
  // disabled entry looks, and one with a callback but no shortcut id.
  std::vector<TToggleMenu> toggles{{QStringLiteral("on"), true, [&](bool v) { toggled << v; }, QStringLiteral("t_on")},
                                   {QStringLiteral("off"), false, [&](bool v) { toggled << v; }, QStringLiteral("t_off")},
                                   {QStringLiteral("disabled"), true, {}, QStringLiteral("t_disabled")},
                                   {QStringLiteral("no id"), true, [&](bool v) { toggled << v; }, {}}};
  b.shortcutModel().registerHandler(QStringLiteral("t_disabled"), []() -> QCoro::Task<void> { co_return; });
  b.shortcutModel().registerHandler(QStringLiteral("t_gone"), []() -> QCoro::Task<void> { co_return; });
  // The last argument lists ids whose handlers may be left from an earlier build. "t_on" is listed
  // and has an entry, so it keeps a handler; "t_gone" is listed without an entry and loses it.
  // "t_disabled" has an entry but no callback, and its old handler must go too.
  const auto back = registerToggleMenuShortcuts(b, toggles, {QStringLiteral("t_on"), QStringLiteral("t_gone")});
  EXPECT_EQ(back.size(), toggles.size());
  EXPECT_FALSE(b.shortcutModel().hasHandler(QStringLiteral("t_disabled")));
  EXPECT_FALSE(b.shortcutModel().hasHandler(QStringLiteral("t_gone")));
  b.shortcutModel().onTriggered(QStringLiteral("t_on"));
  b.shortcutModel().onTriggered(QStringLiteral("t_off"));
  // Handlers are coroutines, so their effect may come after onTriggered has returned. The wait's
  // result is not checked: if it times out, the comparison below fails and shows what did arrive.
  processUntil([&] { return toggled.size() >= 2; });
  // A shortcut passes the opposite of the value the toggle was built with: "on" was true and gets
  // false, "off" was false and gets true.
  EXPECT_EQ(toggled, (QList<bool>{false, true}));

  TRadioMenu r;
  r.text = QStringLiteral("A");
  r.value = QStringLiteral("a");
  r.groupValue = QStringLiteral("a");  // already selected: the shortcut still selects it
  r.onChanged = [&](const QString& v) { picked << v; };
  r.shortcutActionId = QStringLiteral("r_a");
  registerRadioMenuShortcuts(b, {r}, {});
  b.shortcutModel().onTriggered(QStringLiteral("r_a"));
  processUntil([&] { return !picked.isEmpty(); });
  EXPECT_EQ(picked, QStringList{"a"});
}

// ---- view and scroll styles

TEST_F(DisplayMenuTest, ScrollSectionFollowsViewStyleOverflowAndScrollStyle) {
  // The adaptive and stretch styles have no scroll section, whatever the overflow. With original
  // or custom the section is there, and its entries are enabled only while the picture overflows.
  // The thickness slider depends on the edge style alone, so the last row has it although its
  // entries are disabled.
  struct {
    const char* view;
    const char* scroll;
    bool overflow;
    bool scrollShown;
    bool enabled;
    bool edgeControl;
    bool customSlot;
  } rows[] = {
      {"adaptive", "scrollbar", true, false, false, false, false},
      {"stretch", "scrolledge", true, false, false, false, false},
      {"original", "scrollauto", false, true, false, false, false},
      {"original", "scrollbar", true, true, true, false, false},
      {"original", "scrolledge", true, true, true, true, false},
      {"custom", "scrolledge", false, true, false, true, true},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(std::string(r.view) + " " + r.scroll);
    FFI& b = session();
    ASSERT_TRUE(await(core().sessionSetViewStyle(b.sessionId, QString::fromLatin1(r.view))).done);
    ASSERT_TRUE(await(core().sessionSetScrollStyle(b.sessionId, QString::fromLatin1(r.scroll))).done);
    ASSERT_TRUE(await(core().sessionSetEdgeScrollEdgeThickness(b.sessionId, 60)).done);
    b.canvasModel().imageOverflow.set(r.overflow);
    const MenuEntries entries = menu(b);
    const QStringList l = displayLabels(entries);
    const TRadioMenu* edge = findRadio(entries, QStringLiteral("Scroll at the edges"));
    ASSERT_EQ(edge != nullptr, r.scrollShown) << l.join(u'|').toStdString();
    // The thickness slider and the custom scale row both appear as "[widget]", so their number is
    // checked as a sum. The last row expects 1 + 1 = 2.
    EXPECT_EQ(l.count(QStringLiteral("[widget]")), int(r.edgeControl) + int(r.customSlot)) << l.join(u'|').toStdString();
    if (r.scrollShown) {
      // A disabled entry is one with an empty callback; there is no separate flag. Code that calls
      // onChanged directly must know that the entry is enabled.
      EXPECT_EQ(static_cast<bool>(edge->onChanged), r.enabled);
      EXPECT_EQ(edge->groupValue, QString::fromLatin1(r.scroll));  // still marked while disabled
      EXPECT_FALSE(edge->closeOnActivate);
      const TRadioMenu* autoScroll = findRadio(entries, QStringLiteral("Scroll automatically"));
      // Leaving the edge style takes the thickness slider out of the menu, so while that style is
      // active this entry keeps the menu open. From the other scroll styles the rows stay the same
      // and the menu closes. The edge entry itself stays open in each row.
      EXPECT_EQ(autoScroll->closeOnActivate, std::string(r.scroll) != "scrolledge");
    }
    // The divider after the view styles goes when the custom row takes its place.
    const int afterStyles = l.indexOf(QStringLiteral("Scale stretch")) + 1;
    EXPECT_EQ(l.value(afterStyles), r.customSlot ? QStringLiteral("[widget]") : QStringLiteral("--"));
  }
}

TEST_F(DisplayMenuTest, CustomStaysOpenAndRebuildsWhileAnotherStyleIsSelected) {
  FFI& b = session();
  ASSERT_TRUE(await(core().sessionSetViewStyle(b.sessionId, QStringLiteral("adaptive"))).done);
  int rebuilds = 0;
  const MenuEntries entries = menu(b, [&] { ++rebuilds; });
  // Building the menu has already made calls to the core. Moving the mark past them leaves just
  // what the pick below sends.
  logStart_ = ui::testing::callLog().size();
  const TRadioMenu* custom = findRadio(entries, QStringLiteral("Scale custom"));
  const TRadioMenu* original = findRadio(entries, QStringLiteral("Scale original"));
  ASSERT_TRUE(custom && original);
  EXPECT_FALSE(custom->closeOnActivate);
  EXPECT_TRUE(original->closeOnActivate);
  custom->onChanged(QStringLiteral("custom"));
  // The rebuild happens inside the callback, so no event loop is needed before this check. Scroll
  // styles differ: they rebuild after the core has stored the value, and their test has to wait.
  EXPECT_EQ(rebuilds, 1);
  const auto sent = calls(QStringLiteral("session_set_view_style"), 1);
  ASSERT_EQ(sent.size(), 1);
  EXPECT_EQ(sent[0].value(QStringLiteral("value")).toString(), QStringLiteral("custom"));
  // Selected already: picking it again closes the menu like the others.
  const MenuEntries again = menu(b);
  EXPECT_TRUE(findRadio(again, QStringLiteral("Scale custom"))->closeOnActivate);
  EXPECT_TRUE(b.shortcutModel().hasHandler(QStringLiteral("view_mode_custom")));
  // "Scale stretch" is listed in the menu but gets no shortcut handler, unlike the custom style.
  EXPECT_FALSE(b.shortcutModel().hasHandler(QStringLiteral("view_mode_stretch")));
}

TEST_F(DisplayMenuTest, CustomScaleRowSlidesInWhenItAppears) {
  FFI& b = session();
  ASSERT_TRUE(await(core().sessionSetViewStyle(b.sessionId, QStringLiteral("custom"))).done);
  for (const bool animate : {false, true}) {
    SCOPED_TRACE(animate);
    DisplayMenuContext ctx;
    ctx.peerId = kPeer;
    ctx.ffi = &b;
    ctx.timers = &timers_;
    ctx.animateCustomScale = animate;
    const MenuEntries entries = displayMenuEntries(ctx, answers(b));
    const TWidget* slot = nullptr;
    // Takes the first widget in the list, which is the scale row because it comes directly after
    // the view styles. A thickness slider would come later.
    for (const MenuEntry& e : entries)
      if (!slot) slot = std::get_if<TWidget>(&e.item);
    ASSERT_NE(slot, nullptr);
    // make() hands over a new widget without a parent, so the caller owns it; the unique_ptr
    // deletes it, with its controls, at the end of each pass.
    std::unique_ptr<QWidget> w(slot->make());
    w->show();
    auto* controls = w->findChild<CustomScaleControls*>();
    ASSERT_NE(controls, nullptr);
    // Checked before the event loop runs again: an animated row still starts to the left of its
    // slot, a plain one is already at 0. Both end at the same place.
    EXPECT_EQ(controls->pos().x() < 0, animate);
    // This waits in real time, since the slide does not run on the fake timers.
    QTest::qWait(260);  // the slide takes 220 ms
    EXPECT_EQ(controls->pos(), QPoint(0, 0));
  }
}

TEST_F(DisplayMenuTest, OpenMenuFollowsTheOverflowAndRefreshesOnOpening) {
  FFI& b = session();
  QWidget page;
  page.resize(600, 400);
  // The page is the parent and deletes the button, so there is no delete here. The page is
  // declared after the session and goes first, while the session it refers to still exists.
  auto* button = new desktop::DisplaySettingsMenu(b, kPeer, {}, &page);
  page.show();
  b.canvasModel().imageOverflow.set(false);
  QSignalSpy refreshed(button, &desktop::DisplaySettingsMenu::refreshed);
  button->openMenu();
  ASSERT_TRUE(processUntil([&] { return refreshed.count() == 1; }));
  // Searches the menu again on each call. A refresh may replace the actions, so a QAction pointer
  // kept from before could point to a deleted one.
  const auto scrollAuto = [&]() -> QAction* {
    for (QAction* a : button->menu()->actions())
      if (a->text() == QLatin1String("Scroll automatically")) return a;
    return nullptr;
  };
  ASSERT_NE(scrollAuto(), nullptr);
  EXPECT_FALSE(scrollAuto()->isEnabled());
  b.canvasModel().imageOverflow.set(true);
  // The menu is still open here: the change of overflow alone must enable the entry. The lambda
  // may find no action for a moment during a rebuild, so the pointer is checked first.
  ASSERT_TRUE(processUntil([&] { return scrollAuto() && scrollAuto()->isEnabled(); }));
  // A view style changed elsewhere shows at the next opening.
  button->menu()->close();
  ASSERT_TRUE(await(core().sessionSetViewStyle(b.sessionId, QStringLiteral("adaptive"))).done);
  button->openMenu();
  // The signal is expected once per opening. The overflow change in between must not add to the
  // count, or this wait would end before the new answers were in.
  ASSERT_TRUE(processUntil([&] { return refreshed.count() == 2; }));
  EXPECT_EQ(scrollAuto(), nullptr);
  button->menu()->close();
}

TEST_F(DisplayMenuTest, PickingAScrollStyleStoresItThenRebuilds) {
  FFI& b = session();
  ASSERT_TRUE(await(core().sessionSetScrollStyle(b.sessionId, QStringLiteral("scrolledge"))).done);
  // Without overflow the scroll entries have no callback, and calling the empty std::function
  // below would throw.
  b.canvasModel().imageOverflow.set(true);
  int rebuilds = 0;
  const MenuEntries entries = menu(b, [&] { ++rebuilds; });
  findRadio(entries, QStringLiteral("Scroll bars"))->onChanged(QStringLiteral("scrollbar"));
  // The rebuild follows the reply of the core, so that the new menu reads the stored style and not
  // the old one. The option is therefore already set when the wait ends.
  EXPECT_TRUE(processUntil([&] { return rebuilds == 1; }));
  EXPECT_EQ(await(core().sessionGetScrollStyle(b.sessionId)).value.value_or(std::nullopt), QStringLiteral("scrollbar"));
}

TEST_F(DisplayMenuTest, EdgeThicknessRoundsHalvesAwayFromZero) {
  const struct {
    double in;
    // 20.5 gives 21, where rounding halves to the even number would give 20. For negative values,
    // away from zero means down: -0.5 gives -1 and not 0.
    int out;
  } rows[] = {{20, 20}, {20.49, 20}, {20.5, 21}, {149.5, 150}, {-0.5, -1}, {87.51, 88}};
  for (const auto& r : rows) EXPECT_EQ(roundEdgeThickness(r.in), r.out) << r.in;
}

TEST_F(DisplayMenuTest, MissingEdgeThicknessKeepsTheSectionWithoutTheSlider) {
  FFI& b = session();
  ASSERT_TRUE(await(core().sessionSetScrollStyle(b.sessionId, QStringLiteral("scrolledge"))).done);
  // The core answers, but with null. Without a thickness the slider has no value to start from, so
  // it is left out while the three scroll entries stay.
  ASSERT_TRUE(script(R"({"session_get_edge_scroll_edge_thickness": {"answer": null}})"));
  const QStringList l = displayLabels(menu(b));
  EXPECT_TRUE(l.contains(QStringLiteral("Scroll at the edges")));
  EXPECT_EQ(l.count(QStringLiteral("[widget]")), 0);
}

// A core that has never been told a style answers nothing: its defaults, auto scrolling and the
// balanced quality, are the marked rows.
TEST_F(DisplayMenuTest, EmptyAnswersMarkTheDefaultScrollStyleAndImageQuality) {
  for (const char* answer : {"null", "\"\""}) {
    SCOPED_TRACE(answer);
    FFI& b = session();
    // The original style is set because the adaptive and stretch styles have no scroll section to
    // look at.
    ASSERT_TRUE(await(core().sessionSetViewStyle(b.sessionId, QStringLiteral("original"))).done);
    // Both queries get the same answer, so for null the script reads {"session_get_scroll_style":
    // {"answer": null}, "session_get_image_quality": {"answer": null}}. This local string hides
    // the fixture's answers() inside the loop; menu() still uses the method.
    const std::string answers = std::string(R"({"session_get_scroll_style": {"answer": )") + answer +
                                R"(}, "session_get_image_quality": {"answer": )" + answer + "}}";
    ASSERT_TRUE(script(answers.c_str()));
    const MenuEntries entries = menu(b);
    const TRadioMenu* scrollAuto = findRadio(entries, QStringLiteral("Scroll automatically"));
    ASSERT_NE(scrollAuto, nullptr) << displayLabels(entries).join(u'|').toStdString();
    EXPECT_EQ(scrollAuto->groupValue, QStringLiteral("scrollauto"));
    EXPECT_EQ(scrollAuto->groupValue, scrollAuto->value) << "marked";
    const TSubmenu* quality = nullptr;
    for (const MenuEntry& e : entries)
      if (const auto* sub = std::get_if<TSubmenu>(&e.item); sub && sub->text == QLatin1String("Image Quality")) quality = sub;
    ASSERT_NE(quality, nullptr);
    // The quality entries sit in a submenu, which findRadio does not enter by itself, so its
    // children are passed.
    const TRadioMenu* balanced = findRadio(quality->children, QStringLiteral("Balanced"));
    ASSERT_NE(balanced, nullptr);
    EXPECT_EQ(balanced->groupValue, QStringLiteral("balanced"));
    // Scripted answers stay in force until they are replaced. The empty script removes them before
    // the next pass starts its session and stores its view style.
    ASSERT_TRUE(script("{}"));
  }
}

TEST_F(DisplayMenuTest, FailedQueryLeavesItsSectionOut) {
  FFI& b = session();
  // An error is not the same as an empty answer: an empty one marks the default quality, an error
  // removes the whole section. The other sections must not suffer, and the log names the query
  // that failed.
  ASSERT_TRUE(script(R"({"session_get_image_quality": {"error": {"message": "gone"}}})"));
  LogCapture log;
  const QStringList l = displayLabels(menu(b));
  EXPECT_FALSE(l.contains(QStringLiteral("Image Quality>")));
  EXPECT_TRUE(l.contains(QStringLiteral("Scale original")));
  EXPECT_TRUE(log.contains(QStringLiteral("image quality")));
}

TEST_F(DisplayMenuTest, ImageQualityCustomAlsoOpensItsDialog) {
  FFI& b = session();
  int dialogs = 0;
  const auto entries = imageQualityEntries(b, kPeer, QStringLiteral("balanced"), [&] { ++dialogs; });
  EXPECT_EQ(texts(entries),
            (QStringList{"Good image quality", "Balanced", "Optimize reaction time", "Custom"}));
  find(entries, QStringLiteral("Custom"))->onChanged(QStringLiteral("custom"));
  // Picking "Custom" does two things: it sends the quality like the other entries and calls the
  // dialog callback once. "Balanced" below sends too but leaves the count at 1.
  EXPECT_EQ(dialogs, 1);
  find(entries, QStringLiteral("Balanced"))->onChanged(QStringLiteral("balanced"));
  EXPECT_EQ(dialogs, 1);
  const auto sent = calls(QStringLiteral("session_set_image_quality"), 2);
  ASSERT_EQ(sent.size(), 2);
  EXPECT_EQ(sent[0].value(QStringLiteral("value")).toString(), QStringLiteral("custom"));
  EXPECT_TRUE(b.shortcutModel().hasHandler(QStringLiteral("image_quality_low")));
}

TEST_F(DisplayMenuTest, CameraSessionHasNoRemoteOnlySections) {
  for (const bool camera : {false, true}) {
    SCOPED_TRACE(camera);
    FFI& b = session("Windows", "1.4.8");
    b.connType = camera ? model::ConnType::viewCamera : model::ConnType::defaultConn;
    b.ffiModel().pi().features.privacyMode = true;
    // These values, with the Windows platform, make the virtual display section possible, and the
    // privacy feature is switched on above. Each section is thus missing in the camera pass
    // because of the connection type and not for lack of support.
    b.ffiModel().pi().platformAdditions = QJsonObject{{"is_installed", true}, {"idd_impl", "kestrine_idd"}};
    b.ffiModel().pi().currentDisplay = 0;
    DisplayMenuContext ctx;
    ctx.peerId = kPeer;
    ctx.ffi = &b;
    // The resolutions come from a callback in the context. It is set in both passes, so the camera
    // session must leave its result out even though there is one.
    ctx.resolutions = [] { return MenuEntries{TSubmenu{QStringLiteral("Resolution"), {}}}; };
    const QStringList l = displayLabels(displayMenuEntries(ctx, answers(b)));
    EXPECT_EQ(l.contains(QStringLiteral("Resolution>")), !camera);
    EXPECT_EQ(l.contains(QStringLiteral("Virtual display>")), !camera);
    EXPECT_EQ(l.contains(QStringLiteral("Show remote cursor")), !camera);
    EXPECT_EQ(l.contains(QStringLiteral("Privacy mode")), !camera);
    EXPECT_EQ(l.contains(QStringLiteral("Mute")), !camera);
    EXPECT_TRUE(l.contains(QStringLiteral("Show quality monitor")));
  }
}

// ---- privacy mode

TEST_F(DisplayMenuTest, PrivacyDisplayCheckTable) {
  // Turning off is allowed on a display where turning on is refused, as the first two rows show.
  // On Windows at 1.4.8 the magnifier works on display 2 and with several windows, while the
  // virtual display implementation is refused there. At 1.4.7 several windows are refused even on
  // display 0. The Mac row passes with an old version and an unknown key.
  struct {
    const char* platform;
    const char* version;
    const char* impl;
    int display;
    bool multiUi;
    bool on;
    bool allowed;
  } rows[] = {
      {"Linux", "1.4.8", "privacy_mode_impl_mag", 1, false, true, false},
      {"Linux", "1.4.8", "privacy_mode_impl_mag", 1, false, false, true},
      {"Linux", "1.4.8", "privacy_mode_impl_mag", 0, false, true, true},
      {"Linux", "1.4.8", "privacy_mode_impl_mag", 0, true, true, false},
      {"Mac OS", "1.0.0", "x", 3, true, true, true},
      {"Windows", "1.4.8", "privacy_mode_impl_mag", 2, true, true, true},
      {"Windows", "1.4.8", "privacy_mode_impl_exclude_from_capture", 2, false, true, true},
      {"Windows", "1.4.8", "privacy_mode_impl_virtual_display", 2, false, true, false},
      {"Windows", "1.4.7", "privacy_mode_impl_mag", 0, true, true, false},
      {"Windows", "1.4.7", "privacy_mode_impl_mag", 0, false, true, true},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(std::string(r.platform) + " " + r.version + " " + r.impl + " display " + std::to_string(r.display) +
                 (r.multiUi ? " multi" : "") + (r.on ? " on" : " off"));
    // Rows without several windows set an empty script and do not just skip the call, because the
    // answer of the row before would otherwise still hold.
    ASSERT_TRUE(script(r.multiUi ? R"({"session_is_multi_ui_session": {"answer": true}})" : "{}"));
    FFI& b = session(r.platform, r.version);
    b.ffiModel().pi().currentDisplay = r.display;
    EXPECT_EQ(checkDisplayAllowedForPrivacyMode(b, QString::fromLatin1(r.impl), r.on), r.allowed);
    // The check tells the user about a refusal by a dialog of the session, so there must be one
    // exactly when the result is false. It is dismissed before the next row, which would otherwise
    // find it.
    EXPECT_EQ(!b.dialogManager().tags().isEmpty(), !r.allowed);
    b.dialogManager().dismissAll();
  }
}

TEST_F(DisplayMenuTest, PrivacyEntriesByImplementationListRightAndViewOnly) {
  const QJsonArray two{QJsonArray{"privacy_mode_impl_mag", "privacy_mode_impl_mag_tip"},
                       QJsonArray{"privacy_mode_impl_virtual_display", "privacy_mode_impl_virtual_display_tip"}};
  // No list and an empty list differ: without a list there is one general entry, with an empty one
  // there is none, even when an implementation is active. A single pair also shows as "Privacy
  // mode" and its own label is not used. Without the right, the active implementation alone stays,
  // so that it can still be turned off. Bad pairs are dropped before counting, so three items with
  // one good pair count as one.
  struct {
    const char* name;
    QJsonValue list;
    const char* active;
    bool denied;
    bool viewOnly;
    QStringList labels;
    QList<bool> enabled;
  } rows[] = {
      {"no list", QJsonValue::Undefined, "", false, false, {"Privacy mode"}, {true}},
      {"empty list", QJsonArray{}, "privacy_mode_impl_mag", false, false, {}, {}},
      {"one pair", QJsonArray{QJsonArray{"privacy_mode_impl_virtual_display", "v"}}, "", false, false, {"Privacy mode"}, {true}},
      {"two pairs", two, "", false, false, {"Mode 1 (screen magnifier)", "Mode 2 (virtual display)"}, {true, true}},
      {"denied, off", two, "", true, false, {}, {}},
      {"denied, one active", two, "privacy_mode_impl_virtual_display", true, false, {"Mode 2 (virtual display)"}, {true}},
      {"view only", two, "", false, true, {"Mode 1 (screen magnifier)", "Mode 2 (virtual display)"}, {false, false}},
      {"malformed pairs skipped", QJsonArray{QJsonArray{"only_key"}, 7, QJsonArray{"k", "l"}}, "", false, false, {"Privacy mode"}, {true}},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    FFI& b = session();
    if (!r.list.isUndefined()) b.ffiModel().pi().platformAdditions[QStringLiteral("supported_privacy_mode_impl")] = r.list;
    if (r.denied) b.ffiModel().permissions()[QStringLiteral("privacy_mode")] = false;
    b.ffiModel().viewOnly = r.viewOnly;
    const auto entries = toolbarPrivacyMode(QString::fromLatin1(r.active), b);
    EXPECT_EQ(texts(entries), r.labels);
    QList<bool> enabled;
    for (const auto& e : entries) enabled << static_cast<bool>(e.onChanged);
    EXPECT_EQ(enabled, r.enabled);
    // Entries carry no shortcut id here, for any number of implementations.
    for (const auto& e : entries) EXPECT_TRUE(e.shortcutActionId.isEmpty());
  }
}

TEST_F(DisplayMenuTest, PrivacyEntriesSendTheirToggle) {
  FFI& b = session();
  b.ffiModel().pi().currentDisplay = 0;
  // The time of the last toggle is kept for each session. It is read before the click because the
  // test needs to see it grow.
  const qint64 before = togglePrivacyModeTime(b);
  // No list: the option toggle.
  toolbarPrivacyMode(QString(), b).front().onChanged(true);
  EXPECT_EQ(calls(QStringLiteral("session_toggle_option"), 1).value(0).value(QStringLiteral("value")).toString(),
            QStringLiteral("privacy-mode"));
  EXPECT_GT(togglePrivacyModeTime(b), before);
  // One pair: on is the opposite of the state, whatever the entry receives.
  b.ffiModel().pi().platformAdditions[QStringLiteral("supported_privacy_mode_impl")] =
      QJsonArray{QJsonArray{"privacy_mode_impl_virtual_display", "v"}};
  // The implementation passed as active is the one in the list, so this click means off. The true
  // given to the callback is ignored and "on" is sent as false.
  toolbarPrivacyMode(QStringLiteral("privacy_mode_impl_virtual_display"), b).front().onChanged(true);
  auto sent = calls(QStringLiteral("session_toggle_privacy_mode"), 1);
  ASSERT_EQ(sent.size(), 1);
  EXPECT_EQ(sent[0].value(QStringLiteral("implKey")).toString(), QStringLiteral("privacy_mode_impl_virtual_display"));
  EXPECT_FALSE(sent[0].value(QStringLiteral("on")).toBool());
  // Refused by the display check: nothing is sent.
  b.ffiModel().pi().currentDisplay = 1;
  // The session is on Linux, where turning privacy mode on is refused on a display other than 0.
  // The count below stays at the one call from before, and a dialog shows up in its place.
  toolbarPrivacyMode(QString(), b).front().onChanged(true);
  EXPECT_EQ(calls(QStringLiteral("session_toggle_privacy_mode")).size(), 1);
  EXPECT_TRUE(!b.dialogManager().tags().isEmpty());
}

TEST_F(DisplayMenuTest, PrivacyPlacementInTheMenu) {
  const QJsonArray two{QJsonArray{"a", "A"}, QJsonArray{"b", "B"}};
  // One entry stands in the menu itself without a divider; two go into a submenu with a divider
  // before it. A peer without the feature, or a user without the keyboard right, gets nothing
  // while the mode is off. When it is active the entries stay despite the missing feature, or it
  // could not be turned off from this menu.
  struct {
    const char* name;
    bool feature;
    bool keyboard;
    const char* active;
    QJsonValue list;
    QStringList expected;
  } rows[] = {
      {"one entry inline", true, true, "", QJsonValue::Undefined, {"Privacy mode"}},
      {"two in a submenu", true, true, "", two, {"--", "Privacy mode>", "  A", "  B"}},
      {"no feature, off", false, true, "", two, {}},
      {"no feature, on", false, true, "a", two, {"--", "Privacy mode>", "  A", "  B"}},
      {"no keyboard, off", true, false, "", QJsonValue::Undefined, {}},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    FFI& b = session();
    b.ffiModel().pi().features.privacyMode = r.feature;
    b.ffiModel().permissions()[QStringLiteral("keyboard")] = r.keyboard;
    if (!r.list.isUndefined()) b.ffiModel().pi().platformAdditions[QStringLiteral("supported_privacy_mode_impl")] = r.list;
    // Here the active key is read from the peer's shared state, while toolbarPrivacyMode takes it
    // as an argument. It has to be set before the entries are built.
    setPrivacy(QString::fromLatin1(r.active));
    EXPECT_EQ(displayLabels(privacyModeMenuEntries(b, kPeer)), r.expected);
  }
  setPrivacy(QString());
}

// ---- display toggles, cursor, virtual displays

TEST_F(DisplayMenuTest, DisplayTogglesByRightsPlatformAndVersion) {
  // "True color" needs a VP9 or AV1 stream and a peer that is new enough: 1.2.3 with VP9 does not
  // get it. A camera session keeps the entries about the picture and drops those about sound,
  // clipboard and locking. View only keeps its entries but disables two of them.
  struct {
    const char* name;
    bool camera;
    bool viewOnly;
    const char* version;
    QJsonObject rights;
    const char* codec;
    QStringList expected;
    QStringList disabled;
  } rows[] = {
      {"remote", false, false, "1.4.8", {}, "VP9",
       {"Show quality monitor", "Mute", "Disable clipboard", "Lock after session end", "True color (4:4:4)"}, {}},
      {"camera", true, false, "1.4.8", {}, "AV1", {"Show quality monitor", "True color (4:4:4)"}, {}},
      {"audio denied", false, false, "1.4.8", {{"audio", false}}, "H264",
       {"Show quality monitor", "Disable clipboard", "Lock after session end"}, {}},
      {"old peer", false, false, "1.2.3", {}, "VP9", {"Show quality monitor", "Mute", "Disable clipboard", "Lock after session end"}, {}},
      {"view only", false, true, "1.4.8", {}, "H264",
       {"Show quality monitor", "Mute", "Disable clipboard", "Lock after session end"},
       {"Disable clipboard", "Lock after session end"}},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    FFI& b = session("Windows", r.version);
    b.connType = r.camera ? model::ConnType::viewCamera : model::ConnType::defaultConn;
    b.ffiModel().viewOnly = r.viewOnly;
    for (auto it = r.rights.begin(); it != r.rights.end(); ++it) b.ffiModel().permissions()[it.key()] = it.value().toBool();
    b.qualityMonitorModel().updateQualityStatus(QJsonObject{{"codec_format", r.codec}});
    // Left over from a supposed earlier build. When the audio right is missing or the session is a
    // camera, building the toggles must remove it, as the last check of the loop demands.
    b.shortcutModel().registerHandler(QStringLiteral("toggle_mute"), []() -> QCoro::Task<void> { co_return; });
    const auto entries = toolbarDisplayToggle(kPeer, b);
    EXPECT_EQ(texts(entries), r.expected);
    for (const auto& e : entries) {
      const bool off = r.disabled.contains(e.text);
      EXPECT_EQ(static_cast<bool>(e.onChanged), !off) << e.text.toStdString();
      if (!e.shortcutActionId.isEmpty()) {
        EXPECT_EQ(b.shortcutModel().hasHandler(e.shortcutActionId), !off) << e.text.toStdString();
      }
    }
    // In view only the clipboard is shown as disabled whatever the stored option says, and the
    // entry cannot be changed.
    if (r.viewOnly) { EXPECT_TRUE(find(entries, QStringLiteral("Disable clipboard"))->value); }
    EXPECT_EQ(b.shortcutModel().hasHandler(QStringLiteral("toggle_mute")), r.expected.contains(QStringLiteral("Mute")));
  }
}

TEST_F(DisplayMenuTest, FileCopyNeedsPeerSupportLocalSupportAndVersion) {
  for (const bool hasKey : {false, true}) {
    SCOPED_TRACE(hasKey);
    // The local side and the version are fixed so that both allow the entry. The peer's flag is
    // the one thing that differs between the passes, so it alone decides the result.
    ASSERT_TRUE(script(R"({"main_has_file_clipboard": {"answer": true}})"));
    FFI& b = session("Windows", "1.4.8");
    if (hasKey) b.ffiModel().pi().platformAdditions[QStringLiteral("has_file_clipboard")] = true;
    EXPECT_EQ(texts(toolbarDisplayToggle(kPeer, b)).contains(QStringLiteral("Enable file copy and paste")), hasKey);
  }
}

TEST_F(DisplayMenuTest, CursorSectionSideEffects) {
  // Building the section also changes state. With follow on, the remote cursor is switched on and
  // locked. With follow off, a lock left from before is released. On all displays, index -1, the
  // follow entries are missing and the lock is released too, even though the follow option is
  // still on.
  struct {
    const char* name;
    int currentDisplay;
    bool follow;
    bool show;
    bool lockedBefore;
    QStringList expected;
    bool showAfter;
    bool lockedAfter;
  } rows[] = {
      {"follow on, cursor hidden", 0, true, false, false,
       {"Show remote cursor", "Follow remote cursor", "Follow remote window focus", "Zoom cursor"}, true, true},
      {"follow off", 0, false, false, true,
       {"Show remote cursor", "Follow remote cursor", "Follow remote window focus", "Zoom cursor"}, false, false},
      {"all displays", -1, true, false, true, {"Show remote cursor", "Zoom cursor"}, false, false},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    FFI& b = session("Windows", "1.4.8");
    ASSERT_TRUE(await(core().sessionSetViewStyle(b.sessionId, QStringLiteral("adaptive"))).done);
    ASSERT_TRUE(await(b.canvasModel().updateViewStyle()).done);
    b.ffiModel().pi().setDisplays({model::Display{}, model::Display{}});
    b.ffiModel().pi().currentDisplay = r.currentDisplay;
    // This flips the option and does not set it, so the row's value is reached only if the option
    // was off before.
    if (r.follow) { ASSERT_TRUE(await(core().sessionToggleOption(b.sessionId, "follow-remote-cursor")).done); }
    if (r.show) { ASSERT_TRUE(await(core().sessionToggleOption(b.sessionId, "show-remote-cursor")).done); }
    ShowRemoteCursorState::find(states(), kPeer)->set(r.show);
    ShowRemoteCursorLockState::find(states(), kPeer)->set(r.lockedBefore);
    const auto entries = toolbarCursor(kPeer, b);
    EXPECT_EQ(texts(entries), r.expected);
    // The cursor is switched on through the core, so the state changes some time after the entries
    // are returned. In rows where nothing changes the condition holds at once; the events drained
    // next would then reveal a late, unwanted change.
    processUntil([&] { return ShowRemoteCursorState::find(states(), kPeer)->value() == r.showAfter; });
    drainEvents();
    EXPECT_EQ(ShowRemoteCursorState::find(states(), kPeer)->value(), r.showAfter);
    EXPECT_EQ(ShowRemoteCursorLockState::find(states(), kPeer)->value(), r.lockedAfter);
    EXPECT_EQ(core().sessionGetToggleOptionSync(b.sessionId, "show-remote-cursor"), r.showAfter || r.show);
    // The entry took its value and lock before the side effects.
    EXPECT_EQ(find(entries, QStringLiteral("Show remote cursor"))->value, r.show);
  }
}

TEST_F(DisplayMenuTest, ViewOnlyLocksShowRemoteCursorAndDropsItsShortcut) {
  FFI& b = session();
  b.shortcutModel().registerHandler(QStringLiteral("toggle_show_remote_cursor"), []() -> QCoro::Task<void> { co_return; });
  b.ffiModel().viewOnly = true;
  const auto entries = toolbarCursor(kPeer, b);
  ASSERT_NE(find(entries, QStringLiteral("Show remote cursor")), nullptr);
  EXPECT_FALSE(find(entries, QStringLiteral("Show remote cursor"))->onChanged);
  EXPECT_FALSE(b.shortcutModel().hasHandler(QStringLiteral("toggle_show_remote_cursor")));
  // Frames that carry the cursor, or a Wayland peer: no cursor entries of the cursor basis.
  b.ffiModel().pi().platformAdditions[QStringLiteral("is_wayland")] = true;
  EXPECT_EQ(find(toolbarCursor(kPeer, b), QStringLiteral("Show remote cursor")), nullptr);
}

TEST_F(DisplayMenuTest, VirtualDisplayEntries) {
  // The kestrine driver has four fixed displays, the amyuni one a counter row.
  // "kestrine_virtual_displays" lists the numbers that are plugged in, counted from 1 like the
  // labels. Privacy mode disables the entries without hiding them. "Plug out all" is also disabled
  // when the amyuni count is 0. The last three rows each break one condition and get no entries at
  // all.
  struct {
    const char* name;
    QJsonObject adds;
    const char* platform;
    bool privacy;
    QStringList expected;
    QStringList disabled;
  } rows[] = {
      {"kestrine", {{"is_installed", true}, {"idd_impl", "kestrine_idd"}, {"kestrine_virtual_displays", QJsonArray{2}}},
       "Windows", false,
       {"Virtual display 1", "Virtual display 2", "Virtual display 3", "Virtual display 4", "--", "Plug out all"}, {}},
      {"kestrine in privacy mode", {{"is_installed", true}, {"idd_impl", "kestrine_idd"}}, "Windows", true,
       {"Virtual display 1", "Virtual display 2", "Virtual display 3", "Virtual display 4", "--", "Plug out all"},
       {"Virtual display 1", "Virtual display 2", "Virtual display 3", "Virtual display 4", "Plug out all"}},
      {"amyuni none", {{"is_installed", true}, {"idd_impl", "amyuni_idd"}}, "Windows", false,
       {"[widget]", "--", "Plug out all"}, {"Plug out all"}},
      {"not installed", {{"is_installed", false}, {"idd_impl", "kestrine_idd"}}, "Windows", false, {}, {}},
      {"other driver", {{"is_installed", true}, {"idd_impl", "other"}}, "Windows", false, {}, {}},
      {"not Windows", {{"is_installed", true}, {"idd_impl", "kestrine_idd"}}, "Linux", false, {}, {}},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    FFI& b = session(r.platform);
    b.ffiModel().pi().platformAdditions = r.adds;
    setPrivacy(r.privacy ? QStringLiteral("privacy_mode_impl_mag") : QString());
    const MenuEntries entries = getVirtualDisplayMenuChildren(b, kPeer, {});
    EXPECT_EQ(displayLabels(entries), r.expected);
    for (const MenuEntry& e : entries) {
      if (const auto* t = std::get_if<TToggleMenu>(&e.item)) {
        EXPECT_EQ(!t->onChanged, r.disabled.contains(t->text)) << t->text.toStdString();
        const bool plugged = r.adds.value(QStringLiteral("kestrine_virtual_displays")).toArray().contains(2);
        // With the list [2] the second toggle must be on and the other three off. Rows without the
        // list give an empty array, and there each toggle must be off.
        EXPECT_EQ(t->value, plugged && t->text == QLatin1String("Virtual display 2"));
      }
      if (const auto* t = std::get_if<TTextMenu>(&e.item)) { EXPECT_EQ(!t->onPressed, r.disabled.contains(t->text)); }
    }
  }
  setPrivacy(QString());
}

TEST_F(DisplayMenuTest, AmyuniCounterButtonsAtTheBounds) {
  for (const int count : {0, 2, 4}) {
    SCOPED_TRACE(count);
    FFI& b = session("Windows");
    b.ffiModel().pi().platformAdditions =
        QJsonObject{{"is_installed", true}, {"idd_impl", "amyuni_idd"}, {"amyuni_virtual_displays", count}};
    const MenuEntries entries = getVirtualDisplayMenuChildren(b, kPeer, {});
    // The counter row is the first entry; std::get throws if it is not a widget, which fails the
    // test. The made widget belongs to the caller.
    std::unique_ptr<QWidget> row(std::get<TWidget>(entries.front().item).make());
    auto* minus = row->findChild<QToolButton*>(QStringLiteral("minus"));
    auto* plus = row->findChild<QToolButton*>(QStringLiteral("plus"));
    ASSERT_TRUE(minus && plus);
    // The range is 0 to 4: at 0 there is nothing to remove, at 4 nothing more can be added, and at
    // 2 both buttons work.
    EXPECT_EQ(minus->isEnabled(), count != 0);
    EXPECT_EQ(plus->isEnabled(), count != 4);
    if (plus->isEnabled()) {
      plus->click();
      const auto sent = calls(QStringLiteral("session_toggle_virtual_display"), 1);
      ASSERT_FALSE(sent.isEmpty());
      // For this driver the index does not name a display: it is 0 with no display and still 0
      // with two. "on" tells adding from removing.
      EXPECT_EQ(sent.back().value(QStringLiteral("index")).toInt(), 0);
      EXPECT_TRUE(sent.back().value(QStringLiteral("on")).toBool());
    }
  }
}

// ---- custom scale

TEST(CustomScaleMapping, PercentAndPositionTables) {
  // The slider has two straight parts that meet at 100 %: the first third covers 5 to 100, the
  // rest 100 to 1000. Position 0.5 is 1/6 past the mark, so 100 + (1/6) / (2/3) * 900 = 325. In
  // the first part 1/6 is half way, 5 + 47.5 = 52.5, rounded to 53. Positions outside 0 to 1 are
  // clamped.
  const struct {
    double pos;
    int percent;
  } toPercent[] = {{-0.2, 5}, {0, 5}, {1, 1000}, {1.5, 1000}, {0.5, 325}, {4.0 / 9.0, 250}, {1.0 / 3.0, 100},
                   {1.0 / 6.0, 53}};
  for (const auto& r : toPercent) EXPECT_EQ(mapPosToPercent(r.pos), r.percent) << r.pos;
  const struct {
    int percent;
    double pos;
  } toPos[] = {{100, 1.0 / 3.0}, {250, 4.0 / 9.0}, {5, 0}, {1000, 1}, {1, 0}, {5000, 1}, {325, 0.5}};
  for (const auto& r : toPos) EXPECT_NEAR(mapPercentToPos(r.percent), r.pos, 1e-12) << r.percent;
  // Each whole percent must survive the way to a position and back. Otherwise a stored scale could
  // change by one just by being shown on the slider.
  for (int p = 5; p <= 1000; ++p) ASSERT_EQ(mapPosToPercent(mapPercentToPos(p)), p);
  const struct {
    double in, out;
  } snap[] = {{1.0 / 3.0 + 0.0059, 1.0 / 3.0}, {1.0 / 3.0 - 0.0059, 1.0 / 3.0}, {1.0 / 3.0 + 0.0075, 1.0 / 3.0 + 0.0075},
              {-0.1, 0},
              {1.2, 1}};
  for (const auto& r : snap) EXPECT_DOUBLE_EQ(snapNormalizedPos(r.in), r.out) << r.in;
}

// Adds a view on the stored scale to the menu fixture; the controls are created directly here,
// without a menu around them.
class CustomScaleTest : public DisplayMenuTest {
 protected:
  // Lists the percents sent to the core, in order, and skips other options set by the same call.
  // To show that nothing was sent, drain the events first; otherwise a pending call could be
  // missed.
  QStringList storedPercents() {
    QStringList out;
    for (const QJsonObject& a : calls(QStringLiteral("session_set_ovrin_option")))
      if (a.value(QStringLiteral("k")).toString() == QLatin1String("custom_scale_percent")) out << a.value(QStringLiteral("v")).toString();
    return out;
  }
};

TEST_F(CustomScaleTest, QuickPressesShowEveryStepAndApplyOnlyTheLast) {
  FFI& b = session();
  QList<int> seen;
  // The callback gets each step at once, while the core gets the value only after the delay. The
  // start value is given, so the controls need not ask the session.
  CustomScaleControls c(b, [&](int p) { seen << p; }, 100, &timers_);
  for (int i = 0; i < 3; ++i) {
    c.increaseButton()->click();
    timers_.advance(100);
  }
  EXPECT_EQ(seen, (QList<int>{101, 102, 103}));
  EXPECT_EQ(c.scaleValue(), 103);
  EXPECT_EQ(c.slider()->valueText(), QStringLiteral("103%"));
  drainEvents();
  EXPECT_TRUE(storedPercents().isEmpty());
  // The loop's last advance already used 100 ms of the third press's delay. With 199 more it
  // stands at 299, one short of the 300 ms after which the value is applied.
  timers_.advance(299 - 100);
  drainEvents();
  EXPECT_TRUE(storedPercents().isEmpty());
  QSignalSpy applied(&c, &CustomScaleControls::applied);
  timers_.advance(1);
  ASSERT_TRUE(processUntil([&] { return applied.count() == 1; }));
  EXPECT_EQ(storedPercents(), QStringList{"103"});
  // Applying from another style switches to "custom".
  EXPECT_EQ(await(core().sessionGetViewStyle(b.sessionId)).value.value_or(std::nullopt), QStringLiteral("custom"));
}

TEST_F(CustomScaleTest, NudgesStopAtTheBounds) {
  FFI& b = session();
  // The result is clamped to 5 and 1000. Both the value at the bound and the one next to it are
  // tried, so a step onto the bound must still work.
  for (const auto& [start, delta, expected] : {std::tuple{1000, 1, 1000}, {5, -1, 5}, {6, -1, 5}, {999, 1, 1000}}) {
    CustomScaleControls c(b, {}, start, &timers_);
    c.nudgeScale(delta);
    EXPECT_EQ(c.scaleValue(), expected) << start;
    EXPECT_DOUBLE_EQ(c.slider()->position(), mapPercentToPos(expected));
  }
}

TEST_F(CustomScaleTest, StartsFromTheSessionPercentSoGoingBackTo100IsApplied) {
  FFI& b = session();
  ASSERT_TRUE(await(core().sessionSetOvrinOption(b.sessionId, QStringLiteral("custom_scale_percent"), QStringLiteral("150"))).done);
  logStart_ = ui::testing::callLog().size();
  CustomScaleControls c(b, {}, std::nullopt, &timers_);
  // Without a start value the controls show the session's percent once the core has answered.
  // Moving the slider before that would compare with the wrong start value.
  ASSERT_TRUE(processUntil([&] { return c.scaleValue() == 150; }));
  EXPECT_EQ(c.slider()->valueText(), QStringLiteral("150%"));
  // One click on the 100 % mark: what it shows is what the session gets.
  c.onSliderChanged(1.0 / 3.0 + 0.004);
  EXPECT_EQ(c.scaleValue(), 100);
  QSignalSpy applied(&c, &CustomScaleControls::applied);
  timers_.advance(300);
  ASSERT_TRUE(processUntil([&] { return applied.count() == 1; }));
  EXPECT_EQ(storedPercents(), QStringList{"100"});
  EXPECT_EQ(await(getSessionCustomScalePercent(core(), b.sessionId)).value, 100);
}

TEST_F(CustomScaleTest, TheStartValueItselfSchedulesNothing) {
  FFI& b = session();
  CustomScaleControls c(b, {}, 150, &timers_);
  c.nudgeScale(1);
  // 151 was never applied, but the second step still needs its own countdown, or the pending one
  // could apply 151 while the row shows 150.
  c.nudgeScale(-1);  // back to 150 before the delay ended: the countdown restarts for 150
  c.onSliderChanged(mapPercentToPos(150));  // unchanged: nothing
  // Two steps give two starts. The slider call reports the percent that is already shown and must
  // not start a third.
  EXPECT_EQ(timers_.starts, 2);
}

TEST_F(CustomScaleTest, ClosingWithinTheDelayDropsTheChange) {
  FFI& b = session();
  {
    CustomScaleControls c(b, {}, 100, &timers_);
    c.nudgeScale(5);
    timers_.advance(200);
  }
  // The controls are gone by now, 100 ms before the delay would have ended. Moving the clock well
  // past it must neither store 105 nor call into the deleted object.
  timers_.advance(1000);
  drainEvents();
  EXPECT_TRUE(storedPercents().isEmpty());
}

TEST_F(CustomScaleTest, EdgeThicknessSliderMovesInWholePixels) {
  QList<double> values;
  EdgeThicknessControl edge(20, [&](double v) { values << v; });
  edge.resize(182, 32);  // 130 px of track: one pixel per step
  EXPECT_EQ(edge.valueText(), QStringLiteral("20px"));
  // The track begins 26 px from the left edge, and 182 - 2 * 26 = 130 px stand for 20 to 150. A
  // click 65 px along the track gives 20 + 65 = 85.
  QTest::mouseClick(&edge, Qt::LeftButton, {}, QPoint(26 + 65, 16));
  ASSERT_EQ(values.size(), 1);
  EXPECT_DOUBLE_EQ(values[0], std::round(values[0]));
  EXPECT_EQ(values[0], 85);
  EXPECT_EQ(edge.valueText(), QStringLiteral("85px"));
  // The point lies to the right of the widget, so the position is clamped to the end of the track,
  // which is 150.
  QTest::mouseClick(&edge, Qt::LeftButton, {}, QPoint(500, 16));
  EXPECT_EQ(values.back(), 150);
}

}  // namespace
}  // namespace kestrine::ui::toolbar
