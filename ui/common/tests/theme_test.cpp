// The theme mode preference, what changing it writes per window, the colours, icon recolouring,
// and one sample page shown light and dark.
#include <QCheckBox>
#include <QHBoxLayout>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <QVBoxLayout>

#include <array>
#include <set>

#include "utils/formatter/id_formatter.h"
#include "common/widgets/id_text_field.h"
#include "common/overlay_dialogs.h"
#include "common/theme.h"
#include "ui_test_fixture.h"

namespace kestrine::ui::testing {
namespace {

class ThemeTest : public UiInstanceTest {
 protected:
  void TearDown() override {
    if (instance_ && instance_->ffi().isBound()) await(instance_->ffi().bind().mainSetLocalOption("theme", QString()));
    UiInstanceTest::TearDown();
  }
  UiInstance& startedWith(const QString& appType, bool systemDark, QStringList* hostThemes = nullptr) {
    instance_ = makeInstance(appType, 0, testServices(), testThemePlatform(systemDark, hostThemes));
    await(instance_->start());
    return *instance_;
  }
};

TEST_F(ThemeTest, PreferenceReadsOnlyExactLightOrDark) {
  UiInstance& ui = startedWith("main", false);
  const std::array<std::pair<const char*, ThemeMode>, 6> cases{{{"light", ThemeMode::light},
                                                                 {"dark", ThemeMode::dark},
                                                                 {"Dark", ThemeMode::system},
                                                                 {"auto", ThemeMode::system},
                                                                 {"system", ThemeMode::system},
                                                                 {"", ThemeMode::system}}};
  for (const auto& [stored, mode] : cases) {
    await(ui.ffi().bind().mainSetLocalOption("theme", stored));
    EXPECT_EQ(ui.theme().getThemeModePreference(), mode) << stored;
  }
}

TEST_F(ThemeTest, SystemPreferenceFollowsThePlatformBrightness) {
  for (bool dark : {false, true}) {
    UiInstance& ui = startedWith("main", dark);
    await(ui.ffi().bind().mainSetLocalOption("theme", QString()));
    EXPECT_EQ(ui.theme().currentThemeMode(), dark ? ThemeMode::dark : ThemeMode::light);
    await(ui.ffi().bind().mainSetLocalOption("theme", "light"));
    EXPECT_EQ(ui.theme().currentThemeMode(), ThemeMode::light);
  }
}

TEST_F(ThemeTest, MainWindowStoresTellsTheCoreAndTheHost) {
  struct Case {
    bool custom;
    ThemeMode mode;
    const char* stored;
    const char* told;
    QStringList host;
  };
  const std::array cases{
      Case{false, ThemeMode::system, "", "system", {}},
      Case{true, ThemeMode::system, "system", "system", {}},
      Case{false, ThemeMode::dark, "dark", "dark", {"dark"}},
      Case{true, ThemeMode::light, "light", "light", {"light"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.told + std::string(c.custom ? " custom" : " ordinary"));
    ASSERT_TRUE(script(c.custom ? R"({"is_custom_client":{"answer":true}})" : "{}"));
    QStringList host;
    UiInstance& ui = startedWith("main", false, &host);
    await(ui.ffi().bind().mainSetLocalOption("theme", "light"));
    const qsizetype from = callLog().size();
    ASSERT_TRUE(await(ui.theme().changeDarkMode(c.mode)).done);
    QStringList writes;
    for (const QJsonObject& l : callLog(from)) {
      const QString call = l.value("call").toString();
      if (call == "main_set_local_option" || call == "main_change_theme") {
        const QJsonObject a = l.value("args").toObject();
        writes << call + "=" + (a.contains("dark") ? a.value("dark").toString() : a.value("value").toString());
      }
    }
    EXPECT_EQ(writes, (QStringList{QStringLiteral("main_set_local_option=") + c.stored,
                                   QStringLiteral("main_change_theme=") + c.told}));
    EXPECT_EQ(ui.theme().getThemeModePreference(), c.mode);
    EXPECT_EQ(host, c.host);
  }
}

// The system appearance changes while the program runs: a window following the system switches,
// and the main window tells the core; a window with a chosen mode stays as it is.
TEST_F(ThemeTest, AWindowFollowingTheSystemSwitchesWhenTheSystemAppearanceChanges) {
  struct Case {
    const char* appType;
    const char* preference;
    bool follows;
    bool tellsCore;
  };
  const Case cases[] = {
      {"main", "", true, true},
      {"cm", "", true, false},
      {"main", "light", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.appType) + " preference '" + c.preference + "'");
    auto dark = std::make_shared<bool>(false);
    auto changed = std::make_shared<std::function<void()>>();
    MyTheme::Platform platform = testThemePlatform(false);
    platform.systemIsDark = [dark] { return *dark; };
    platform.watchSystem = [changed](std::function<void()> f) {
      *changed = std::move(f);
      return std::make_unique<QObject>();
    };
    instance_ = makeInstance(QString::fromLatin1(c.appType), 0, testServices(), std::move(platform));
    await(instance_->start());
    await(instance_->ffi().bind().mainSetLocalOption("theme", QString::fromLatin1(c.preference)));
    QWidget window;
    instance_->theme().attach(&window);
    const QColor light = window.palette().color(QPalette::Window);
    ASSERT_TRUE(*changed);
    const qsizetype from = callLog().size();
    *dark = true;
    (*changed)();
    drainReplies();
    EXPECT_EQ(window.palette().color(QPalette::Window) != light, c.follows);
    QStringList told;
    for (const QJsonObject& l : callLog(from))
      if (l.value("call").toString() == "main_change_theme") told << l.value("args").toObject().value("dark").toString();
    EXPECT_EQ(told, c.tellsCore ? QStringList{"dark"} : QStringList());
    (*changed)();  // the same appearance again changes nothing
    drainReplies();
    EXPECT_EQ(callNames(callLog(from)).count("main_change_theme"), c.tellsCore ? 1 : 0);
  }
}

// The platform's watch hears the application's palette changes.
TEST(SystemAppearanceWatch, CallsBackOnTheApplicationsPaletteAndThemeChanges) {
  int heard = 0;
  std::unique_ptr<QObject> watch = MyTheme::Platform::system().watchSystem([&] { ++heard; });
  for (QEvent::Type type : {QEvent::ApplicationPaletteChange, QEvent::ThemeChange}) {
    QEvent e(type);
    QCoreApplication::sendEvent(qApp, &e);
  }
  EXPECT_EQ(heard, 2);
  watch.reset();
  QEvent e(QEvent::ApplicationPaletteChange);
  QCoreApplication::sendEvent(qApp, &e);
  EXPECT_EQ(heard, 2) << "no call back once the watch is gone";
}

TEST_F(ThemeTest, OtherWindowsChangeOnlyThemselvesAndFollowTheCoresEvent) {
  QStringList mainHost, cmHost;
  auto mainUi = makeInstance("main", 0, testServices(), testThemePlatform(false, &mainHost));
  await(mainUi->start());
  await(mainUi->ffi().bind().mainSetLocalOption("theme", "light"));
  auto cm = makeInstance("cm", 0, testServices(), testThemePlatform(false, &cmHost));
  await(cm->start());
  QWidget cmWindow;
  cm->theme().attach(&cmWindow);
  EXPECT_EQ(cmWindow.palette().color(QPalette::Window), QColor(0xFF, 0xFF, 0xFF));

  // A window other than the main one writes nothing.
  qsizetype from = callLog().size();
  ASSERT_TRUE(await(cm->theme().changeDarkMode(ThemeMode::dark)).done);
  EXPECT_EQ(callNames(callLog(from)).filter("main_").filter(QRegularExpression("set|change")), QStringList());
  EXPECT_EQ(cmWindow.palette().color(QPalette::Window), QColor(0x18, 0x19, 0x1E));
  EXPECT_EQ(mainUi->theme().windowMode(), ThemeMode::light);
  ASSERT_TRUE(await(cm->theme().changeDarkMode(ThemeMode::light)).done);

  // The core tells every other window; its handler switches that window.
  QStringList seen;
  cm->ffi().registerEventHandler("theme", "theme", [&](const QJsonObject& e) -> QCoro::Task<void> {
    const QString dark = e.value("dark").toString();
    seen << dark;
    auto change = cm->theme().changeDarkMode(dark == "dark" ? ThemeMode::dark : ThemeMode::light);
    co_await std::move(change);
  });
  ASSERT_TRUE(await(mainUi->theme().changeDarkMode(ThemeMode::dark)).done);
  ASSERT_TRUE(processUntil([&] { return !seen.isEmpty(); }));
  EXPECT_EQ(seen, QStringList{"dark"});
  EXPECT_EQ(cmWindow.palette().color(QPalette::Window), QColor(0x18, 0x19, 0x1E));
  EXPECT_EQ(mainHost, QStringList{"dark"});
  EXPECT_TRUE(cmHost.isEmpty());
  instance_ = std::move(mainUi);  // the fixture resets the stored theme
}

TEST(ThemeColours, Tables) {
  const ColorThemeExtension light = ColorThemeExtension::light(), dark = ColorThemeExtension::dark();
  EXPECT_EQ(light.windowBorderColor.rgba(), 0xFFCCCCCCu);
  EXPECT_EQ(dark.errorBannerColor.rgba(), 0xFF470F2Du);
  EXPECT_EQ(light.toastBackgroundColor, QColor(0, 0, 0, 153));
  EXPECT_EQ(dark.toolbarDividerColor.rgba(), 0x62FFFFFFu);
  EXPECT_EQ(ToolkitTheme::light().accent, ToolkitTheme::darkTheme().accent);
  EXPECT_EQ(ToolkitTheme::darkTheme().card.rgba(), 0xFF24252Bu);
}

TEST_F(ThemeTest, DisabledTextIsTheTitleColourAt60Percent) {
  UiInstance& ui = startedWith("main", true);
  EXPECT_FALSE(ui.theme().disabledTextColor(true).has_value());
  const auto c = ui.theme().disabledTextColor(false);
  ASSERT_TRUE(c.has_value());
  EXPECT_EQ(*c, QColor(255, 255, 255, 153));
}

// A locked page's ticked boxes and their texts look disabled, not like the live ones.
TEST_F(ThemeTest, DisabledTickedBoxesAndLabelsAreGrey) {
  for (bool dark : {false, true}) {
    SCOPED_TRACE(dark ? "dark" : "light");
    UiInstance& ui = startedWith("main", dark);
    await(ui.ffi().bind().mainSetLocalOption("theme", QString()));
    QWidget window;
    auto* column = new QVBoxLayout(&window);
    QCheckBox* boxes[2];
    QLabel* labels[2];
    for (int i = 0; i < 2; ++i) {
      auto* row = new QWidget(&window);
      auto* h = new QHBoxLayout(row);
      boxes[i] = new QCheckBox(row);
      boxes[i]->setChecked(true);
      labels[i] = new QLabel(QStringLiteral("Enable keyboard/mouse"), row);
      h->addWidget(boxes[i]);
      h->addWidget(labels[i]);
      column->addWidget(row);
      row->setEnabled(i == 0);
    }
    ui.theme().attach(&window);
    window.resize(300, 120);
    window.show();
    drainEvents();
    auto tick = [](QCheckBox* b) {
      QStyleOptionButton o;
      o.initFrom(b);
      const QRect r = b->style()->subElementRect(QStyle::SE_CheckBoxIndicator, &o, b);
      return b->grab().toImage().pixelColor(r.left() + 2, r.center().y());
    };
    EXPECT_NE(tick(boxes[0]), tick(boxes[1])) << "the disabled tick is grey";
    auto ink = [](QLabel* l) {
      const QImage shot = l->grab().toImage();
      QColor darkest = Qt::white, lightest = Qt::black;
      for (int y = 0; y < shot.height(); ++y)
        for (int x = 0; x < shot.width(); ++x) {
          const QColor c = shot.pixelColor(x, y);
          if (c.lightness() < darkest.lightness()) darkest = c;
          if (c.lightness() > lightest.lightness()) lightest = c;
        }
      return std::pair{darkest, lightest};
    };
    EXPECT_NE(ink(labels[0]), ink(labels[1])) << "the disabled text is grey";
  }
}

TEST(SvgColour, PaintsTheShapeOnly) {
  const QByteArray svg = R"(<svg xmlns="http://www.w3.org/2000/svg" width="20" height="20">
      <rect x="5" y="5" width="10" height="10" fill="#000000"/></svg>)";
  const QImage recoloured = svgColor(svg, {20, 20}, QColor(0xFF, 0x00, 0x71)).toImage();
  EXPECT_EQ(recoloured.pixelColor(10, 10), QColor(0xFF, 0x00, 0x71));
  EXPECT_EQ(recoloured.pixelColor(1, 1).alpha(), 0);
  const QImage plain = svgColor(svg, {20, 20}, std::nullopt).toImage();
  EXPECT_EQ(plain.pixelColor(10, 10), QColor(0, 0, 0));
  EXPECT_EQ(svgColor("not svg", {4, 4}, Qt::red).toImage().pixelColor(2, 2).alpha(), 0);
}

// A small settings-like page using the pieces the theme styles.
std::unique_ptr<QWidget> samplePage() {
  auto page = std::make_unique<QWidget>();
  page->resize(420, 380);
  auto* layout = new QVBoxLayout(page.get());
  auto* title = new QLabel(QStringLiteral("Your desktop"));
  title->setProperty("textStyle", "titleLarge");
  layout->addWidget(title);
  auto* body = new QLabel(QStringLiteral("Share this ID to let others control this device."));
  body->setWordWrap(true);
  layout->addWidget(body);
  auto* id = new QLineEdit;
  new IDTextInputFormatter(id);
  IDTextEditingController(id).setId(QStringLiteral("1234567890"));
  layout->addWidget(id);
  auto* combo = new QComboBox;
  combo->addItems({QStringLiteral("Accept sessions via password"), QStringLiteral("Accept sessions via click")});
  layout->addWidget(combo);
  auto* check = new QCheckBox(QStringLiteral("Enable audio"));
  check->setChecked(true);
  layout->addWidget(check);
  auto* list = new QListWidget;
  for (int i = 0; i < 12; ++i) list->addItem(QStringLiteral("Peer %1").arg(formatID(QString::number(123456789 + i))));
  list->setCurrentRow(1);
  layout->addWidget(list);
  auto* banner = new QLabel(QStringLiteral("Not ready. Please check your connection."));
  banner->setProperty("surface", "errorBanner");
  layout->addWidget(banner);
  auto* row = new QHBoxLayout;
  auto* cancel = new QPushButton(QStringLiteral("Cancel"));
  cancel->setProperty("buttonStyle", "outlined");
  row->addStretch();
  row->addWidget(cancel);
  row->addWidget(new QPushButton(QStringLiteral("Connect")));
  layout->addLayout(row);
  return page;
}

TEST_F(ThemeTest, SamplePageLightAndDark) {
  UiInstance& ui = startedWith("main", false);
  struct Case {
    ThemeMode mode;
    const char* file;
    QColor background;
  };
  for (const Case& c : {Case{ThemeMode::light, "theme_light.png", QColor(0xFF, 0xFF, 0xFF)},
                        Case{ThemeMode::dark, "theme_dark.png", QColor(0x18, 0x19, 0x1E)}}) {
    auto page = samplePage();
    ui.theme().attach(page.get());
    ASSERT_TRUE(await(ui.theme().changeDarkMode(c.mode)).done);
    page->show();
    drainEvents();
    const QImage shot = page->grab().toImage();
    const QString path = QStringLiteral(KESTRINE_SCREENSHOT_DIR "/") + c.file;
    ASSERT_TRUE(shot.save(path)) << path.toStdString();
    EXPECT_EQ(shot.pixelColor(2, 2), c.background) << c.file;
    std::set<QRgb> colours;
    for (int y = 0; y < shot.height(); y += 3) {
      for (int x = 0; x < shot.width(); x += 3) colours.insert(shot.pixel(x, y));
    }
    EXPECT_GT(colours.size(), 20u) << c.file;  // text, fields, buttons: not a blank page
    const QPoint accentAt = page->findChildren<QPushButton*>().last()->geometry().center();
    EXPECT_EQ(shot.pixelColor(accentAt.x() - 20, accentAt.y() - 8), QColor(0x00, 0x71, 0xFF)) << c.file;
  }
}

TEST_F(ThemeTest, DialogButtonsDrawOutlinedOrFilledAsAsked) {
  UiInstance& ui = startedWith("main", false);
  OverlayDialogManager dialogs;
  QWidget page;
  auto* row = new QHBoxLayout(&page);
  QPushButton* cancel = dialogButton(dialogs, QStringLiteral("Cancel"), {}, true);
  QPushButton* ok = dialogButton(dialogs, QStringLiteral("OK"), {});
  row->addWidget(cancel);
  row->addWidget(ok);
  ui.theme().attach(&page);
  ASSERT_TRUE(await(ui.theme().changeDarkMode(ThemeMode::light)).done);
  page.show();
  drainEvents();
  const QImage shot = page.grab().toImage();
  const QColor accent(0x00, 0x71, 0xFF);
  // Sampled inside each button, left of its label: an outlined one shows the page through it.
  const QPoint insideCancel = cancel->geometry().center() - QPoint(cancel->width() / 2 - 6, 0);
  const QPoint insideOk = ok->geometry().center() - QPoint(ok->width() / 2 - 6, 0);
  EXPECT_EQ(shot.pixelColor(insideOk), accent);
  EXPECT_NE(shot.pixelColor(insideCancel), accent);
  EXPECT_EQ(shot.pixelColor(insideCancel), shot.pixelColor(2, 2));
}

// The darkest pixel of a rectangle: where its text is drawn.
int darkest(const QImage& shot, QRect r) {
  int least = 255;
  r = r.intersected(shot.rect());
  for (int y = r.top(); y <= r.bottom(); ++y)
    for (int x = r.left(); x <= r.right(); ++x) least = std::min(least, qGray(shot.pixel(x, y)));
  return least;
}

// A menu entry without an action reads as disabled, and a ticked check box shows its tick on the
// accent colour, in both themes.
TEST_F(ThemeTest, DisabledMenuEntriesAreGreyAndTickedBoxesShowATick) {
  UiInstance& ui = startedWith("main", false);
  for (ThemeMode mode : {ThemeMode::light, ThemeMode::dark}) {
    SCOPED_TRACE(mode == ThemeMode::light ? "light" : "dark");
    QWidget window;
    ui.theme().attach(&window);
    ASSERT_TRUE(await(ui.theme().changeDarkMode(mode)).done);
    auto* column = new QVBoxLayout(&window);
    auto* ticked = new QCheckBox(QStringLiteral("Lock after session end"));
    ticked->setChecked(true);
    auto* unticked = new QCheckBox(QStringLiteral("Mute"));
    column->addWidget(ticked);
    column->addWidget(unticked);
    auto* menu = new QMenu(&window);
    QAction* enabled = menu->addAction(QStringLiteral("Refresh"));
    QAction* disabled = menu->addAction(QStringLiteral("Restart remote device"));
    disabled->setEnabled(false);
    window.show();
    menu->popup(QPoint(0, 0));
    drainEvents();

    const QImage menuShot = menu->grab().toImage();
    const QString name = mode == ThemeMode::light ? QStringLiteral("light") : QStringLiteral("dark");
    EXPECT_TRUE(menuShot.save(QStringLiteral(KESTRINE_SCREENSHOT_DIR "/theme_menu_disabled_%1.png").arg(name)));
    const int bg = qGray(menuShot.pixel(menu->actionGeometry(disabled).topLeft() + QPoint(2, 2)));
    const int textOn = darkest(menuShot, menu->actionGeometry(enabled));
    const int textOff = darkest(menuShot, menu->actionGeometry(disabled));
    if (mode == ThemeMode::light) {
      EXPECT_LT(textOn, 60) << "enabled text is dark";
      EXPECT_GT(textOff, textOn + 50) << "disabled text is lighter";
      EXPECT_LT(textOff, bg) << "and still drawn";
    } else {
      // On the dark menu the text is light: compare how far each stands from the background.
      int brightestOn = 0, brightestOff = 0;
      for (auto [a, out] : {std::pair{enabled, &brightestOn}, std::pair{disabled, &brightestOff}}) {
        const QRect r = menu->actionGeometry(a);
        for (int y = r.top(); y <= r.bottom(); ++y)
          for (int x = r.left(); x <= r.right(); ++x) *out = std::max(*out, qGray(menuShot.pixel(x, y)));
      }
      EXPECT_GT(brightestOn, 220);
      EXPECT_LT(brightestOff, brightestOn - 50);
      EXPECT_GT(brightestOff, bg);
    }

    const QImage boxes = window.grab().toImage();
    EXPECT_TRUE(boxes.save(QStringLiteral(KESTRINE_SCREENSHOT_DIR "/theme_check_boxes_%1.png").arg(name)));
    const auto indicatorColours = [&](QCheckBox* box) {
      QStyleOptionButton option;
      option.initFrom(box);
      const QRect r = box->style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, box)
                          .translated(box->pos());
      std::set<QRgb> colours;
      int white = 0, accent = 0;
      for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x) {
          const QColor c = boxes.pixelColor(x, y);
          if (c.red() > 235 && c.green() > 235 && c.blue() > 235) ++white;
          if (c.blue() > 200 && c.red() < 60 && c.green() > 80 && c.green() < 150) ++accent;
        }
      return std::pair{white, accent};
    };
    const auto [tick, fill] = indicatorColours(ticked);
    EXPECT_GT(fill, 20) << "the accent box";
    EXPECT_GT(tick, 4) << "a white tick on it, not a solid square";
    EXPECT_EQ(indicatorColours(unticked).second, 0) << "an empty box";
    menu->hide();
  }
}

}  // namespace
}  // namespace kestrine::ui::testing
