// The dialog manager's map of tagged dialogs, the dialog frame's key rules, buttons, countdowns,
// the loading dialog and toasts, driven with QTest events on an offscreen window.
#include <cstdlib>
#include <memory>

#include "common/overlay_dialogs.h"

#include <QFontMetrics>
#include <QLabel>
#include <QScrollBar>
#include <QScrollArea>
#include <QPushButton>
#include <QTest>

#include "dialog_test_support.h"

namespace kestrine::ui::testing {
namespace {

// A window whose content is the dialogs' overlay.
class DialogsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    window_.resize(800, 600);
    window_.show();
    dialogs_.setOverlayState(&window_);
  }
  void TearDown() override {
    dialogs_.dismissAll();
    settle();
  }

  // A dialog of one button that closes it with "ok"; the close function is kept.
  DialogBuilder simple(DialogClose* keep = nullptr) {
    return [this, keep](DialogClose close, QWidget*) -> QWidget* {
      if (keep) *keep = close;
      CustomAlertDialog::Options o;
      o.content = new QLabel(QStringLiteral("body"));
      o.actions = {dialogButton(dialogs_, QStringLiteral("OK"), [close] { close(QStringLiteral("ok")); })};
      return new CustomAlertDialog(std::move(o));
    };
  }
  int entries() { return window_.findChildren<QWidget*>(QStringLiteral("overlayDialogMask"), Qt::FindDirectChildrenOnly).size(); }

  QWidget window_;
  OverlayDialogManager dialogs_;
};

TEST_F(DialogsTest, UntaggedAndLoadingDialogsCountTags) {
  auto first = dialogs_.show(simple());
  auto second = dialogs_.show(simple());
  EXPECT_EQ(dialogs_.showLoading(QStringLiteral("Connecting...")), QStringLiteral("2"));
  EXPECT_EQ(dialogs_.tags(), (QStringList{"0", "1", "2"}));
  EXPECT_TRUE(dialogs_.existing(QStringLiteral("1")));
  EXPECT_EQ(entries(), 3);

  dialogs_.dismissByTag(QStringLiteral("1"));
  EXPECT_FALSE(dialogs_.existing(QStringLiteral("1")));
  const auto secondResult = await(std::move(second));
  ASSERT_TRUE(secondResult.value);
  EXPECT_FALSE(secondResult.value->isValid());
  // Tags are never reused within a manager.
  auto third = dialogs_.show(simple());
  EXPECT_EQ(dialogs_.tags(), (QStringList{"0", "2", "3"}));

  dialogs_.dismissAll();
  EXPECT_TRUE(dialogs_.tags().isEmpty());
  EXPECT_FALSE(await(std::move(first)).value->isValid());
  EXPECT_FALSE(await(std::move(third)).value->isValid());
  settle();
  EXPECT_EQ(entries(), 0);
}

TEST_F(DialogsTest, CloseCompletesWithItsResultOnce) {
  DialogClose close;
  auto shown = dialogs_.show(simple(&close), QStringLiteral("t"));
  auto* ok = window_.findChild<QPushButton*>();
  ASSERT_NE(ok, nullptr);
  QTest::mouseClick(ok, Qt::LeftButton);
  const auto result = await(std::move(shown));
  ASSERT_TRUE(result.value);
  EXPECT_EQ(result.value->toString(), QStringLiteral("ok"));
  EXPECT_FALSE(dialogs_.existing(QStringLiteral("t")));
  close(QStringLiteral("late"));  // ignored
  settle();
  EXPECT_EQ(entries(), 0);
}

