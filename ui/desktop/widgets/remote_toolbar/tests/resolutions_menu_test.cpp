// The resolution submenu and the window adjustment: the frame maths, the entry rules, and what the
// entries send to a session of the stand-in core.
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QTest>

#include "models/shared_state.h"
#include "utils/state_global.h"
#include "desktop/widgets/remote_toolbar/resolutions_menu.h"
#include "generated_bridge/kestrine_impl.h"
#include "models/model/canvas_model.h"
#include "models/model/ffi_model.h"
#include "utils/native_model.h"
#include "session_fixture.h"

namespace kestrine::ui::desktop {
namespace {

using namespace kestrine::bridge::testing;
using model::FFI;
using ui::testing::script;

const QString kPeer = QStringLiteral("123456789");

TEST(WindowFrame, AdjustedFrameTable) {
  const QRectF screen(0, 25, 1440, 875);
  struct {
    const char* name;
    QRectF frame;
    QSizeF view;
    double scale;
    QSizeF display;
    std::optional<QRectF> expected;
  } rows[] = {
      // 2 px of border and a 30 px title around a 1000 x 600 view; the picture wants 800 x 500.
      {"shrinks around its centre", {100, 100, 1002, 630}, {1000, 600}, 1, {800, 500}, QRectF(200, 150, 802, 530)},
      {"scale counts", {100, 100, 1002, 630}, {1000, 600}, 0.5, {1600, 1000}, QRectF(200, 150, 802, 530)},
      {"kept inside the left and top", {-300, 0, 1002, 630}, {1000, 600}, 1, {1200, 700}, QRectF(0, 25, 1202, 730)},
      {"kept inside the right and bottom", {1000, 600, 400, 300}, {398, 270}, 1, {600, 400}, QRectF(838, 470, 602, 430)},
      {"fills the screen exactly", {0, 25, 800, 600}, {798, 570}, 1, {1438, 845}, QRectF(0, 25, 1440, 875)},
      {"too narrow", {100, 100, 1002, 630}, {1000, 600}, 1, {297, 500}, std::nullopt},
      {"too low", {100, 100, 1002, 630}, {1000, 600}, 1, {800, 269}, std::nullopt},
      {"wider than the screen", {100, 100, 1002, 630}, {1000, 600}, 1, {1439, 500}, std::nullopt},
      {"view larger than its window", {100, 100, 900, 630}, {1000, 600}, 1, {800, 500}, std::nullopt},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    AdjustInput in;
    in.windowFrame = r.frame;
    in.viewSize = r.view;
    in.scale = r.scale;
    in.displaySize = r.display;
    in.effectiveScreen = screen;
    EXPECT_EQ(adjustedWindowFrame(in), r.expected);
  }
}

TEST(WindowFrame, MarginsAddToTheWantedSize) {
  AdjustInput in;
  in.windowFrame = QRectF(0, 0, 1000, 700);
  in.viewSize = QSizeF(1000, 700);
  in.marginWidth = 2;
  in.marginHeight = 30;
  in.displaySize = QSizeF(800, 600);
  in.effectiveScreen = QRectF(0, 0, 1920, 1080);
  EXPECT_EQ(adjustedWindowFrame(in), QRectF(99, 35, 802, 630));
}

TEST(WindowFrame, EffectiveScreenFrameTable) {
  const QRectF visible(0, 25, 1440, 875);
  struct {
    bool forMenu, fullscreen;
    std::optional<QList<double>> workArea;
    std::optional<QRectF> expected;
  } rows[] = {
      {false, true, std::nullopt, visible},
      {true, false, std::nullopt, visible},
      {true, true, QList<double>{1280, 2000}, QRectF(0, 25, 1280, 875)},
      {true, true, QList<double>{1280}, std::nullopt},
      {true, true, std::nullopt, std::nullopt},
  };
  for (const auto& r : rows) EXPECT_EQ(effectiveScreenFrame(visible, r.forMenu, r.fullscreen, r.workArea), r.expected);
}

TEST(ResolutionRules, ScaledSizeGroupValueAndFit) {
  const QList<model::Resolution> supported{{1920, 1080}, {2560, 1440}};
  struct {
    const char* name;
    std::optional<QRectF> rect;
    double scale;
    bool virtualDisplay;
    std::optional<QSize> local;
    std::optional<QString> remembered;
    QString group;
    std::optional<QSize> best;
    bool fitLocal;
  } rows[] = {
      {"2560 remote, 1920 local", QRectF(0, 0, 2560, 1440), 1, false, QSize(1920, 1080), std::nullopt, "2560x1440",
       QSize(1920, 1080), false},
      {"already fits", QRectF(0, 0, 1920, 1080), 1, false, QSize(1920, 1080), std::nullopt, "1920x1080",
       QSize(1920, 1080), true},
      {"scale 2", QRectF(0, 0, 3840, 2160), 2, false, QSize(1920, 1080), std::nullopt, "1920x1080", QSize(1920, 1080), true},
      {"local not supported", QRectF(0, 0, 2560, 1440), 1, false, QSize(1366, 768), std::nullopt, "2560x1440",
       std::nullopt, true},
      {"virtual takes the local size", QRectF(0, 0, 2560, 1440), 1, true, QSize(1366, 768), std::nullopt, "2560x1440",
       QSize(1366, 768), false},
      {"no local size", QRectF(0, 0, 2560, 1440), 1, false, std::nullopt, std::nullopt, "2560x1440", std::nullopt, true},
      {"no rectangle", std::nullopt, 1, false, QSize(1920, 1080), std::nullopt, "0x0", QSize(1920, 1080), false},
      {"custom remembered", QRectF(0, 0, 2560, 1440), 1, true, std::nullopt, QStringLiteral("custom"), "custom",
       std::nullopt, true},
      {"odd scale cuts fractions", QRectF(0, 0, 2881, 1801), 1.5, false, std::nullopt, std::nullopt, "1920x1200",
       std::nullopt, true},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    ResolutionFacts f;
    f.supported = supported;
    f.rect = r.rect;
    f.scale = r.scale;
    f.virtualDisplay = r.virtualDisplay;
    f.local = r.local;
    f.remembered = r.remembered;
    EXPECT_EQ(resolutionGroupValue(f), r.group);
    EXPECT_EQ(bestFitResolution(f), r.best);
    EXPECT_EQ(isRemoteResolutionFitLocal(f), r.fitLocal);
  }
}

TEST(ResolutionRules, SubmenuExistsOnlyWhereAResolutionCanBeChosen) {
  struct {
    bool keyboard;
    int display;
    bool virtualDisplay;
    int supported;
    bool shown;
  } rows[] = {{true, 0, false, 2, true},  {true, 0, false, 1, false}, {true, 0, true, 0, true},
              {true, -1, true, 5, false}, {false, 0, true, 5, false}};
  for (const auto& r : rows) {
    ResolutionFacts f;
    f.keyboard = r.keyboard;
    f.currentDisplay = r.display;
    f.virtualDisplay = r.virtualDisplay;
    for (int i = 0; i < r.supported; ++i) f.supported.append({1000 + i, 700});
    EXPECT_EQ(resolutionMenuShown(f), r.shown) << r.keyboard << r.display << r.virtualDisplay << r.supported;
  }
}

TEST(ResolutionRules, ParsingRefusesAnythingButPositiveWholeNumbers) {
  struct {
    const char* value;
    std::optional<QSize> expected;
  } rows[] = {{"1920x1080", QSize(1920, 1080)}, {"0x1080", std::nullopt}, {"1920x0", std::nullopt},
              {"1920", std::nullopt},           {"1x2x3", std::nullopt},  {"x", std::nullopt},
              {"abcxdef", std::nullopt},        {"-5x10", std::nullopt},  {"8x6", QSize(8, 6)}};
  for (const auto& r : rows) EXPECT_EQ(parseResolutionValue(QString::fromLatin1(r.value)), r.expected) << r.value;
  EXPECT_EQ(parseResolution(QString(), QStringLiteral("900")), std::nullopt);
  EXPECT_EQ(parseResolution(QStringLiteral("0000"), QStringLiteral("900")), std::nullopt);
}

class ResolutionsMenuTest : public model::testing::SessionModelTest {
 protected:
  void SetUp() override {
    SessionModelTest::SetUp();
    initSharedStates(states(), kPeer);
  }
  void TearDown() override {
    menus_.clear();
    removeSharedStates(states(), kPeer);
    SessionModelTest::TearDown();
  }
  FFI& session(int originalW, int originalH, QList<model::Resolution> supported, QRectF rect, double scale = 1) {
    FFI& b = startWithPeer(bundle(), kPeer);
    drainEvents();
    model::PeerInfo& pi = b.ffiModel().pi();
    model::Display d;
    d.width = int(rect.width());
    d.height = int(rect.height());
    d.originalWidth = originalW;
    d.originalHeight = originalH;
    d.scale = scale;
    pi.setDisplays({d});
    pi.currentDisplay = 0;
    pi.resolutions = std::move(supported);
    b.ffiModel().rect = rect;
    logStart_ = ui::testing::callLog().size();
    return b;
  }
  ResolutionsMenu& menuOf(FFI& b, const char* mainDisplay = R"({"w":1920,"h":1080})") {
    // The stand-in's display keeps the displays set above: a change is only recorded, not applied.
    const QJsonObject answer{{"main_get_main_display", QJsonObject{{"answer", QString::fromLatin1(mainDisplay)}}},
                             {"session_change_resolution", QJsonObject{{"answer", QJsonValue()}}}};
    const QByteArray s = QJsonDocument(answer).toJson(QJsonDocument::Compact);
    EXPECT_TRUE(script(s.constData())) << s.constData();
    menus_.push_back(std::make_unique<ResolutionsMenu>(kPeer, b, nullptr, state_));
    menus_.back()->fetchLocalResolution(nullptr);
    return *menus_.back();
  }
  QList<QJsonObject> changes(int atLeast = 0) {
    if (atLeast > 0) processUntil([&] { return changes().size() >= atLeast; });
    drainEvents();
    QList<QJsonObject> out;
    for (const QJsonObject& l : newCalls())
      if (l.value(QStringLiteral("call")).toString() == QLatin1String("session_change_resolution"))
        out << l.value(QStringLiteral("args")).toObject();
    return out;
  }
  static QStringList labels(const toolbar::MenuEntries& entries) {
    QStringList out;
    if (entries.empty()) return out;
    for (const toolbar::MenuEntry& e : std::get<toolbar::TSubmenu>(entries.front().item).children) {
      if (const auto* t = std::get_if<toolbar::TTextMenu>(&e.item)) out << t->text;
      if (const auto* r = std::get_if<toolbar::TRadioMenu>(&e.item))
        out << r->text + (r->value == r->groupValue ? QStringLiteral(" *") : QString());
      if (std::holds_alternative<toolbar::TDivider>(e.item)) out << QStringLiteral("--");
      if (std::holds_alternative<toolbar::TWidget>(e.item)) out << QStringLiteral("[custom]");
    }
    return out;
  }
  static const toolbar::TTextMenu* text(const toolbar::MenuEntries& entries, const QString& prefix) {
    for (const toolbar::MenuEntry& e : std::get<toolbar::TSubmenu>(entries.front().item).children)
      if (const auto* t = std::get_if<toolbar::TTextMenu>(&e.item); t && t->text.startsWith(prefix)) return t;
    return nullptr;
  }

