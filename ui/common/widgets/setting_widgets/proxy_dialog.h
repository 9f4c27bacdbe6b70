// The "Socks5/Http(s) Proxy" dialog: the proxy address, user name and password, checked through
// the core before they are stored. A stored password is never put back into the field: the field
// says one is stored, OK on the untouched field keeps it, and the eye shows only what was typed.
// With `proxy-url` fixed by the administrator the dialog is read-only and has no way to submit.
#pragma once

#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <memory>

#include "common/widgets/dialog/dialog_text_field.h"
#include "common/widgets/dialog/password_widget.h"
#include "common/widgets/dialog/text_controller.h"

namespace kestrine::ui {
class OverlayDialogManager;
class PlatformFFI;
}  // namespace kestrine::ui

namespace kestrine::ui::settings {

inline const QString kProxyDialogTag = QStringLiteral("socks5-proxy-settings");

// The address the core is asked to check: what follows the first "://" up to a second one, or
// the whole text without a scheme; empty for the empty text (nothing to check).
QString proxyTestAddress(const QString& proxy);

// What the three fields start from: the stored proxy only when the core answered exactly three
// entries, else nothing (and no stored password).
struct ProxyStart {
  QString proxy;
  QString username;
  QString password;  // kept for OK on an untouched field, never shown
  bool fixed = false;
};
ProxyStart proxyStart(const QStringList& socks, bool fixed);

class ProxyDialog : public std::enable_shared_from_this<ProxyDialog> {
 public:
  ProxyDialog(OverlayDialogManager& dialogs, PlatformFFI& ffi, ProxyStart start);
  ~ProxyDialog();

  // Shows it on the dialog manager; the dialog keeps itself while it is shown.
  void show();
  // OK and Enter; nothing while a submit runs, after the dialog closed, or when the proxy is fixed.
  void submit();

  bool fixed() const { return start_.fixed; }
  bool inProgress() const { return inProgress_; }
  const QString& errorText() const { return error_; }
  bool passwordStored() const { return !start_.password.isEmpty(); }
  dialog::DialogTextField* serverField() const { return server_; }
  dialog::DialogTextField* userField() const { return user_; }
  dialog::PasswordWidget* passwordField() const { return password_; }
  QPushButton* okButton() const { return ok_; }  // null when the proxy is fixed
  QPushButton* cancelButton() const { return cancel_; }
  QProgressBar* progressBar() const { return progress_; }

 private:
  QCoro::Task<void> run(QString proxy, QString username, QString password);
  void setError(const QString& text);
  void setInProgress(bool on);
  void close();
  QWidget* build();

  QPointer<OverlayDialogManager> dialogs_;
  QPointer<PlatformFFI> ffi_;
  ProxyStart start_;
  int maxPasswordLength_ = 0;
  QPointer<dialog::TextController> proxyText_, userText_, passwordText_;
  bool passwordTouched_ = false;
  QString error_;
  bool inProgress_ = false;
  bool closed_ = false;
  QPointer<dialog::DialogTextField> server_, user_;
  QPointer<dialog::PasswordWidget> password_;
  QPointer<QPushButton> ok_, cancel_;
  QPointer<QProgressBar> progress_;
};

// Reads the stored proxy and whether it is fixed, then shows the dialog; done once it is shown
// (or the read failed, which is logged).
QCoro::Task<void> changeSocks5Proxy(OverlayDialogManager& dialogs, PlatformFFI& ffi);

}  // namespace kestrine::ui::settings