TEST_F(DialogsTest, ReusedTagClosesTheOlderDialogAndItsCloseLeavesTheNewerAlone) {
  DialogClose closeOld;
  auto older = dialogs_.show(simple(&closeOld), QStringLiteral("t"));
  auto newer = dialogs_.show(simple(), QStringLiteral("t"));
  // The older one is closed at once instead of staying on screen out of reach.
  const auto olderResult = await(std::move(older));
  ASSERT_TRUE(olderResult.value);
  EXPECT_FALSE(olderResult.value->isValid());
  settle();
  EXPECT_EQ(entries(), 1);

  closeOld(QStringLiteral("stale"));
  EXPECT_TRUE(dialogs_.existing(QStringLiteral("t")));
  EXPECT_EQ(entries(), 1);

  dialogs_.dismissByTag(QStringLiteral("t"));
  EXPECT_FALSE(await(std::move(newer)).value->isValid());
  settle();
  EXPECT_EQ(entries(), 0);
}

TEST_F(DialogsTest, NoOverlayFailsWithoutShowingAnything) {
  OverlayDialogManager bare;
  bool built = false;
  auto shown = bare.show([&](DialogClose, QWidget*) -> QWidget* {
    built = true;
    return new QWidget;
  });
  const auto result = await(std::move(shown));
  const auto error = result.errorAs<OverlayError>();
  ASSERT_TRUE(error);
  EXPECT_EQ(QString::fromUtf8(error->what()), kNoOverlayError);
  EXPECT_FALSE(built);
  EXPECT_TRUE(bare.tags().isEmpty());

  // Without an overlay of its own, the navigator's.
  bare.setNavigator([this] { return &window_; });
  auto onNavigator = bare.show(simple());
  EXPECT_EQ(entries(), 1);
  bare.dismissAll();
  EXPECT_TRUE(await(std::move(onNavigator)).done);
}

TEST_F(DialogsTest, MaskClick) {
  for (const bool dismiss : {false, true}) {
    SCOPED_TRACE(dismiss);
    auto shown = dialogs_.show(simple(), QStringLiteral("m"), dismiss, dismiss);
    auto* mask = window_.findChild<QWidget*>(QStringLiteral("overlayDialogMask"));
    ASSERT_NE(mask, nullptr);
    auto* frame = mask->findChild<CustomAlertDialog*>();
    ASSERT_NE(frame, nullptr);
    settle();
    // Inside the dialog: never closes.
    QTest::mouseClick(mask, Qt::LeftButton, {}, frame->geometry().center());
    EXPECT_TRUE(dialogs_.existing(QStringLiteral("m")));
    QTest::mouseClick(mask, Qt::LeftButton, {}, QPoint(3, 3));
    EXPECT_EQ(dialogs_.existing(QStringLiteral("m")), !dismiss);
    if (!dismiss) dialogs_.dismissAll();
    EXPECT_TRUE(await(std::move(shown)).done);
    settle();
  }
}

TEST_F(DialogsTest, DialogKeyRules) {
  int submits = 0, cancels = 0, pressed = 0;
  CustomAlertDialog::Options o;
  o.content = new QLabel(QStringLiteral("body"));
  o.actions = {dialogButton(dialogs_, QStringLiteral("First"), [&] { pressed = 1; }),
               dialogButton(dialogs_, QStringLiteral("Second"), [&] { pressed = 2; })};
  o.onSubmit = [&] { ++submits; };
  o.onCancel = [&] { ++cancels; };
  auto* dialog = new CustomAlertDialog(std::move(o), &window_);
  dialog->show();
  settle();
  ASSERT_TRUE(processUntil([&] { return dialog->hasFocus(); }));
  {
    const QList<QPushButton*> buttons = dialog->findChildren<QPushButton*>();
    ASSERT_EQ(buttons.size(), 2);
    const QRect a = buttons[0]->geometry(), b = buttons[1]->geometry();
    EXPECT_GE(std::abs(b.left() - a.right()) - 1, 8) << "the buttons do not touch";
  }

  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Enter, Qt::KeypadModifier);
  EXPECT_EQ(submits, 2);
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
  EXPECT_EQ(cancels, 1);
  EXPECT_EQ(pressed, 0);

  // After Tab, Enter acts on the focused button.
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
  EXPECT_TRUE(dialog->tabPressed());
  EXPECT_EQ(QApplication::focusWidget()->objectName(), QStringLiteral("raisedButton"));
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
  EXPECT_EQ(pressed, 1);
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
  EXPECT_EQ(pressed, 2);
  EXPECT_EQ(submits, 2);
  // Escape still cancels from a button.
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
  EXPECT_EQ(cancels, 2);
  delete dialog;
}

