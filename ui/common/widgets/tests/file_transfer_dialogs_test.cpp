// Pictures of the file-transfer questions, taken from the screen under Xvfb (offscreen they are
// grabbed from the widgets): the overwrite question with its tip and "for all" box, and the
// deletion of a folder's file.
#include <QCheckBox>
#include <QDeadlineTimer>
#include <QDir>
#include <QGuiApplication>
#include <QLabel>
#include <QScreen>
#include <QSet>

#include "common/overlay_dialogs.h"
#include "utils/text_helpers.h"
#include "common/theme.h"
#include "common/widgets/dialog/file_transfer_dialogs.h"
#include "dialog_test_support.h"

namespace kestrine::ui::testing {
namespace {

// On xcb the pixels are read back from the screen, so the picture has what the display server
// shows; on other platforms the widget renders itself. Both ways end in RGB32, which leaves
// transparency out of the colour count.
QImage transferPicture(QWidget& window) {
  if (QGuiApplication::platformName() == QLatin1String("xcb"))
    return window.screen()->grabWindow(window.winId()).toImage().convertToFormat(QImage::Format_RGB32);
  return window.grab().toImage().convertToFormat(QImage::Format_RGB32);
}

// Counts the different colours on every second pixel of every second row, about a quarter of the
// picture. A blank window gives 1, so a low count means that nothing was drawn.
int transferColours(const QImage& image) {
  QSet<QRgb> seen;
  for (int y = 0; y < image.height(); y += 2)
    for (int x = 0; x < image.width(); x += 2) seen.insert(image.pixel(x, y));
  return static_cast<int>(seen.size());
}

class FileTransferDialogPictures : public UiInstanceTest {
 protected:
  // The base class has to run first and the instance has to be started, because the translator,
  // the theme and the window's colours all come from it.
  void SetUp() override {
    UiInstanceTest::SetUp();
    UiInstance& instance = started();
    PlatformFFI& ffi = instance.ffi();
    dialogs_.setTranslator([&ffi](const QString& k) { return translate(ffi, k); });
    dialogs_.setTheme(&instance.theme());
    instance.theme().attach(&window_);
    window_.resize(720, 420);
    dialogs_.setOverlayState(&window_);
    window_.show();
  }
  void TearDown() override {
    // The dialogs go before the base class tears down, since their translator and theme refer to
    // the instance.
    dialogs_.dismissAll();
    settle();
    UiInstanceTest::TearDown();
  }
  // The dialog drawn whole inside the window, then its picture saved under `name`.
  void shoot(const char* dialogName, const QString& name) {
    // A fatal assertion in this helper ends the helper, not the test that called it, so the test's
    // own checks still run.
    ASSERT_TRUE(processUntil([&] {
      auto* d = window_.findChild<QWidget*>(QLatin1String(dialogName));
      return d && d->isVisible();
    }));
    auto* frame = window_.findChild<CustomAlertDialog*>();
    ASSERT_NE(frame, nullptr);
    EXPECT_TRUE(window_.rect().contains(QRect(frame->mapTo(&window_, QPoint(0, 0)), frame->size())));
    // Every text of the dialog has the room it needs: none is cut.
    for (QLabel* l : frame->findChildren<QLabel*>()) {
      if (!l->isVisible() || l->text().isEmpty()) continue;
      // A wrapping label needs a height that depends on its width, so it is asked for at the width
      // it really has; other labels answer with their size hint.
      const int needed = l->hasHeightForWidth() ? l->heightForWidth(l->width()) : l->sizeHint().height();
      EXPECT_GE(l->height(), needed) << "cut below: " << l->text().toStdString();
      // A label can have its full height and still be pushed over the frame's edge, so its
      // rectangle is checked in the frame's coordinates too.
      const QRect inFrame(l->mapTo(frame, QPoint(0, 0)), l->size());
      EXPECT_TRUE(frame->rect().contains(inFrame)) << "cut at the dialog's edge: " << l->text().toStdString();
    }
    // The condition turns true once 400 ms have passed, so events are handled for that long and
    // the window gets painted before the screen is read.
    const QDeadlineTimer drawn(400);
    processUntil([&drawn] { return drawn.hasExpired(); });
    settle();
    const QImage shot = transferPicture(window_);
    ASSERT_FALSE(shot.isNull());
    EXPECT_GT(transferColours(shot), 20);
    const QString dir = qEnvironmentVariableIsSet("KESTRINE_SHOTS_DIR") ? qEnvironmentVariable("KESTRINE_SHOTS_DIR")
                                                                         : QStringLiteral(KESTRINE_SCREENSHOT_DIR);
    QDir().mkpath(dir);
    EXPECT_TRUE(shot.save(dir + QLatin1Char('/') + name)) << name.toStdString();
  }
  // A missing label and a hidden one both give an empty string, so comparing with an expected text
  // also checks that the label is visible.
  QString text(const char* name) {
    auto* l = window_.findChild<QLabel*>(QLatin1String(name));
    return l && l->isVisible() ? l->text() : QString();
  }
  // Declared before the manager and so destroyed after it: the overlay window outlives the
  // dialogs' owner.
  QWidget window_;
  OverlayDialogManager dialogs_;
};

TEST_F(FileTransferDialogPictures, PictureOfTheOverwriteQuestion) {
  // The task is kept and not awaited yet: the question stays open for the picture and gets its
  // answer from dismissAll() below.
  auto asked = dialog::showFileOverwriteDialog(dialogs_, QStringLiteral("Overwrite"),
                                               QStringLiteral("/home/ada/Downloads/quarterly report (final).pdf"), true,
                                               true);
  shoot("fileOverwriteDialog", QStringLiteral("file_overwrite_question_xvfb.png"));
  EXPECT_FALSE(text("fileOverwriteQuestion").isEmpty());
  EXPECT_EQ(text("fileIdenticalTip"), QStringLiteral("The two files are identical."));
  auto* box = window_.findChild<QCheckBox*>(QStringLiteral("forAllBox"));
  ASSERT_NE(box, nullptr);
  EXPECT_TRUE(box->isVisible());
  for (const char* b : {"action:Cancel", "action:Skip", "action:OK"})
    EXPECT_NE(window_.findChild<QPushButton*>(QLatin1String(b)), nullptr) << b;
  dialogs_.dismissAll();
  const auto answer = await(std::move(asked));
  ASSERT_TRUE(answer.value);
  EXPECT_EQ(answer.value->answer, std::nullopt);  // closed from outside: skipped
}

TEST_F(FileTransferDialogPictures, PictureOfTheDeleteConfirmation) {
  auto asked = dialog::showFileRemoveDialog(
      dialogs_, QStringLiteral("Not an empty directory (2/5)"),
      QStringLiteral("Are you sure you want to delete the file of this directory?\n\n\n/srv/share/photos/2026/beach.jpg"),
      true);
  shoot("fileRemoveDialog", QStringLiteral("file_delete_confirmation_xvfb.png"));
  EXPECT_EQ(text("fileRemoveWarning"), QStringLiteral("This is irreversible!"));
  EXPECT_NE(window_.findChild<QCheckBox*>(QStringLiteral("forAllBox")), nullptr);
  dialogs_.dismissAll();
  const auto answer = await(std::move(asked));
  ASSERT_TRUE(answer.value);
  // Closing from outside is neither yes nor no, so the answer stays unset instead of turning into
  // a refusal.
  EXPECT_EQ(answer.value->ok, std::nullopt);
}

// Without an overlay nothing can be asked: the questions answer as a window without dialogs.
TEST(FileTransferDialogs, WithoutAnOverlayTheQuestionsAnswerNothing) {
  // This manager never gets setOverlayState(), which is what makes each question below finish at
  // once.
  OverlayDialogManager none;
  const auto removed = await(dialog::showFileRemoveDialog(none, QStringLiteral("t"), QStringLiteral("c"), true));
  ASSERT_TRUE(removed.value);
  EXPECT_EQ(removed.value->ok, std::nullopt);
  EXPECT_FALSE(removed.value->forAll);
  const auto overwrite = await(dialog::showFileOverwriteDialog(none, QStringLiteral("t"), QStringLiteral("c"), true, false));
  ASSERT_TRUE(overwrite.value);
  EXPECT_EQ(overwrite.value->answer, std::nullopt);
  int submits = 0;
  const auto renamed = await(dialog::showFileRenameDialog(
      none, QStringLiteral("t"), QStringLiteral("n"), [&](QString) -> QCoro::Task<std::optional<QString>> {
        // Counts the calls of the submit callback; the count must stay 0, as no name can be
        // entered without a prompt.
        ++submits;
        co_return std::nullopt;
      }));
  EXPECT_TRUE(renamed.done);
  EXPECT_EQ(submits, 0);
}

}  // namespace
}  // namespace kestrine::ui::testing
