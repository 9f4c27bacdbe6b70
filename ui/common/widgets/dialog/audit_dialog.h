// Notes on the audit record of an outgoing connection: the note field both note dialogs share, the
// note of a running session (handed to the core), and the end-of-connection dialog that asks for a
// note when a tab closes or the connection ends, writes it to the account server and tells its
// caller whether the close is cancelled. Everything runs on the window's event loop.
#pragma once

#include <QPlainTextEdit>
#include <QPointer>
#include <QString>
#include <QVariant>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <optional>

#include "common/overlay_dialogs.h"

namespace kestrine::ui {
namespace model {
class FFI;
}
namespace desktop {
class DesktopTabController;
}
}  // namespace kestrine::ui

namespace kestrine::ui::dialog {

class TextController;

inline constexpr int kNoteMaxLength = 256;
inline constexpr std::chrono::seconds kNoteWriteTimeout{6};
inline const QString kAllowAskForNoteOption = QStringLiteral("allow-ask-for-note");

// A tab page that holds a session's bundle, so a tab close can ask for the session's note.
class SessionBundlePage {
 public:
  virtual ~SessionBundlePage() = default;
  virtual model::FFI* ffi() const = 0;
};

// Whether the end-of-connection note is to be asked: a bundle, the option on, a "conn" audit server,
// a GUID, no note yet; when closing, also that closing the session ends the connection.
bool allowAskForNoteAtEndOfConnection(model::FFI* ffi, bool closing);

// The multi-line note field: at most 256 characters (pasted text is cut too); Enter inserts a line
// break at the start of the selection and never submits the dialog; Escape runs the escape action.
// It reads and edits the controller, which its dialog owns.
class NoteTextField : public QPlainTextEdit {
 public:
  NoteTextField(TextController& controller, std::function<void()> escape, const QString& hint,
                QWidget* parent = nullptr);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void insertFromMimeData(const QMimeData* source) override;

 private:
  void takeEdit();
  void insertLineBreak();

  QPointer<TextController> controller_;
  std::function<void()> escape_;
  bool syncing_ = false;
};
NoteTextField* buildNoteTextField(TextController& controller, std::function<void()> escape,
                                  const QString& hint = QStringLiteral("input note here"), QWidget* parent = nullptr);

// How a note write ended.
enum class NoteWrite { stored, noApiServer, refused, failedStatus, error };
// Writes the note under the GUID to the account server: PUT <api>/api/audit with the account's
// bearer header. The token goes only to an https server or to this machine; otherwise nothing is sent.
QCoro::Task<NoteWrite> updateAuditNoteByGuid(model::FFI& ffi, QString guid, QString note);

// One open end-of-connection dialog: its form, note, ask-again choice and save step. Closing is
// idempotent; while the save step runs, Enter and Escape do nothing, and the end form (no Cancel)
// never answers Escape. Answers true when the close is cancelled.
class ConnEndAuditDialog : public QObject {
  Q_OBJECT
 public:
  struct Message {
    std::optional<QString> type;  // none: the closing form
    QString title;
    QString text;
  };
  ConnEndAuditDialog(model::FFI& ffi, Message message, QObject* parent = nullptr);

  bool closingForm() const { return !message_.type; }
  bool fixed() const { return fixed_; }
  bool askAgain() const { return askAgain_; }
  bool submitting() const { return submitting_; }
  bool closed() const { return closed_; }
  TextController& note() { return *note_; }
  // The actions the form offers, in order: "OK", "Retry", "Connect via relay", "Cancel".
  QStringList actions() const;

  void setAskAgain(bool value);
  QCoro::Task<void> ok();
  QCoro::Task<void> retry(bool forceRelay);
  void cancel();
  void enter();
  void escape();
  // The dialog went without one of its actions (dismissed from outside): a save still running ends
  // unheard.
  void markClosed() { closed_ = true; }

  // The dialog's view; the manager calls it once.
  QWidget* build(DialogClose close);

 signals:
  void redrawn();

 private:
  QCoro::Task<bool> save();
  void finish(bool cancelled);
  void redraw();

  QPointer<model::FFI> ffi_;
  Message message_;
  TextController* note_;
  bool askAgain_ = false;
  bool fixed_ = false;
  bool submitting_ = false;
  bool closed_ = false;
  DialogClose close_;
  QList<QPointer<QWidget>> controls_;  // OK and Cancel, disabled while saving
  QPointer<QWidget> progress_;
};

// Shows the end-of-connection dialog (closing form without a type) when asking is allowed; true only
// when it closed with "close cancelled" (Cancel, Retry, Connect via relay).
QCoro::Task<bool> showConnEndAuditDialogCloseCanceled(model::FFI& ffi, std::optional<QString> type = std::nullopt,
                                                      QString title = {}, QString text = {});
// The closing form for the first tab of that key; false (logged) when it cannot be asked.
QCoro::Task<bool> desktopTryShowTabAuditDialogCloseCancelled(QString key, desktop::DesktopTabController& tabs);

// The note of the running session, handed to the core as typed.
void showAuditDialog(model::FFI& ffi);

}  // namespace kestrine::ui::dialog
