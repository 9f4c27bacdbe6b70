// Pictures of the session's dialogs in a window: the relay hint with and without the audit note, the
// waiting-for-image dialog, the Incoming Print Job dialog, the restart question for a long name, the
// empty OS password, the OS password with one stored and the screenshot choice. Under Xvfb they come
// from the screen.
#include <QDeadlineTimer>
#include <QLabel>
#include <QLineEdit>
#include <QStyle>
#include <QStyleOptionFrame>
#include <QTest>
#include <QDir>
#include <QGuiApplication>
#include <QScreen>
#include <QScrollBar>
#include <QSet>

#include "common/widgets/incoming_print_job.h"
#include "common/overlay_dialogs.h"
#include "common/theme.h"
#include "common/widgets/dialog/session_action_dialogs.h"
#include "models/model/ffi_model.h"
#include "models/model/peer_info.h"
#include "dialog_test_support.h"
#include "common/msg_box_handling.h"
#include "common/widgets/dialog/session_action_dialogs.h"
#include "session_fixture.h"

namespace kestrine::ui::model::testing {
namespace {

class SessionDialogShots : public SessionModelTest {
 protected:
  void TearDown() override {
    for (auto& b : bundles_) b->closed = true;
    SessionModelTest::TearDown();
    settle();
  }
  static QImage picture(QWidget& window) {
    if (QGuiApplication::platformName() == QLatin1String("xcb"))
      return window.screen()->grabWindow(window.winId()).toImage().convertToFormat(QImage::Format_RGB32);
    return window.grab().toImage().convertToFormat(QImage::Format_RGB32);
  }
  static int colours(const QImage& image) {
    QSet<QRgb> seen;
    for (int y = 0; y < image.height(); y += 2)
      for (int x = 0; x < image.width(); x += 2) seen.insert(image.pixel(x, y));
    return static_cast<int>(seen.size());
  }
};

TEST_F(SessionDialogShots, EachDialogIsDrawnWhole) {
  struct Row {
    const char* name;
    std::function<void(FFI&)> show;
    const char* tagSuffix;  // the dialog's tag after the session id, or nullptr for an untagged one
  };
  const Row rows[] = {
      {"relay_hint", [](FFI& b) {
         auto done = await(b.ffiModel().dispatch(QJsonObject{{"name", "msgbox"}, {"type", "relay-hint"},
                                                             {"title", "Connection Error"},
                                                             {"text", "Failed to connect via rendezvous server"}},
                                                 b.sessionId, b.id));
         ASSERT_TRUE(done.done);
       }, "-relay-hint"},
      {"relay_hint2_audit_note", [](FFI& b) {
         // Asking for the note is on and the connection has an audit record: the hint asks for it.
         ASSERT_TRUE(await(b.platform().bind().mainSetLocalOption(QStringLiteral("allow-ask-for-note"),
                                                                 QStringLiteral("Y"))).done);
         ASSERT_TRUE(script(R"({"session_get_audit_server_sync":{"answer":"https://audit.example"},)"
                            R"("session_get_audit_guid":{"answer":"guid-42"}})"));
         b.ffiModel().pi().isSet.set(true);
         // The event is handled once the dialog answers: it stays open for the picture.
         auto handled = std::make_shared<Outcome<void>>();
         collect(b.ffiModel().dispatch(QJsonObject{{"name", "msgbox"}, {"type", "relay-hint2"},
                                                   {"title", "Connection Error"},
                                                   {"text", "Failed to connect via rendezvous server"}},
                                       b.sessionId, b.id),
                 handled);
         const QString tag = b.sessionId.text() + QStringLiteral("-audit-note");
         ASSERT_TRUE(processUntil([&] { return b.dialogManager().existing(tag); }));
         ASSERT_TRUE(await(b.platform().bind().mainSetLocalOption(QStringLiteral("allow-ask-for-note"), QString())).done);
       }, "-audit-note"},
      {"waiting_for_image", [](FFI& b) {
         auto done = await(b.ffiModel().dispatch(QJsonObject{{"name", "msgbox"}, {"type", "success"},
                                                             {"title", "Successful"},
                                                             {"text", "Connected, waiting for image..."}},
                                                 b.sessionId, b.id));
         ASSERT_TRUE(done.done);
       }, "-waiting-for-image"},
      {"incoming_print_job", [](FFI& b) {
         ASSERT_TRUE(script(R"({"main_get_printer_names":{"answer":)"
                            R"("[\"Office Laser\",\"Photo Inkjet\",\"Label Printer\",\"PDF Writer\"]"}})"));
         auto done = await(b.ffiModel().dispatch(QJsonObject{{"name", "printer_request"}, {"id", 3}, {"path", "/tmp/j.pdf"}},
                                                 b.sessionId, b.id));
         ASSERT_TRUE(done.done);
         ASSERT_TRUE(script("{}"));
       }, nullptr},
      {"restart_remote_device_long_name", [](FFI& b) {
         // A name with hyphens, which a narrow text would break at.
         b.ffiModel().pi().username = QStringLiteral("kestrine-operator");
         b.ffiModel().pi().hostname = QStringLiteral("build-server-west-04");
         collect(dialog::showRestartRemoteDevice(b, b.ffiModel().pi(), b.id), std::make_shared<Outcome<bool>>());
         ASSERT_TRUE(processUntil([&] { return b.dialogManager().existing(b.sessionId.text() + "-restart-remote"); }));
       }, "-restart-remote"},
      {"os_password_empty", [](FFI& b) {
         // An empty field shows its whole hint.
         dialog::showSetOSPassword(b, true, QString(), {});
         ASSERT_TRUE(processUntil([&] { return b.dialogManager().existing(b.sessionId.text() + "-os-password"); }));
       }, "-os-password"},
      {"os_password_stored", [](FFI& b) {
         // From the edit icon, with a password and Auto Login stored: the field only says so.
         ASSERT_TRUE(script(R"({"session_get_option":{"answers":["kept-secret","Y"]}})"));
         dialog::showSetOSPassword(b, false, std::nullopt, {});
         const QString tag = b.sessionId.text() + QStringLiteral("-os-password");
         ASSERT_TRUE(processUntil([&] { return b.dialogManager().existing(tag); }));
         ASSERT_TRUE(script("{}"));
       }, "-os-password"},
      {"screenshot_choice", [](FFI& b) {
         auto done = await(b.ffiModel().dispatch(QJsonObject{{"name", "screenshot"}, {"msg", ""}}, b.sessionId, b.id));
         ASSERT_TRUE(done.done);
       }, nullptr},
  };
  const QString dir = qEnvironmentVariableIsSet("KESTRINE_SHOTS_DIR") ? qEnvironmentVariable("KESTRINE_SHOTS_DIR")
                                                                       : QStringLiteral(KESTRINE_SCREENSHOT_DIR);
  QDir().mkpath(dir);
  window_.resize(900, 640);
  window_.setStyleSheet(QStringLiteral("QWidget#shotWindow { background: #f2f4f7; }"));
  window_.setObjectName(QStringLiteral("shotWindow"));
  window_.show();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    FFI& b = bundle();
    b.id = QStringLiteral("123456789");
    row.show(b);
    if (row.tagSuffix) {
      EXPECT_TRUE(b.dialogManager().existing(b.sessionId.text() + QString::fromLatin1(row.tagSuffix)));
    }
    EXPECT_EQ(b.dialogManager().tags().size(), 1);
    // A moment for the window to be drawn and reach the screen.
    const QDeadlineTimer drawn(300);
    processUntil([&drawn] { return drawn.hasExpired(); });
    settle();
    const QImage shot = picture(window_);
    ASSERT_FALSE(shot.isNull());
    // The dialog lies inside the window: its frame is not cut by the window's edges.
    Dialog* d = b.dialogManager().dialog(b.dialogManager().tags().first());
    ASSERT_TRUE(d && d->entry);
    QWidget* dialogView = d->entry->findChild<QFrame*>();
    ASSERT_NE(dialogView, nullptr);
    const QRect inWindow(dialogView->mapTo(&window_, QPoint(0, 0)), dialogView->size());
    EXPECT_TRUE(window_.rect().contains(inWindow)) << inWindow.x() << "," << inWindow.y() << " "
                                                  << inWindow.width() << "x" << inWindow.height();
    // Nothing inside it is cut by its frame either (the print dialog's 500-wide list).
    for (QWidget* child : dialogView->findChildren<QWidget*>()) {
      if (!child->isVisibleTo(dialogView) || child->size().isEmpty() || qobject_cast<QScrollBar*>(child)) continue;
      const QRect childRect(child->mapTo(dialogView, QPoint(0, 0)), child->size());
      EXPECT_TRUE(dialogView->rect().contains(childRect))
          << child->metaObject()->className() << " " << child->objectName().toStdString() << " at " << childRect.x()
          << "," << childRect.y() << " " << childRect.width() << "x" << childRect.height();
    }
    EXPECT_GT(colours(shot), 20);  // text and buttons, not a blank field
    const QString name = QStringLiteral("%1/dialog_%2%3.png")
                             .arg(dir, QString::fromLatin1(row.name), qEnvironmentVariable("KESTRINE_SCREENSHOT_SUFFIX"));
    EXPECT_TRUE(shot.save(name)) << name.toStdString();
    b.dialogManager().dismissAll();
    settle();
  }
}

// The restart question keeps the peer's name on one line and the OS password's stored hint shows
// whole, each measured in the font the window's theme draws it in, in both themes. Pictures go to
// $KESTRINE_SHOTS_DIR (else the test's build folder).
TEST_F(SessionDialogShots, NamesAndHintsFitInTheFontTheyAreDrawnIn) {
  const QString dir = qEnvironmentVariableIsSet("KESTRINE_SHOTS_DIR") ? qEnvironmentVariable("KESTRINE_SHOTS_DIR")
                                                                       : QStringLiteral(KESTRINE_SCREENSHOT_DIR);
  QDir().mkpath(dir);
  window_.resize(900, 640);
  instance_->theme().attach(&window_);
  window_.show();
  for (ThemeMode mode : {ThemeMode::light, ThemeMode::dark}) {
    SCOPED_TRACE(themeModeName(mode).toStdString());
    ASSERT_TRUE(await(instance_->theme().changeDarkMode(mode)).done);
    FFI& b = bundle();
    b.id = QStringLiteral("123456789");
    b.dialogManager().setTheme(&instance_->theme());

    b.ffiModel().pi().username = QStringLiteral("stand-in");
    b.ffiModel().pi().hostname = QStringLiteral("stand-in");
    collect(dialog::showRestartRemoteDevice(b, b.ffiModel().pi(), b.id), std::make_shared<Outcome<bool>>());
    ASSERT_TRUE(processUntil([&] { return b.dialogManager().existing(b.sessionId.text() + "-restart-remote"); }));
    settle();
    QTest::qWait(50);
    auto* text = window_.findChild<QLabel*>(QStringLiteral("restartText"));
    ASSERT_NE(text, nullptr);
    const QString name = QStringLiteral("stand-in@stand-in(123456789) ?");
    EXPECT_LE(text->fontMetrics().horizontalAdvance(name), text->contentsRect().width()) << "the name is broken";
    EXPECT_TRUE(picture(window_).save(dir + QStringLiteral("/dialog_restart_name_%1_xvfb.png").arg(themeModeName(mode))));
    b.dialogManager().dismissAll();
    settle();

    ASSERT_TRUE(script(R"({"session_get_option":{"answers":["kept-secret","Y"]}})"));
    dialog::showSetOSPassword(b, false, std::nullopt, {});
    ASSERT_TRUE(processUntil([&] { return b.dialogManager().existing(b.sessionId.text() + "-os-password"); }));
    ASSERT_TRUE(script("{}"));
    settle();
    QTest::qWait(50);
    auto* input = window_.findChild<QLineEdit*>(QStringLiteral("dialogFieldInput"));
    ASSERT_NE(input, nullptr);
    ASSERT_FALSE(input->placeholderText().isEmpty());
    // The room the text has: inside the field's padding, between the lock and the eye.
    QStyleOptionFrame frame;
    frame.initFrom(input);
    frame.lineWidth = input->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &frame, input);
    QRect room = input->style()->subElementRect(QStyle::SE_LineEditContents, &frame, input);
    for (QWidget* icon : input->findChildren<QWidget*>()) {
      if (!icon->isVisible()) continue;
      if (icon->geometry().center().x() < input->width() / 2)
        room.setLeft(std::max(room.left(), icon->geometry().right() + 1));
      else
        room.setRight(std::min(room.right(), icon->geometry().left() - 1));
    }
    EXPECT_LE(input->fontMetrics().horizontalAdvance(input->placeholderText()), room.width() - 4)
        << "the hint is cut";
    // And the field itself, with its eye, inside the dialog's frame.
    QWidget* frameView = input;
    while (frameView && !dynamic_cast<CustomAlertDialog*>(frameView)) frameView = frameView->parentWidget();
    ASSERT_NE(frameView, nullptr);
    EXPECT_TRUE(frameView->rect().contains(QRect(input->mapTo(frameView, QPoint(0, 0)), input->size())))
        << "the field is cut by the dialog's frame";
    EXPECT_TRUE(picture(window_).save(dir + QStringLiteral("/dialog_os_password_stored_%1_xvfb.png").arg(themeModeName(mode))));
    b.dialogManager().dismissAll();
    settle();
  }
  ASSERT_TRUE(await(instance_->theme().changeDarkMode(ThemeMode::system)).done);
  ASSERT_TRUE(await(instance_->ffi().bind().mainSetLocalOption(QStringLiteral("theme"), QString())).done);
}

}  // namespace
}  // namespace kestrine::ui::model::testing