TEST_F(DialogsTest, EnterWithoutSubmitGoesToTheFocusedControl) {
  int pressed = 0;
  CustomAlertDialog::Options o;
  o.actions = {dialogButton(dialogs_, QStringLiteral("Only"), [&] { ++pressed; })};
  auto* dialog = new CustomAlertDialog(std::move(o), &window_);
  dialog->show();
  ASSERT_TRUE(processUntil([&] { return dialog->hasFocus(); }));
  QTest::keyClick(dialog, Qt::Key_Return);
  QTest::keyClick(dialog, Qt::Key_Escape);  // consumed without a cancel action
  EXPECT_EQ(pressed, 0);
  EXPECT_TRUE(dialog->isVisible());
  delete dialog;
}

TEST_F(DialogsTest, LoadingDialogCancel) {
  int cancelled = 0;
  auto other = dialogs_.show(simple());
  const QString tag = dialogs_.showLoading(QStringLiteral("Logging in..."), [&] { ++cancelled; });
  auto* mask = window_.findChildren<QWidget*>(QStringLiteral("overlayDialogMask")).last();
  auto* frame = mask->findChild<CustomAlertDialog*>();
  ASSERT_NE(frame, nullptr);
  ASSERT_NE(frame->findChild<QLabel*>(), nullptr);
  EXPECT_EQ(frame->findChild<QLabel*>()->text(), QStringLiteral("Logging in..."));
  ASSERT_TRUE(processUntil([&] { return frame->isAncestorOf(QApplication::focusWidget()) || frame->hasFocus(); }));
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
  EXPECT_EQ(cancelled, 1);
  EXPECT_TRUE(dialogs_.tags().isEmpty());  // every dialog, not just the loading one
  EXPECT_TRUE(await(std::move(other)).done);

  dialogs_.showLoading(QStringLiteral("Connecting..."), [&] { ++cancelled; });
  auto* cancel = window_.findChildren<QPushButton*>().last();
  EXPECT_EQ(cancel->text(), QStringLiteral("Cancel"));
  QTest::mouseClick(cancel, Qt::LeftButton);
  EXPECT_EQ(cancelled, 2);
  EXPECT_TRUE(dialogs_.tags().isEmpty());
}

TEST_F(DialogsTest, ButtonLabelsAreTranslated) {
  dialogs_.setTranslator([](const QString& t) { return QStringLiteral("<%1>").arg(t); });
  std::unique_ptr<QPushButton> outlined(dialogButton(dialogs_, QStringLiteral("Cancel"), {}, true));
  EXPECT_EQ(outlined->text(), QStringLiteral("<Cancel>"));
  EXPECT_TRUE(outlined->property("outlined").toBool());
  std::unique_ptr<QPushButton> raised(dialogButton(dialogs_, QStringLiteral("OK"), {}));
  EXPECT_FALSE(raised->property("outlined").toBool());
}

TEST(CountdownButtonTest, CountsDownAndPressesItselfOnlyWhenAsked) {
  for (const bool autoPress : {false, true}) {
    SCOPED_TRACE(autoPress);
    int presses = 0;
    QWidget host;
    auto* b = new CountdownButton(QStringLiteral("OK"), [&] { ++presses; }, 5, autoPress, &host);
    EXPECT_FALSE(b->counting());
    host.show();
    EXPECT_TRUE(b->counting());
    EXPECT_EQ(b->timer().interval(), 1000);
    QStringList labels{b->text()};
    for (int i = 0; i < 5; ++i) {
      b->tick();
      labels << b->text();
    }
    EXPECT_EQ(labels, (QStringList{"OK (5s)", "OK (4s)", "OK (3s)", "OK (2s)", "OK (1s)", "OK (0s)"}));
    EXPECT_EQ(presses, 0);
    b->tick();  // the sixth tick finds zero
    EXPECT_FALSE(b->counting());
    EXPECT_EQ(presses, autoPress ? 1 : 0);
    QTest::mouseClick(b, Qt::LeftButton);
    EXPECT_EQ(presses, autoPress ? 2 : 1);
  }
}