  StateGlobal state_;
  std::vector<std::unique_ptr<ResolutionsMenu>> menus_;
};

TEST_F(ResolutionsMenuTest, FitLocalOffersTheLocalScreenAndSendsIt) {
  FFI& b = session(2560, 1440, {{1920, 1080}, {2560, 1440}}, QRectF(0, 0, 2560, 1440));
  ResolutionsMenu& m = menuOf(b);
  const auto entries = m.entries();
  EXPECT_EQ(labels(entries), (QStringList{"Fit the local resolution 1920x1080", "--", "1920x1080", "2560x1440 *"}));
  text(entries, QStringLiteral("Fit the local resolution"))->onPressed();
  const auto sent = changes(1);
  ASSERT_EQ(sent.size(), 1);
  EXPECT_EQ(sent[0].value(QStringLiteral("width")).toInt(), 1920);
  EXPECT_EQ(sent[0].value(QStringLiteral("height")).toInt(), 1080);
  // The automatic adjustment looks 3 s after the change was answered.
  EXPECT_TRUE(processUntil([&] { return !clock_.waits.isEmpty(); }));
  EXPECT_EQ(clock_.waits, QList<qint64>{3000});
  // Once the remote shows the local size the entry goes.
  b.ffiModel().rect = QRectF(0, 0, 1920, 1080);
  EXPECT_EQ(labels(m.entries()), (QStringList{"1920x1080 *", "2560x1440"}));
}

TEST_F(ResolutionsMenuTest, OriginalEntryWhenTheDisplayLeftItsOriginalSize) {
  FFI& b = session(2560, 1440, {{1920, 1080}, {2560, 1440}}, QRectF(0, 0, 1920, 1080));
  ResolutionsMenu& m = menuOf(b);
  const auto entries = m.entries();
  EXPECT_EQ(labels(entries), (QStringList{"Original resolution 2560x1440", "--", "1920x1080 *", "2560x1440"}));
  text(entries, QStringLiteral("Original resolution"))->onPressed();
  ASSERT_EQ(changes(1).size(), 1);
  EXPECT_EQ(changes()[0].value(QStringLiteral("width")).toInt(), 2560);
}

TEST_F(ResolutionsMenuTest, ScaledDisplayAlreadyAtTheChoiceSendsNothing) {
  FFI& b = session(1920, 1080, {{1920, 1080}, {1280, 720}}, QRectF(0, 0, 3840, 2160), 2);
  ResolutionsMenu& m = menuOf(b, "");
  const auto entries = m.entries();
  EXPECT_EQ(labels(entries), (QStringList{"1920x1080 *", "1280x720"}));
  m.onChanged(QStringLiteral("1920x1080"));
  EXPECT_TRUE(changes().isEmpty());
  m.onChanged(QStringLiteral("1280x720"));
  EXPECT_EQ(changes(1).size(), 1);
}

TEST_F(ResolutionsMenuTest, VirtualDisplayCustomInputs) {
  FFI& b = session(0, 0, {}, QRectF(0, 0, 1600, 900));
  ResolutionsMenu& m = menuOf(b, R"({"w":1366,"h":768})");
  const auto entries = m.entries();
  EXPECT_EQ(labels(entries), (QStringList{"Fit the local resolution 1366x768", "[custom]", "--"}));
  // The inputs start at the current size and take at most four digits.
  std::unique_ptr<QWidget> row(
      std::get<toolbar::TWidget>(std::get<toolbar::TSubmenu>(entries.front().item).children[1].item).make());
  auto* width = row->findChild<QLineEdit*>(QStringLiteral("custom_width"));
  auto* height = row->findChild<QLineEdit*>(QStringLiteral("custom_height"));
  ASSERT_TRUE(width && height);
  EXPECT_EQ(width->text(), QStringLiteral("1600"));
  width->clear();
  QTest::keyClicks(width, QStringLiteral("12a345"));
  EXPECT_EQ(width->text(), QStringLiteral("1234"));
  EXPECT_EQ(m.customWidth, QStringLiteral("1234"));

  struct {
    const char* w;
    const char* h;
    bool sent;
  } rows[] = {{"", "900", false}, {"0", "900", false}, {"1600", "900", false}, {"1280", "0", false}, {"1280", "720", true}};
  for (const auto& r : rows) {
    SCOPED_TRACE(std::string(r.w) + "x" + r.h);
    const qsizetype before = changes().size();
    m.customWidth = QString::fromLatin1(r.w);
    m.customHeight = QString::fromLatin1(r.h);
    m.onChanged(QStringLiteral("custom"));
    EXPECT_EQ(changes(r.sent ? int(before) + 1 : 0).size(), before + (r.sent ? 1 : 0));
  }
  EXPECT_EQ(resolutionGroupValue(m.facts()), QStringLiteral("custom"));
}

TEST_F(ResolutionsMenuTest, TheChoiceShownIsTheLastResolutionSentFromAnyEntry) {
  FFI& b = session(0, 0, {{1920, 1080}, {1280, 720}}, QRectF(0, 0, 1600, 900));
  ResolutionsMenu& m = menuOf(b, R"({"w":1366,"h":768})");
  m.customWidth = QStringLiteral("1500");
  m.customHeight = QStringLiteral("800");
  m.onChanged(QStringLiteral("custom"));
  ASSERT_EQ(changes(1).size(), 1);
  EXPECT_EQ(resolutionGroupValue(m.facts()), QStringLiteral("custom"));
  // The fit-local entry changes the resolution: custom is no longer what is in effect.
  text(m.entries(), QStringLiteral("Fit the local resolution"))->onPressed();
  ASSERT_EQ(changes(2).size(), 2);
  b.ffiModel().rect = QRectF(0, 0, 1366, 768);
  EXPECT_EQ(state_.getLastResolutionGroupValue(kPeer, 0), QStringLiteral("1366x768"));
  EXPECT_EQ(resolutionGroupValue(m.facts()), QStringLiteral("1366x768"));
}

TEST_F(ResolutionsMenuTest, AllDisplaysHasNoSubmenuAndSendsNothing) {
  FFI& b = session(2560, 1440, {{1920, 1080}, {2560, 1440}}, QRectF(0, 0, 2560, 1440));
  ResolutionsMenu& m = menuOf(b);
  b.ffiModel().pi().currentDisplay = -1;
  EXPECT_TRUE(m.entries().empty());
  m.onChanged(QStringLiteral("1920x1080"));
  await(m.changeResolution(1920, 1080));
  EXPECT_TRUE(changes().isEmpty());
}

TEST_F(ResolutionsMenuTest, AdjustWindowOnlyForOriginalInASingleTab) {
  FFI& b = session(400, 300, {}, QRectF(0, 0, 400, 300));
  placeCanvas(b);  // one remote pixel per pixel
  QWidget window;
  window.setGeometry(100, 100, 700, 500);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  bool fullscreen = false;
  int exits = 0;
  int tabs = 1;
  ScreenAdjustorEnv env;
  env.view = [&]() -> QWidget* { return &window; };
  env.exitFullscreen = [&] {
    ++exits;
    fullscreen = false;
  };
  env.isFullscreen = [&] { return fullscreen; };
  env.remoteTabs = [&] { return tabs; };
  env.state = &state_;
  ScreenAdjustor adjustor(b, env);
  const auto core = [&]() -> bridge::KestrineImpl& { return instance_->ffi().bind(); };

  struct {
    const char* style;
    int tabs;
    bool can;
  } rows[] = {{"adaptive", 1, false}, {"original", 2, false}, {"original", 1, true}};
  for (const auto& r : rows) {
    SCOPED_TRACE(std::string(r.style) + " " + std::to_string(r.tabs));
    ASSERT_TRUE(await(core().sessionSetViewStyle(b.sessionId, QString::fromLatin1(r.style))).done);
    tabs = r.tabs;
    EXPECT_EQ(await(adjustor.isWindowCanBeAdjusted()).value, r.can);
    EXPECT_EQ(adjustor.adjustWindow(r.can).size(), r.can ? 2u : 0u);
  }
  // From full screen: leave it, wait 700 ms, then size the window around the 400 x 300 picture.
  fullscreen = true;
  state_.setMaximized(true);
  ASSERT_TRUE(await(adjustor.doAdjustWindow()).done);
  EXPECT_EQ(exits, 1);
  EXPECT_TRUE(clock_.waits.contains(700));
  EXPECT_EQ(window.size(), QSize(400, 300));
  EXPECT_EQ(window.geometry().center(), QRect(100, 100, 700, 500).center());
  EXPECT_FALSE(state_.maximized());
}

TEST_F(ResolutionsMenuTest, AutomaticAdjustmentAfterAChangeSkipsAMaximizedWindow) {
  for (const bool maximized : {false, true}) {
    SCOPED_TRACE(maximized);
    FFI& b = session(0, 0, {}, QRectF(0, 0, 640, 400));
    placeCanvas(b);  // "original": one remote pixel per pixel
    QWidget window;
    window.setGeometry(50, 50, 700, 500);
    if (maximized) window.setWindowState(Qt::WindowMaximized);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    const QRect before = window.geometry();
    ScreenAdjustorEnv env;
    env.view = [&]() -> QWidget* { return &window; };
    env.isFullscreen = [] { return false; };
    env.remoteTabs = [] { return 1; };
    ScreenAdjustor adjustor(b, env);
    ResolutionsMenu m(kPeer, b, &adjustor, state_);
    // The peer shows the new size by the time the 3 s are over.
    b.ffiModel().pi().setDisplays({model::Display{0, 0, 400, 300, false, 0, 0}});
    b.ffiModel().rect = QRectF(0, 0, 400, 300);
    ASSERT_TRUE(await(m.changeResolution(400, 300)).done);
    EXPECT_EQ(window.geometry() == before, maximized);
    if (!maximized) { EXPECT_EQ(window.size(), QSize(400, 300)); }
  }
}

}  // namespace
}  // namespace kestrine::ui::desktop
