// The session toolbar's control menu: the actions on the remote machine and on the session as a
// whole, the consent prompt before typing the clipboard on a Wayland desktop, the OS password entry
// and the mobile-action button of Android peers.
#pragma once

#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QUrl>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>

#include "utils/connect.h"
#include "common/widgets/toolbar/menu_entries.h"

namespace kestrine::ui {
class SharedStateRegistry;
}
namespace kestrine::ui::model {
class FFI;
}

namespace kestrine::ui::toolbar {

// Runs a menu action's task that nobody awaits; a failure only reaches the log.
void runMenuTask(std::function<QCoro::Task<void>()> work, const char* what);

// The control action ids, in the order their handlers are cleared before each build.
const QStringList& controlActionIds();

// What the control actions reach outside the session's bundle. An unset member takes its default:
// the system clipboard and browser, the shared connect helper, the main window's
// "refresh_current_user", and the session dialogs.
struct ControlServices {
  std::function<QString()> clipboardText;
  std::function<bool(const QUrl&)> openUrl;
  std::function<QCoro::Task<void>(model::FFI&, ConnectRequest)> connect;
  std::function<QCoro::Task<bool>(model::FFI&)> loginDialog;  // true once logged in
  std::function<void(model::FFI&)> requestElevationDialog;
  std::function<void(model::FFI&, QString peerId)> restartRemoteDevice;
  std::function<void(model::FFI&, QString peerId)> confirmSwitchSides;
  std::function<void(model::FFI&)> auditDialog;
  // The OS password dialog: to log in (types what was entered) or to edit the choices; runs onClose
  // once it is gone.
  std::function<void(model::FFI&, bool logIn, std::function<void()> onClose)> setOsPassword;
};
ControlServices withDefaults(ControlServices services);

// The entries of the control menu for the session's current state; also registers the handlers of
// their shortcut ids and removes those of entries left out or disabled.
MenuEntries toolbarControls(model::FFI& ffi, const QString& peerId, const ControlServices& services = {});

// What one UI instance remembers across its sessions.
class ControlMenuMemory : public QObject {
  Q_OBJECT
 public:
  static ControlMenuMemory& of(SharedStateRegistry& states);
  QSet<QString> waylandPromptSuppressed;  // session ids whose user agreed to the Wayland prompt
  bool ignoreNextOsPasswordAction = false;
};
bool isWaylandKeyboardPromptSuppressedForConnection(SharedStateRegistry& states, const QString& sessionId);
void setWaylandKeyboardPromptSuppressedForConnection(SharedStateRegistry& states, const QString& sessionId);
void clearWaylandKeyboardPromptSuppressedForConnection(SharedStateRegistry& states, const QString& sessionId);
bool shouldShowWaylandKeyboardPrompt(SharedStateRegistry& states, bool consentRemembered, const QString& sessionId,
                                     bool peerIsLinuxWayland);

// "Send clipboard keystrokes": types the clipboard's text, asking first on a Wayland desktop.
QCoro::Task<void> sendClipboardKeystrokes(model::FFI& ffi, QString peerId, ControlServices services);
// "wayland-keyboard-input-reset-choice-tip": forgets the consent for the peer and the session.
QCoro::Task<void> resetWaylandKeyboardChoice(model::FFI& ffi, QString peerId);
// Opens the help page about keyboard input on Wayland; false when the browser could not be asked.
bool openWaylandKeyboardIssueUrl(model::FFI& ffi, const ControlServices& services);
// The help page's address: the local option "wayland-keyboard-issue-url", else the shipped one.
QString waylandKeyboardIssueUrl(model::FFI& ffi);

// The consent prompt shown before the clipboard is typed on a Wayland desktop.
class WaylandKeyboardPrompt : public QObject {
  Q_OBJECT
 public:
  WaylandKeyboardPrompt(model::FFI& ffi, QString peerId, std::function<QCoro::Task<void>()> onConsent,
                        ControlServices services);
  bool remember = false;
  bool busy() const { return busy_; }
  bool closed() const { return closed_; }
  QString tag() const { return tag_; }
  void setRemember(bool value);
  void cancel();
  QCoro::Task<void> ok();
  void whyThisHappens();
  // The dialog's view; the manager calls it once.
  QWidget* build(std::function<void(const QVariant&)> close);

 signals:
  void redrawn();

 private:
  void redraw();
  void close();

  QPointer<model::FFI> ffi_;
  QString peerId_;
  QString sessionId_;
  std::function<QCoro::Task<void>()> onConsent_;
  ControlServices services_;
  QString tag_;
  bool busy_ = false;
  bool closed_ = false;
  std::function<void(const QVariant&)> close_;
  QList<QPointer<QWidget>> controls_;
};
// Shows the prompt on the session's dialog manager; it deletes itself once closed.
QPointer<WaylandKeyboardPrompt> showWaylandKeyboardInputWarningDialog(model::FFI& ffi, const QString& peerId,
                                                                      std::function<QCoro::Task<void>()> onConsent,
                                                                      const ControlServices& services = {});

// The OS password entry and its edit icon. The icon sits inside the entry; its press must not also
// type the password.
QCoro::Task<void> handleOsPasswordAction(model::FFI& ffi, ControlServices services);
void handleOsPasswordEditIcon(model::FFI& ffi, const ControlServices& services);

// "Take screenshot": not while one is pending; with all displays shown only the message.
void takeScreenshot(model::FFI& ffi);
bool screenshotPending(model::FFI& ffi);

// The toolbar's control menu button.
QWidget* makeControlMenu(model::FFI& ffi, const QString& peerId, QWidget* parent,
                         const ControlServices& services = {});
// The mobile-action button; shown only for Android peers, in the active colours while the session's
// mobile-actions overlay is visible.
class MobileActionMenu : public QWidget {
  Q_OBJECT
 public:
  MobileActionMenu(model::FFI& ffi, QWidget* parent = nullptr);
  QWidget* current() const { return current_; }
  void rebuild();

 private:
  QPointer<model::FFI> ffi_;
  QWidget* current_ = nullptr;
};
QWidget* makeMobileActionMenu(model::FFI& ffi, QWidget* parent);

}  // namespace kestrine::ui::toolbar
