// Dialogs as overlay entries inside a window, addressed by text tags; the standard dialog frame with
// its keyboard rules; buttons, countdown buttons, the loading dialog and toasts.
#pragma once

#include <QFrame>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QPushButton>
#include <QString>
#include <QTimer>
#include <QVariant>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

#include "models/model/dialog_manager.h"
#include "utils/observable.h"

namespace kestrine::ui {

class MyTheme;
class PlatformFFI;

inline const QString kNoOverlayError =
    QStringLiteral("[OverlayDialogManager] Failed to show dialog, _overlayState is null, call [setOverlayState] first");

// The failed result of `show` without an overlay.
class OverlayError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// One shown dialog: its entry and its result, completed once.
class Dialog : public QObject {
  Q_OBJECT
 public:
  QPointer<QWidget> entry;
  // Where the keyboard was when the dialog showed, and the overlay it shows over: the keyboard
  // goes back there when it closes.
  QPointer<QWidget> previousFocus;
  QPointer<QWidget> host;
  bool isCompleted() const { return completed_; }
  // Completes the result (later completions are ignored) and removes the entry.
  void complete(const QVariant& result);

 signals:
  void finished(const QVariant& result);

 private:
  bool completed_ = false;
};

// A dialog's close function: an optional result (null without one).
using DialogClose = std::function<void(const QVariant& result)>;
// Builds the dialog's view for the overlay it is shown in.
using DialogBuilder = std::function<QWidget*(DialogClose close, QWidget* overlay)>;

// The bundles' dialog manager: dialogs as overlay entries of the page (or the window's navigator).
class OverlayDialogManager : public DialogManager {
 public:
  explicit OverlayDialogManager(QObject* parent = nullptr);
  ~OverlayDialogManager() override;

  // The page's own overlay (a session page or the file manager sets it); without one, the navigator's.
  void setOverlayState(QWidget* overlay) { overlay_ = overlay; }
  void setNavigator(std::function<QWidget*()> navigator) { navigator_ = std::move(navigator); }
  void setTranslator(DialogTranslator translate) { translate_ = std::move(translate); }
  void setTheme(MyTheme* theme) { theme_ = theme; }
  QString translate(const QString& text) const override { return translate_ ? translate_(text) : text; }
  bool darkTheme() const;
  MyTheme* theme() const { return theme_; }
  QWidget* overlay() const;
  // The page's own overlay only, without the navigator's.
  QWidget* ownOverlay() const { return overlay_; }

  // Shows the dialog; its result once closed (null without a result). A tag that is open already
  // closes that dialog first. Fails at once with OverlayError without an overlay. backDismiss is
  // the callers' word for a back action, which no desktop window sends: it changes nothing here.
  QCoro::Task<QVariant> show(DialogBuilder builder, std::optional<QString> tag = std::nullopt,
                             bool clickMaskDismiss = false, bool backDismiss = false);
  void dismissByTag(const QString& tag) override;
  void dismissAll() override;
  bool existing(const QString& tag) const override { return dialogs_.contains(tag); }
  QStringList tags() const override;
  // How many dialogs were shown so far: a prompt that waited can tell whether a newer one came.
  quint64 shownCount() const override { return shownCount_; }
  // The dialog under the tag, or null.
  Dialog* dialog(const QString& tag) const;

  // The loading dialog; its tag. Escape and Cancel close every dialog, then run onCancel.
  QString showLoading(const QString& text, std::function<void()> onCancel = {}) override;
  // A toast over the overlay or the navigator, in the theme's colours or on red for errors.
  bool showToast(const QString& text, ToastKind kind = ToastKind::info, ToastPlace place = ToastPlace::overlay,
                 double alignmentY = 0.8) override;
  // ui::msgBox (common/msg_box.h) with this manager.
  void msgBox(const ::kestrine::bridge::SessionId& sessionId, const QString& type, const QString& title,
              const QString& text, const QString& link, const MsgBoxEnv& env) override;

