#include <gtest/gtest.h>

#include <QApplication>
#include <QBuffer>
#include <QClipboard>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>

#include "utils/text_helpers.h"
#include "ui_test_fixture.h"
#include "common/widgets/brand_views.h"

namespace kestrine::ui::utils {
namespace {

using namespace kestrine::ui::testing;

QByteArray png(QColor colour, QSize size = {8, 4}) {
  QImage image(size, QImage::Format_ARGB32);
  image.fill(colour);
  QByteArray out;
  QBuffer buffer(&out);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return out;
}

const QByteArray kSquareSvg =
    R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 10 10"><rect width="10" height="10" fill="#00ff00"/></svg>)";

// Assets from a map; records every name asked for.
struct FakeAssets {
  QMap<QString, QByteArray> files;
  QStringList asked;
  AssetLoader loader() {
    return [this](const QString& name) -> std::optional<QByteArray> {
      asked << name;
      if (!files.contains(name)) return std::nullopt;
      return files.value(name);
    };
  }
};

TEST(BrandViews, LogoProbedOncePerBrightness) {
  // A view probes for its palette's brightness as it is made, then once more per other brightness.
  QPalette lightPalette;
  lightPalette.setColor(QPalette::Window, Qt::white);
  QPalette darkPalette;
  darkPalette.setColor(QPalette::Window, QColor(0x24, 0x25, 0x2B));
  QWidget lightParent;
  lightParent.setPalette(lightPalette);
  FakeAssets assets;
  LogoView none(assets.loader(), &lightParent);
  EXPECT_EQ(assets.asked, (QStringList{"assets/logo_light.png", "assets/logo.png"}));
  none.setDark(true);
  none.setDark(true);
  EXPECT_TRUE(none.pixmap().isNull());
  EXPECT_TRUE(none.isHidden());
  EXPECT_EQ(none.probes(), 2);
  EXPECT_EQ(assets.asked, (QStringList{"assets/logo_light.png", "assets/logo.png", "assets/logo_dark.png", "assets/logo.png"}));

  assets.asked.clear();
  assets.files.insert(QStringLiteral("assets/logo_light.png"), png(Qt::red, {600, 60}));
  LogoView light(assets.loader(), &lightParent);
  light.setDark(false);
  EXPECT_EQ(light.probes(), 1);
  EXPECT_EQ(assets.asked, QStringList{"assets/logo_light.png"});
  EXPECT_EQ(light.pixmap().size(), QSize(300, 30));  // fitted within 300 x 60
  EXPECT_FALSE(light.isHidden());
  // The window turning dark asks for the dark logo; without it and without a common one, none shows.
  lightParent.setPalette(darkPalette);
  EXPECT_EQ(light.probes(), 2);
  EXPECT_TRUE(light.pixmap().isNull());
  EXPECT_TRUE(light.isHidden());
  lightParent.setPalette(lightPalette);
  EXPECT_EQ(light.probes(), 2) << "each brightness is probed once";
  EXPECT_FALSE(light.pixmap().isNull());

  assets.files.insert(QStringLiteral("assets/logo.png"), QByteArray("not a png"));
  LogoView broken(assets.loader());
  broken.setDark(true);
  EXPECT_TRUE(broken.pixmap().isNull());
}

TEST(BrandViews, IconsAndPlatformImages) {
  FakeAssets assets;
  assets.files.insert(QStringLiteral("assets/icon.svg"), kSquareSvg);
  const QPixmap svgIcon = loadIcon(32, assets.loader());
  ASSERT_FALSE(svgIcon.isNull());
  EXPECT_EQ(svgIcon.size(), QSize(32, 32));
  EXPECT_EQ(svgIcon.toImage().pixelColor(16, 16), QColor(0, 255, 0));
  EXPECT_EQ(assets.asked, (QStringList{"assets/icon.png", "assets/icon.svg"}));

  const struct {
    const char* platform;
    const char* asset;
  } rows[] = {{"Mac OS", "assets/mac.svg"}, {"Linux", "assets/linux.svg"}, {"Android", "assets/android.svg"},
              {"Windows", "assets/win.svg"}, {"something", "assets/win.svg"}};
  for (const auto& row : rows) {
    assets.asked.clear();
    getPlatformImage(QString::fromLatin1(row.platform), 50, assets.loader());
    EXPECT_EQ(assets.asked, QStringList{row.asset}) << row.platform;
  }
  assets.asked.clear();
  const QPixmap empty = getPlatformImage(QString(), 24, assets.loader());
  EXPECT_EQ(empty.size(), QSize(24, 24));
  EXPECT_TRUE(assets.asked.isEmpty());

  EXPECT_EQ(iconHardDrive().size(), QSize(200, 200));
  EXPECT_EQ(&iconHardDrive(), &iconHardDrive());
}

class BrandViewsCore : public UiInstanceTest {
 protected:
  void SetUp() override {
    UiInstanceTest::SetUp();
    started();
  }
};

TEST_F(BrandViewsCore, PoweredByLineHiddenOnlyByY) {
  ASSERT_TRUE(script(R"({"main_get_buildin_option":{"answer":"Y"}})"));
  EXPECT_EQ(loadPowered(instance_->ffi(), {}), nullptr);
  ASSERT_TRUE(script(R"({"main_get_buildin_option":{"answer":"N"}})"));
  QUrl opened;
  std::unique_ptr<QWidget> line(loadPowered(instance_->ffi(), [&](const QUrl& u) { opened = u; }));
  ASSERT_TRUE(line);
  static_cast<QPushButton*>(line.get())->click();
  EXPECT_EQ(opened, QUrl(QString::fromLatin1(kProductWebsite)));
}

TEST_F(BrandViewsCore, NetworkErrorPlaceholderAndFingerprint) {
  ObservableFlag serverError;
  ObservableText errorText(QStringLiteral("connection refused"));
  int refreshed = 0;
  QWidget holder;
  auto* box = netWorkErrorWidget(instance_->ffi(), {&serverError, &errorText, [&] { ++refreshed; }});
  box->setParent(&holder);
  holder.show();
  auto* tip = box->findChild<QLabel*>(QStringLiteral("networkErrorTip"));
  EXPECT_TRUE(tip->isVisible());
  EXPECT_EQ(box->findChild<QLabel*>(QStringLiteral("networkErrorText"))->text(), QStringLiteral("connection refused"));
  serverError.set(true);
  EXPECT_FALSE(tip->isVisible());
  box->findChild<QPushButton*>(QStringLiteral("networkErrorRetry"))->click();
  EXPECT_EQ(refreshed, 1);

  QStringList toasts;
  const auto toast = [&](const QString& t) { toasts << t; };
  onCopyFingerprint(instance_->ffi(), QString(), toast);
  onCopyFingerprint(instance_->ffi(), QStringLiteral("ab:cd"), toast);
  EXPECT_EQ(toasts, (QStringList{translate(instance_->ffi(), QStringLiteral("no fingerprints")), "ab:cd\nCopied"}));
  EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("ab:cd"));
}

}  // namespace
}  // namespace kestrine::ui::utils