TEST(CountdownButtonTest, TestButtonIsIdleAgainAfterFiveSeconds) {
  int presses = 0;
  TestCountdownButton b(QStringLiteral("Test"), [&] { ++presses; });
  b.show();
  QTest::mouseClick(&b, Qt::LeftButton);
  EXPECT_EQ(presses, 1);
  EXPECT_FALSE(b.isEnabled());
  EXPECT_TRUE(b.timer().isActive());
  QStringList labels{b.text()};
  for (int i = 0; i < 5; ++i) {
    b.tick();
    labels << b.text();
  }
  EXPECT_EQ(labels, (QStringList{"5 s", "4 s", "3 s", "2 s", "1 s", "0 s"}));
  EXPECT_FALSE(b.isEnabled());
  b.tick();
  EXPECT_EQ(b.text(), QStringLiteral("Test"));
  EXPECT_TRUE(b.isEnabled());
  EXPECT_FALSE(b.timer().isActive());
}

TEST(ToastTest, ShowsOverTheNavigatorAndGoes) {
  EXPECT_EQ(showToast(nullptr, QStringLiteral("x")), nullptr);
  QWidget window;
  window.resize(400, 300);
  window.show();
  QPointer<QWidget> toast = showToast(&window, QStringLiteral("Clipboard is empty"), nullptr, 0.8, std::chrono::milliseconds(20));
  ASSERT_TRUE(toast);
  EXPECT_EQ(static_cast<QLabel*>(toast.data())->text(), QStringLiteral("Clipboard is empty"));
  EXPECT_TRUE(toast->testAttribute(Qt::WA_TransparentForMouseEvents));
  EXPECT_GT(toast->geometry().center().y(), 150);  // below the centre
  EXPECT_NEAR(toast->geometry().center().x(), 200, 2);
  ASSERT_TRUE(processUntil([&] { return toast.isNull(); }));
}

// A text that wraps in a narrow window keeps every line inside the toast, padding and all.
TEST(ToastTest, AWrappedTextFitsWhole) {
  QWidget window;
  window.resize(240, 400);  // narrower than the text's own width
  window.show();
  const QString text = QStringLiteral("Invalid server configuration: the text on the clipboard is not one this program "
                                      "exported, so nothing was imported");
  auto* toast = static_cast<QLabel*>(showToast(&window, text, nullptr, 0.0, std::chrono::milliseconds(5000)));
  ASSERT_NE(toast, nullptr);
  EXPECT_LE(toast->width(), 200);
  // Measured with the font the style sheet gives it (18 px), not the default one.
  EXPECT_EQ(toast->font().pixelSize(), 18);
  EXPECT_GT(toast->height(), QFontMetrics(toast->font()).height() * 2) << "the text wraps";
  EXPECT_GE(toast->height(), toast->heightForWidth(toast->width())) << "every line fits";
  delete toast;
}