  // The floating mobile-action buttons' flag, kept in the local option "showMobileActions".
  QCoro::Task<void> setMobileActionsOverlayVisible(PlatformFFI* ffi, bool visible, bool store = true);
  void loadMobileActionsOverlayVisible(PlatformFFI& ffi);
  QCoro::Task<void> hideMobileActionsOverlay(PlatformFFI* ffi, bool store = true);
  bool mobileActionsOverlayVisible() const { return mobileActionsVisible_.value(); }
  // The pages show and hide their bar as it changes.
  const utils::ObservableFlag& mobileActionsOverlayFlag() const { return mobileActionsVisible_; }
  void setMobileActionsEntry(QWidget* entry) { mobileActionsEntry_ = entry; }
  QWidget* mobileActionsEntry() const { return mobileActionsEntry_; }

 private:
  struct Entry {
    std::shared_ptr<Dialog> dialog;
  };
  void closeDialog(const QString& tag, const std::shared_ptr<Dialog>& dialog, const QVariant& result);
  static void completeDialog(Dialog& dialog, const QVariant& result);
  // Completes the dialog, then gives the keyboard back if the dialog held it.
  void finishDialog(Dialog& dialog, const QVariant& result);
  // To the dialog now on top, else where the keyboard was before `closed`, else the overlay's
  // own focus target (a page that names one, as the terminal page does).
  void handFocusBack(const Dialog& closed);

  QPointer<QWidget> overlay_;
  bool destroying_ = false;
  std::function<QWidget*()> navigator_;
  DialogTranslator translate_;
  MyTheme* theme_ = nullptr;
  QMap<QString, Entry> dialogs_;
  QStringList order_;  // the tags in the order they were shown
  int tagCounter_ = 0;
  quint64 shownCount_ = 0;
  QPointer<QWidget> mobileActionsEntry_;
  utils::ObservableFlag mobileActionsVisible_{true};
};

// The standard dialog frame: title, scrollable content and a row of actions. Escape runs onCancel
// (and is always consumed); Enter runs onSubmit until Tab was pressed in the dialog, after which it
// goes to the focused control; Tab moves the focus within the dialog.
class CustomAlertDialog : public QFrame {
 public:
  struct Options {
    QString title;  // empty: none
    QWidget* content = nullptr;
    std::vector<QWidget*> actions;
    int contentMaxWidth = 500;
    std::function<void()> onSubmit;
    std::function<void()> onCancel;
  };
  explicit CustomAlertDialog(Options options, QWidget* parent = nullptr);
  bool tabPressed() const { return tabPressed_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  bool event(QEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void childEvent(QChildEvent* event) override;

 private:
  bool filterKey(QEvent* event);
  bool handleKey(QKeyEvent* event);
  void watch(QObject* object);
  void focusNextControl();

  Options options_;
  bool tabPressed_ = false;
};

// A button of a dialog, its label translated: outlined, or raised without elevation.
QPushButton* dialogButton(const OverlayDialogManager& dialogs, const QString& label, std::function<void()> onPressed,
                          bool isOutline = false, const QString& buttonStyle = {});

// An outlined button "<label> (<n>s)" counting down once a second from when it is shown. At zero the
// timer stops and, when it presses itself, the action runs.
class CountdownButton : public QPushButton {
 public:
  CountdownButton(QString label, std::function<void()> onPressed, int seconds, bool autoPress,
                  QWidget* parent = nullptr);
  int count() const { return count_; }
  bool counting() const { return timer_.isActive(); }
  const QTimer& timer() const { return timer_; }
  // One tick of the timer.
  void tick();

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void updateLabel();

  QString label_;
  std::function<void()> onPressed_;
  int count_;
  bool autoPress_;
  bool started_ = false;
  QTimer timer_;
};

// The settings page's "Test" button: a press runs the action and disables the button for a count of
// five seconds ("5 s", "4 s", ...), then it is idle again.
class TestCountdownButton : public QPushButton {
 public:
  TestCountdownButton(QString idleLabel, std::function<void()> onPressed, QWidget* parent = nullptr);
  int count() const { return count_; }
  const QTimer& timer() const { return timer_; }
  void tick();

 private:
  void press();

  QString idleLabel_;
  std::function<void()> onPressed_;
  int count_ = 0;
  QTimer timer_;
};

// A toast over the navigator's overlay, removed after the timeout; nothing without an overlay.
// `alignmentY` runs from -1 (top) to 1 (bottom) from the centre.
QWidget* showToast(QWidget* navigator, const QString& text, MyTheme* theme = nullptr, double alignmentY = 0.8,
                   std::chrono::milliseconds timeout = std::chrono::seconds(3));

}  // namespace kestrine::ui
