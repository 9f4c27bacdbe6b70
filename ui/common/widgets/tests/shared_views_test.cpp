/*
 * Runs the remote-modification checks, the block over a widget, the error banner, the
 * preset-password warning and the avatar against answers scripted for the core. A test scripts the
 * answers first and then calls the function or builds the widget, since the warning begins in its
 * waiting state and settles when the reply comes in. Results are read from the observable flag or
 * text, from the widgets and from the log of calls. The access options are stored through the core
 * rather than in the fixture, so they are emptied again after each fixture test. The avatar needs
 * no core and has a plain test.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QPainter>
#include <QProgressBar>
#include <QToolButton>
#include <QVBoxLayout>

#include "ui_test_fixture.h"
#include "step_clock.h"
#include "common/widgets/remote_block.h"
#include "common/widgets/shared_views.h"
#include "utils/text_helpers.h"

namespace kestrine::ui::utils {
namespace {

using namespace kestrine::ui::testing;

using testing::StepClock;

class SharedViewsTest : public UiInstanceTest {
 protected:
  void SetUp() override {
    UiInstanceTest::SetUp();
    started();
  }
  // The options are emptied while the bridge can still be called, that is before the base class
  // tears down.
  void TearDown() override {
    setOption("access-mode", QString());
    setOption("allow-remote-config-modification", QString());
    UiInstanceTest::TearDown();
  }
  // Waits until the store is done, so a check made right after it sees the new value.
  void setOption(const char* key, const QString& value) {
    ASSERT_TRUE(await(instance_->ffi().bind().mainSetOption(QString::fromLatin1(key), value)).done);
  }
  PlatformFFI& ffi() { return instance_->ffi(); }
};

// The control permission comes first: "true" frees even in view mode, "false" blocks even with
// full access and "Y". Any other answer leaves it to the access mode. There "view" blocks despite
// "Y", "full" frees despite "N", and "custom" is free with "Y" but blocked with an empty option.
TEST_F(SharedViewsTest, CanBeBlockedTable) {
  struct Case {
    const char* common;  // is-remote-modify-enabled-by-control-permissions
    const char* access;
    const char* allow;
    bool blocked;
  };
  const Case cases[] = {
      {"true", "view", "", false},     {"false", "full", "Y", true},   {"", "view", "Y", true},
      {"", "full", "", false},         {"", "full", "N", false},       {"", "custom", "Y", false},
      {"", "custom", "", true},        {"", "", "N", true},            {"other", "custom", "Y", false},
      {"true", "custom", "", false},
  };
  for (const Case& c : cases) {
    // The answer is pasted between quotes, so an empty string is a real, empty answer from the
    // core.
    ASSERT_TRUE(script((std::string(R"({"main_get_common":{"answer":")") + c.common + "\"}}").c_str()));
    setOption("access-mode", QString::fromLatin1(c.access));
    setOption("allow-remote-config-modification", QString::fromLatin1(c.allow));
    auto out = await(canBeBlocked(ffi()));
    ASSERT_TRUE(out.value);
    EXPECT_EQ(*out.value, c.blocked) << c.common << "/" << c.access << "/" << c.allow;
  }
}

TEST_F(SharedViewsTest, ShouldBeBlockedByRecentLocalMouse) {
  StepClock clock;
  ObservableFlag flag;
  const struct {
    qint64 mouseBefore;  // ms before the check began
    bool blocked;
  } rows[] = {{50, true}, {119, true}, {120, false}, {500, false}};
  for (const auto& row : rows) {
    // The mouse time is worked out from the clock at the start of each row, so its age does not
    // depend on the rows before.
    const qint64 mouse = clock.now - row.mouseBefore;
    ASSERT_TRUE(script(QStringLiteral(R"({"main_get_mouse_time":{"answer":%1}})").arg(mouse).toUtf8().constData()));
    const qsizetype before = callLog().size();
    ASSERT_TRUE(await(shouldBeBlocked(ffi(), clock, flag)).done);
    EXPECT_EQ(flag.value(), row.blocked) << row.mouseBefore;
    // The order counts: the core is told to check the mouse before its time is read.
    EXPECT_EQ(callNames(callLog(before)), (QStringList{"main_check_mouse_time", "main_get_mouse_time"}));
    // The check waits 120 ms, and the limit is the same number: a mouse time 119 ms before the
    // start blocks, one of exactly 120 ms does not.
    EXPECT_EQ(clock.waits.back(), 120);
  }
  // A permission check that says no clears the flag without asking for the mouse.
  flag.set(true);
  const qsizetype before = callLog().size();
  // The flag was set just before, so finding it false shows that it was cleared and not merely
  // left alone.
  ASSERT_TRUE(await(shouldBeBlocked(ffi(), clock, flag, []() -> QCoro::Task<bool> { co_return false; })).done);
  EXPECT_FALSE(flag.value());
  EXPECT_TRUE(callLog(before).isEmpty());
}

TEST_F(SharedViewsTest, RemoteBlockDisablesTheChildAndShowsTheMask) {
  ObservableFlag flag;
  auto* child = new QToolButton;
  RemoteBlock block(ffi(), flag, child, true);
  block.resize(200, 100);
  block.show();
  // The mask exists from the start and is just hidden, so it can be found before anything is
  // blocked.
  auto* mask = block.findChild<QWidget*>(QStringLiteral("remoteBlockMask"));
  ASSERT_TRUE(mask);
  EXPECT_TRUE(child->isEnabled());
  EXPECT_FALSE(mask->isVisible());
  child->setFocus();
  // Setting the flag is all it takes: the block follows it at once, disables the child and lays
  // the mask over its whole area.
  flag.set(true);
  EXPECT_FALSE(child->isEnabled());
  EXPECT_FALSE(child->hasFocus());
  EXPECT_TRUE(mask->isVisible());
  EXPECT_EQ(mask->geometry(), block.rect());
  // The leave event is sent by hand because no real pointer moves here. Leaving clears the shared
  // flag itself, and the child and the mask follow from that.
  QEvent leave(QEvent::Leave);
  QApplication::sendEvent(&block, &leave);
  EXPECT_FALSE(flag.value());
  EXPECT_TRUE(child->isEnabled());
  EXPECT_FALSE(mask->isVisible());
}

TEST_F(SharedViewsTest, ErrorBannerFollowsErrorAndLoading) {
  ObservableText error;
  ObservableFlag loading;
  int closed = 0;
  // Declared after the texts, flags and counter the banner refers to, so the holder and the banner
  // in it are destroyed first.
  QWidget holder;
  auto& banner = *new ErrorBanner(ffi(), instance_->theme(), error, loading, [&] { ++closed; }, &holder);
  holder.show();
  // The holder is visible, so it is the empty error that keeps the banner hidden.
  EXPECT_FALSE(banner.isVisible());
  error.set(QStringLiteral("Wrong credentials"));
  EXPECT_TRUE(banner.isVisible());
  EXPECT_EQ(banner.textLabel()->text(), QStringLiteral("Wrong credentials"));
  EXPECT_EQ(banner.textLabel()->toolTip(), plainToolTip(QStringLiteral("Wrong credentials")));
  EXPECT_TRUE(banner.textLabel()->textInteractionFlags() & Qt::TextSelectableByMouse);
  // Loading hides the banner while the error text stays set.
  loading.set(true);
  EXPECT_FALSE(banner.isVisible());
  loading.set(false);
  static_cast<QToolButton*>(banner.closeButton())->click();
  EXPECT_EQ(closed, 1);
}

TEST_F(SharedViewsTest, PresetPasswordWarningByAnswerAndBuiltInSwitch) {
  struct Case {
    const char* script;
    PresetPasswordWarning::State state;
  };
  // The warning needs a preset password and a built-in option other than "Y"; "N" or no scripted
  // option leaves it shown. A failed call has a state of its own, so it is not taken for "no
  // preset password".
  const Case cases[] = {
      {R"({"is_preset_password":{"answer":true}})", PresetPasswordWarning::State::shown},
      {R"({"is_preset_password":{"answer":true},"main_get_buildin_option":{"answer":"N"}})",
       PresetPasswordWarning::State::shown},
      {R"({"is_preset_password":{"answer":true},"main_get_buildin_option":{"answer":"Y"}})",
       PresetPasswordWarning::State::hidden},
      {R"({"is_preset_password":{"answer":false}})", PresetPasswordWarning::State::hidden},
      {R"({"is_preset_password":{"error":{"code":"X","message":"no store"}}})", PresetPasswordWarning::State::error},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(script(c.script));
    PresetPasswordWarning warning(ffi());
    // The reply is handled when events run, so right after construction the state is still waiting
    // and the progress bar is there.
    EXPECT_EQ(warning.state(), PresetPasswordWarning::State::waiting);
    EXPECT_TRUE(warning.findChild<QProgressBar*>());
    ASSERT_TRUE(processUntil([&] { return warning.state() != PresetPasswordWarning::State::waiting; }));
    EXPECT_EQ(warning.state(), c.state) << c.script;
    // The warning box must exist in the shown state and be absent in the others, not just hidden.
    EXPECT_EQ(bool(warning.findChild<QWidget*>(QStringLiteral("presetWarning"))),
              c.state == PresetPasswordWarning::State::shown);
    if (c.state == PresetPasswordWarning::State::error) {
      EXPECT_TRUE(warning.findChild<QLabel*>(QStringLiteral("presetError"))->text().startsWith(QStringLiteral("Error: ")));
    }
  }
}

TEST_F(SharedViewsTest, ScreenshotOfErrorBannerAndPresetWarning) {
  ASSERT_TRUE(script(R"({"is_preset_password":{"answer":true}})"));
  QWidget page;
  page.setObjectName(QStringLiteral("page"));
  instance_->theme().attach(&page);
  auto* layout = new QVBoxLayout(&page);
  ObservableText error(QStringLiteral("Failed to connect to the account server"));
  ObservableFlag loading;
  auto* errorBanner = new ErrorBanner(ffi(), instance_->theme(), error, loading, {});
  layout->addWidget(errorBanner);
  auto* warning = new PresetPasswordWarning(ffi());
  layout->addWidget(warning);
  layout->addStretch();
  page.resize(520, 220);
  page.show();
  ASSERT_TRUE(processUntil([&] { return warning->state() != PresetPasswordWarning::State::waiting; }));
  // The state has changed, but layout and painting may still be queued; they have to be through
  // before the picture is taken.
  drainEvents();
  const QImage shot = page.grab().toImage();
  const QString path = QDir(QStringLiteral(KESTRINE_SCREENSHOT_DIR)).filePath(QStringLiteral("error_banner_preset_warning.png"));
  ASSERT_TRUE(shot.save(path)) << path.toStdString();
  // The banner's colour and the warning's yellow are both on the picture.
  bool yellow = false, banner = false;
  const QColor bannerColor = instance_->theme().color().errorBannerColor;
  // Every second pixel is enough, because both colours fill whole areas.
  for (int y = 0; y < shot.height(); y += 2) {
    for (int x = 0; x < shot.width(); x += 2) {
      const QColor c = shot.pixelColor(x, y);
      yellow |= c == QColor(0xFF, 0xEB, 0x3B);
      // Comparing rgb() leaves out alpha and the way QColor stores a colour, so just the three
      // channels count.
      banner |= c.rgb() == bannerColor.rgb();
    }
  }
  EXPECT_TRUE(yellow);
  EXPECT_TRUE(banner);
  // The close button sits on the banner's colour, not on a box of the window's background.
  const QWidget* close = errorBanner->closeButton();
  // One pixel inside the button's corner, in the page's coordinates, where a background of its own
  // would show.
  const QPoint corner = close->mapTo(&page, QPoint(1, 1));
  EXPECT_EQ(shot.pixelColor(corner).rgb(), bannerColor.rgb());
}

// Makes a 4 by 2 blue PNG in memory and wraps it as a data URL. The blanks at both ends are on
// purpose: the avatar has to accept the text in spite of them.
QString pngDataUrl() {
  QImage image(4, 2, QImage::Format_ARGB32);
  image.fill(Qt::blue);
  QByteArray png;
  QBuffer buffer(&png);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return QStringLiteral(" data:image/png;base64,") + QString::fromLatin1(png.toBase64()) + QStringLiteral(" ");
}

TEST(SharedViewsPlain, AvatarFromDataTextOrFallback) {
  AvatarView good(pngDataUrl(), 40, std::nullopt, new QLabel(QStringLiteral("A")));
  EXPECT_TRUE(good.showsImage());
  good.show();
  EXPECT_FALSE(good.showsFallback());
  const QImage painted = good.grab().toImage();
  // The centre of the 40 pixel avatar, which the picture has to cover.
  EXPECT_EQ(painted.pixelColor(20, 20), QColor(Qt::blue));
  EXPECT_NE(painted.pixelColor(1, 1), QColor(Qt::blue));  // outside the circle

  // None of these texts yields a picture, be it for a bad or absent payload, for blanks alone or
  // for a scheme that is not loaded, so each must end with the fallback visible.
  for (const QString& text : {QStringLiteral("data:image/png;base64,@@not-base64@@"), QStringLiteral("data:image/png"),
                              QStringLiteral("data:image/png;base64,aGVsbG8="), QStringLiteral("   "),
                              QStringLiteral("ftp://x/y.png")}) {
    AvatarView broken(text, 40, 4, new QLabel(QStringLiteral("A")));
    broken.show();
    EXPECT_FALSE(broken.showsImage()) << text.toStdString();
    EXPECT_TRUE(broken.showsFallback()) << text.toStdString();
  }
}

}  // namespace
}  // namespace kestrine::ui::utils