// A toast is as wide as its text on one line while the window has room, and wraps at the window's
// width only when it has not: a short text is one line, a long one no more lines than it needs.
TEST(ToastTest, TheTextTakesTheWindowsWidthBeforeItWraps) {
  struct Case {
    int windowWidth;
    const char* text;
    int lines;  // at most
  };
  const Case cases[] = {
      {800, "Invalid server configuration", 1},
      {1200, "Import server configuration successfully", 1},
      {500, "Invalid server configuration: the text on the clipboard is not one this program exported", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    QWidget window;
    window.resize(c.windowWidth, 500);
    window.show();
    std::unique_ptr<QLabel> toast(
        static_cast<QLabel*>(showToast(&window, QString::fromLatin1(c.text), nullptr, 0.0, std::chrono::milliseconds(5000))));
    ASSERT_NE(toast, nullptr);
    drainEvents();
    const QFontMetrics metrics(toast->font());
    EXPECT_LT(toast->contentsRect().height(), metrics.lineSpacing() * (c.lines + 1))
        << toast->width() << "x" << toast->height() << " in a window " << c.windowWidth << " wide";
    EXPECT_LE(toast->width(), c.windowWidth - 40);
    if (&c == &cases[0]) {
      // Its picture, saved to $KESTRINE_SHOTS_DIR (else the test's build folder).
      const QString dir = qEnvironmentVariable("KESTRINE_SHOTS_DIR", QStringLiteral(KESTRINE_SCREENSHOT_DIR));
      EXPECT_TRUE(window.grab().save(dir + QStringLiteral("/toast_invalid_server_configuration.png")));
    }
  }
}

// The label's height holds every wrapped line at the width it got: a short text that the label
// breaks into three lines of its own choosing lost its first and last when it was sized for two.
TEST(ToastTest, NoWrappedLineIsLostAtTheWidthTheToastGets) {
  struct Case {
    int windowWidth;
    const char* text;
  };
  const Case cases[] = {
      {800, "Invalid server configuration"},
      {1200, "Invalid server configuration"},
      {400, "Import server configuration successfully"},
      {240, "Invalid server configuration: the text on the clipboard is not one this program exported, so "
            "nothing was imported"},
      {800, "Clipboard is empty"},
  };
  for (const Case& c : cases) {
    const QString text = QString::fromLatin1(c.text);
    SCOPED_TRACE(c.windowWidth);
    SCOPED_TRACE(c.text);
    QWidget window;
    window.resize(c.windowWidth, 500);
    window.show();
    std::unique_ptr<QLabel> toast(static_cast<QLabel*>(showToast(&window, text, nullptr, 0.0, std::chrono::milliseconds(5000))));
    ASSERT_NE(toast, nullptr);
    drainEvents();
    ASSERT_EQ(toast->font().pixelSize(), 18);
    const QRect inside = toast->contentsRect();
    const QFontMetrics metrics(toast->font());
    const QRect needed = metrics.boundingRect(QRect(0, 0, inside.width(), 100000),
                                              Qt::TextWordWrap | Qt::AlignCenter, text);
    // The font's own rounding may differ by a pixel; a lost line is a whole line spacing.
    EXPECT_GE(inside.height(), needed.height() - metrics.lineSpacing() / 2)
        << "needs " << needed.height() << " px for " << needed.height() / metrics.lineSpacing() << " lines, has "
        << inside.height();
    EXPECT_LE(needed.width(), inside.width());
    EXPECT_TRUE(window.rect().contains(toast->geometry())) << "the toast stays inside the window";
  }
}

// The models' toasts through the manager: over the page's overlay (the navigator root without one)
// or over the root, on red for errors, and none (false) without a widget to show them on.
TEST(ToastTest, TheManagerToastsWhereTheModelAsks) {
  QWidget root;
  QWidget page;
  root.resize(400, 300);
  page.resize(400, 300);
  struct Case {
    const char* name;
    bool pageOverlay;
    bool navigator;
    ToastPlace place;
    ToastKind kind;
    QWidget* expectedHost;
  };
  const Case cases[] = {
      {"the page's overlay", true, true, ToastPlace::overlay, ToastKind::info, &page},
      {"the root, asked for", true, true, ToastPlace::navigator, ToastKind::info, &root},
      {"the root without an overlay", false, true, ToastPlace::overlay, ToastKind::error, &root},
      {"nowhere without a root", true, false, ToastPlace::navigator, ToastKind::info, nullptr},
      {"nowhere at all", false, false, ToastPlace::overlay, ToastKind::error, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OverlayDialogManager dialogs;
    if (c.pageOverlay) dialogs.setOverlayState(&page);
    if (c.navigator) dialogs.setNavigator([&root]() -> QWidget* { return &root; });
    DialogManager& models = dialogs;
    EXPECT_EQ(models.showToast(QStringLiteral("Saved"), c.kind, c.place), c.expectedHost != nullptr);
    for (QWidget* host : {&root, &page}) {
      QLabel* toast = host->findChild<QLabel*>(QStringLiteral("toast"));
      if (host != c.expectedHost) {
        EXPECT_EQ(toast, nullptr);
        continue;
      }
      ASSERT_NE(toast, nullptr);
      EXPECT_EQ(toast->text(), QStringLiteral("Saved"));
      EXPECT_EQ(toast->styleSheet().contains(QStringLiteral("#F44336")), c.kind == ToastKind::error);
      delete toast;
    }
  }
}

// A dialog whose content wraps takes the height the wrapped text needs: nothing is cut and no
// scroll bar shows below the dialog's limit.
TEST_F(DialogsTest, AWrappedContentGetsItsHeightWithoutAScrollBar) {
  CustomAlertDialog::Options o;
  auto* text = new QLabel(QStringLiteral("Are you sure you want to delete the file of this directory?\n\n\n"
                                         "/srv/share/photos/2026/a rather long folder name/beach.jpg"));
  text->setWordWrap(true);
  o.content = text;
  o.contentMaxWidth = 300;
  o.actions = {dialogButton(dialogs_, QStringLiteral("OK"), [] {})};
  auto* dialog = new CustomAlertDialog(std::move(o), &window_);
  dialog->show();
  settle();
  EXPECT_GE(text->height(), text->heightForWidth(text->width())) << "the text is cut";
  auto* scroll = dialog->findChild<QScrollArea*>();
  ASSERT_NE(scroll, nullptr);
  EXPECT_FALSE(scroll->verticalScrollBar()->isVisible());
  delete dialog;
}

class MobileActionsTest : public UiInstanceTest {};

TEST_F(MobileActionsTest, FlagIsKeptInTheLocalOption) {
  UiInstance& ui = started();
  OverlayDialogManager dialogs;
  dialogs.loadMobileActionsOverlayVisible(ui.ffi());
  EXPECT_TRUE(dialogs.mobileActionsOverlayVisible());
  auto* entry = new QWidget;
  QPointer<QWidget> guard(entry);
  dialogs.setMobileActionsEntry(entry);
  EXPECT_TRUE(await(dialogs.hideMobileActionsOverlay(&ui.ffi())).value);
  EXPECT_FALSE(dialogs.mobileActionsOverlayVisible());
  settle();
  EXPECT_TRUE(guard.isNull());
  EXPECT_EQ(ui.ffi().bind().getLocalOvrinOption(QStringLiteral("showMobileActions")), QStringLiteral("N"));
  OverlayDialogManager again;
  again.loadMobileActionsOverlayVisible(ui.ffi());
  EXPECT_FALSE(again.mobileActionsOverlayVisible());
  EXPECT_TRUE(await(again.setMobileActionsOverlayVisible(&ui.ffi(), true)).value);
  EXPECT_TRUE(again.mobileActionsOverlayVisible());
  EXPECT_EQ(ui.ffi().bind().getLocalOvrinOption(QStringLiteral("showMobileActions")), QStringLiteral("Y"));
  EXPECT_TRUE(await(again.setMobileActionsOverlayVisible(&ui.ffi(), false, false)).value);  // not stored
  EXPECT_FALSE(again.mobileActionsOverlayVisible());
  EXPECT_EQ(ui.ffi().bind().getLocalOvrinOption(QStringLiteral("showMobileActions")), QStringLiteral("Y"));
}

}  // namespace
}  // namespace kestrine::ui::testing
