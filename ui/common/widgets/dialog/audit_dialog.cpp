#include "common/widgets/dialog/audit_dialog.h"

#include <QCheckBox>
#include <QDesktopServices>
#include <QHBoxLayout>
#include <QJsonDocument>
#include <QJsonObject>
#include <QKeyEvent>
#include <QLabel>
#include <QMimeData>
#include <QMouseEvent>
#include <QProgressBar>
#include <QTextBlock>
#include <QVBoxLayout>

#include <coroutine>
#include <memory>
#include <stdexcept>

#include "common/msg_box.h"
#include "utils/option_helpers.h"
#include "common/theme.h"
#include "common/widgets/dialog/text_controller.h"
#include "utils/ui_clock.h"
#include "models/tab_controller.h"
#include "generated_bridge/kestrine_impl.h"
#include "models/model/ffi.h"
#include "models/model/ffi_model.h"
#include "models/model/model_log.h"
#include "utils/native_model.h"
#include "utils/http_service.h"

namespace kestrine::ui::dialog {

namespace {

bool isEnterKey(int key) { return key == Qt::Key_Return || key == Qt::Key_Enter; }

void logNote(const QString& line) { qCInfo(model::lcSession).noquote() << line; }

// The bearer token may go to an https server, or over plain http to this machine only.
bool mayCarryToken(const QUrl& url) {
  if (!url.isValid() || url.host().isEmpty()) return false;
  const QString scheme = url.scheme().toLower();
  return scheme == QLatin1String("https") || (scheme == QLatin1String("http") && utils::isLoopbackUrl(url));
}

// The outcome of the note write, or none when the time ran out first. The write is not cancelled:
// past the limit it finishes unheard.
QCoro::Task<std::optional<NoteWrite>> writeNoteWithin(model::FFI& ffi, QString guid, QString note) {
  auto timedWrite = utils::withTimeout(ffi.clock(), updateAuditNoteByGuid(ffi, std::move(guid), std::move(note)),
                                       kNoteWriteTimeout);
  co_return co_await std::move(timedWrite);
}

void failedToast(model::FFI& ffi) {
  QWidget* navigator = ffi.env().navigator ? ffi.env().navigator() : nullptr;
  QWidget* toast = showToast(navigator, ffi.dialogManager().translate(QStringLiteral("Failed")), ffi.env().theme);
  if (!toast) return;
  toast->setObjectName(QStringLiteral("failedToast"));
  toast->setStyleSheet(QStringLiteral("QLabel#failedToast { background: #E53935; color: white; border-radius: 8px;"
                                      " padding: 10px 16px; font-size: 18px; }"));
  toast->adjustSize();
}

// A row whose tap anywhere toggles its check box.
class ToggleRow : public QWidget {
 public:
  ToggleRow(QCheckBox* box, QWidget* parent) : QWidget(parent), box_(box) { setCursor(Qt::PointingHandCursor); }

 protected:
  void mouseReleaseEvent(QMouseEvent* event) override {
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) box_->toggle();
  }

 private:
  QCheckBox* box_;
};

std::function<void(const QUrl&)> systemOpenUrl() {
  return [](const QUrl& url) { QDesktopServices::openUrl(url); };
}

}  // namespace

// ---- who is asked ---------------------------------------------------------------------------------

bool allowAskForNoteAtEndOfConnection(model::FFI* ffi, bool closing) {
  if (!ffi) return false;
  if (!ffi->options().mainGetLocalBoolOptionSync(kAllowAskForNoteOption)) return false;
  auto& core = ffi->platform().bind();
  const bridge::SessionId& sid = ffi->sessionId;
  if (core.sessionGetAuditServerSync(sid, QStringLiteral("conn")).isEmpty()) return false;
  if (core.sessionGetAuditGuid(sid).isEmpty()) return false;
  if (!core.sessionGetLastAuditNote(sid).isEmpty()) return false;
  return !closing || core.willSessionCloseCloseSession(sid);
}

// ---- the note field -------------------------------------------------------------------------------

NoteTextField::NoteTextField(TextController& controller, std::function<void()> escape, const QString& hint,
                             QWidget* parent)
    : QPlainTextEdit(parent), controller_(&controller), escape_(std::move(escape)) {
  setObjectName(QStringLiteral("noteField"));
  setPlaceholderText(hint);
  setFrameShape(QFrame::StyledPanel);
  setStyleSheet(QStringLiteral("QPlainTextEdit#noteField { border: 1px solid #9E9E9E; border-radius: 4px; }"));
  setTabChangesFocus(true);
  setLineWrapMode(QPlainTextEdit::WidgetWidth);
  const QFontMetrics fm(font());
  setMinimumHeight(fm.lineSpacing() * 5 + 2 * frameWidth() + 2 * static_cast<int>(document()->documentMargin()));
  setPlainText(controller.text().left(kNoteMaxLength));
  moveCursor(QTextCursor::End);
  connect(this, &QPlainTextEdit::textChanged, this, [this] { takeEdit(); });
  connect(this, &QPlainTextEdit::cursorPositionChanged, this, [this] {
    if (syncing_ || !controller_) return;
    const QTextCursor c = textCursor();
    controller_->setSelection(c.selectionStart(), c.selectionEnd());
  });
  installEventFilter(this);
}

NoteTextField* buildNoteTextField(TextController& controller, std::function<void()> escape, const QString& hint,
                                  QWidget* parent) {
  return new NoteTextField(controller, std::move(escape), hint, parent);
}

void NoteTextField::showEvent(QShowEvent* event) {
  QPlainTextEdit::showEvent(event);
  // Installed again so that this filter runs before the dialog frame's, which would take Enter and
  // Escape for the dialog.
  installEventFilter(this);
  setFocus(Qt::OtherFocusReason);
}

bool NoteTextField::eventFilter(QObject* watched, QEvent* event) {
  if (watched != this) return QPlainTextEdit::eventFilter(watched, event);
  const QEvent::Type t = event->type();
  if (t != QEvent::KeyPress && t != QEvent::KeyRelease && t != QEvent::ShortcutOverride) return false;
  auto* key = static_cast<QKeyEvent*>(event);
  if (!isEnterKey(key->key()) && key->key() != Qt::Key_Escape) return false;
  if (t == QEvent::ShortcutOverride) {
    key->accept();
    return true;
  }
  if (t == QEvent::KeyPress) {
    if (isEnterKey(key->key())) {
      insertLineBreak();
    } else if (escape_) {
      // The action may close the dialog and with it this field.
      auto action = escape_;
      action();
    }
  }
  return true;
}

void NoteTextField::insertLineBreak() {
  if (toPlainText().size() >= kNoteMaxLength) return;
  const int start = textCursor().selectionStart();
  QTextCursor at(document());
  at.setPosition(start);
  at.insertText(QStringLiteral("\n"));
  QTextCursor after(document());
  after.setPosition(start + 1);
  setTextCursor(after);
}

void NoteTextField::insertFromMimeData(const QMimeData* source) {
  if (!source || !source->hasText()) return;
  const QTextCursor c = textCursor();
  const int room = kNoteMaxLength - (toPlainText().size() - (c.selectionEnd() - c.selectionStart()));
  if (room <= 0) return;
  QTextCursor edit = c;
  edit.insertText(source->text().left(room));
  setTextCursor(edit);
}

void NoteTextField::takeEdit() {
  if (syncing_) return;
  QString text = toPlainText();
  if (text.size() > kNoteMaxLength) {
    // Typing past the limit is refused: the characters just put in before the cursor go again.
    syncing_ = true;
    const int overflow = static_cast<int>(text.size()) - kNoteMaxLength;
    QTextCursor c = textCursor();
    const int end = c.position();
    const int from = std::max(0, end - overflow);
    c.setPosition(from);
    c.setPosition(end, QTextCursor::KeepAnchor);
    c.removeSelectedText();
    if (toPlainText().size() > kNoteMaxLength) {
      QTextCursor tail(document());
      tail.setPosition(kNoteMaxLength);
      tail.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
      tail.removeSelectedText();
    }
    setTextCursor(c);
    syncing_ = false;
    text = toPlainText();
  }
  if (!controller_) return;
  const QTextCursor c = textCursor();
  controller_->setValue(text, c.selectionStart(), c.selectionEnd());
}

// ---- writing the note -----------------------------------------------------------------------------

QCoro::Task<NoteWrite> updateAuditNoteByGuid(model::FFI& ffi, QString guid, QString note) {
  logNote(QStringLiteral("Updating audit note for GUID: ") + guid + QStringLiteral(", note: ") + note);
  // The instance's binding and options outlive the bundle, which may close while the write runs.
  PlatformFFI& platform = ffi.platform();
  OptionHelpers& options = ffi.options();
  try {
    auto asked = platform.bind().mainGetApiServer();
    const QString api = co_await std::move(asked);
    if (api.isEmpty()) {
      logNote(QStringLiteral("API server is empty, cannot update audit note"));
      co_return NoteWrite::noApiServer;
    }
    const QUrl url(api + QStringLiteral("/api/audit"));
    if (!mayCarryToken(url)) {
      logNote(QStringLiteral("Error updating audit note: ") + QString::fromLatin1(utils::kPlainHttpRefused));
      co_return NoteWrite::refused;
    }
    utils::HttpHeaders headers = utils::getHttpHeaders(platform);
    headers.insert(QStringLiteral("Content-Type"), QStringLiteral("application/json"));
    QJsonObject body;
    body.insert(QStringLiteral("guid"), guid);
    body.insert(QStringLiteral("note"), note);
    auto put = utils::httpPut(platform, options, url,
                              QString::fromUtf8(QJsonDocument(body).toJson(QJsonDocument::Compact)), headers);
    const utils::HttpResponse response = co_await std::move(put);
    if (response.statusCode == 200) {
      logNote(QStringLiteral("Successfully updated audit note for GUID: ") + guid);
      co_return NoteWrite::stored;
    }
    logNote(QStringLiteral("Failed to update audit note. Status: %1, Body: %2").arg(response.statusCode).arg(response.body));
    co_return NoteWrite::failedStatus;
  } catch (const std::exception& error) {
    logNote(QStringLiteral("Error updating audit note: ") + QString::fromUtf8(error.what()));
  }
  co_return NoteWrite::error;
}

// ---- the end-of-connection dialog -----------------------------------------------------------------

ConnEndAuditDialog::ConnEndAuditDialog(model::FFI& ffi, Message message, QObject* parent)
    : QObject(parent), ffi_(&ffi), message_(std::move(message)), note_(new TextController(QString(), this)) {
  askAgain_ = ffi.options().mainGetLocalBoolOptionSync(kAllowAskForNoteOption);
  fixed_ = ffi.options().isOptionFixed(kAllowAskForNoteOption);
}

QStringList ConnEndAuditDialog::actions() const {
  QStringList out{QStringLiteral("OK")};
  const QString type = message_.type.value_or(QString());
  if (type == QLatin1String("relay-hint") || type == QLatin1String("relay-hint2")) out << QStringLiteral("Retry");
  if (type == QLatin1String("relay-hint2")) out << QStringLiteral("Connect via relay");
  if (closingForm()) out << QStringLiteral("Cancel");
  return out;
}

void ConnEndAuditDialog::setAskAgain(bool value) {
  if (submitting_ || closed_ || askAgain_ == value) return;
  askAgain_ = value;
  emit redrawn();
}

void ConnEndAuditDialog::redraw() {
  for (const QPointer<QWidget>& c : controls_)
    if (c) c->setEnabled(!submitting_);
  if (progress_) progress_->setVisible(submitting_);
  emit redrawn();
}

void ConnEndAuditDialog::finish(bool cancelled) {
  if (closed_) return;
  closed_ = true;
  if (close_) close_(QVariant(cancelled));
}

QCoro::Task<bool> ConnEndAuditDialog::save() {
  if (submitting_ || closed_) co_return false;
  submitting_ = true;
  redraw();
  QPointer<ConnEndAuditDialog> self(this);
  const QString note = note_->text();
  if (!note.isEmpty() && ffi_) {
    const QString guid = ffi_->platform().bind().sessionGetAuditGuid(ffi_->sessionId);
    auto written = writeNoteWithin(*ffi_, guid, note);
    const std::optional<NoteWrite> outcome = co_await std::move(written);
    if (!self) co_return false;
    if (!outcome) logNote(QStringLiteral("updateAuditNoteByGuid timeout after 6s"));
    // The user learns that the note was lost; the close goes on as asked.
    if ((!outcome || *outcome != NoteWrite::stored) && ffi_) failedToast(*ffi_);
  }
  if (!fixed_ && ffi_) {
    auto stored = ffi_->options().mainSetLocalBoolOption(kAllowAskForNoteOption, askAgain_);
    co_await std::move(stored);
    if (!self) co_return false;
  }
  co_return true;
}

QCoro::Task<void> ConnEndAuditDialog::ok() {
  QPointer<ConnEndAuditDialog> self(this);
  auto saved = save();
  const bool go = co_await std::move(saved);
  if (!self || !go) co_return;
  finish(false);
}

QCoro::Task<void> ConnEndAuditDialog::retry(bool forceRelay) {
  QPointer<ConnEndAuditDialog> self(this);
  auto saved = save();
  const bool go = co_await std::move(saved);
  if (!self || !go || closed_) co_return;
  QPointer<model::FFI> b = ffi_;
  finish(true);
  const auto& noticesOf = model::defaultBundleDialogViews().sessionNotices;
  if (b && noticesOf) noticesOf(b->ffiModel()).reconnect(b->sessionId, forceRelay);
}

void ConnEndAuditDialog::cancel() {
  if (submitting_ || closed_ || !closingForm()) return;
  finish(true);
}

void ConnEndAuditDialog::enter() {
  if (submitting_ || closed_) return;
  auto run = ok();
  (void)run;
}

void ConnEndAuditDialog::escape() { cancel(); }

QWidget* ConnEndAuditDialog::build(DialogClose close) {
  close_ = std::move(close);
  OverlayDialogManager& m = ffi_->dialogManager();
  auto* content = new QWidget;
  content->setObjectName(QStringLiteral("connEndAuditDialog"));
  // At least 350 wide; the message body takes the width it needs to wrap well.
  content->setMinimumWidth(350);
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(0, 0, 0, 0);
  QWidget* message =
      closingForm()
          ? msgboxContent(m, QStringLiteral("info"), QStringLiteral("Close"),
                          QStringLiteral("Are you sure to close the connection?"), systemOpenUrl())
          : msgboxContent(m, *message_.type, message_.title, message_.text, systemOpenUrl());
  column->addWidget(message);
  column->addSpacing(12);
  QPointer<ConnEndAuditDialog> self(this);
  auto* field = buildNoteTextField(*note_, [self] {
    if (self) self->escape();
  }, m.translate(QStringLiteral("input note here")), content);
  field->setFixedHeight(120);
  column->addWidget(field);
  if (!fixed_) {
    auto* box = new QCheckBox;
    box->setObjectName(QStringLiteral("askAgainBox"));
    box->setChecked(askAgain_);
    auto* row = new ToggleRow(box, content);
    row->setObjectName(QStringLiteral("askAgainRow"));
    auto* h = new QHBoxLayout(row);
    h->setContentsMargins(0, 4, 0, 0);
    box->setParent(row);
    h->addWidget(box);
    auto* tip = new QLabel(m.translate(QStringLiteral("note-at-conn-end-tip")), row);
    tip->setTextFormat(Qt::PlainText);
    tip->setWordWrap(true);
    h->addWidget(tip, 1);
    QObject::connect(box, &QCheckBox::toggled, this, [self](bool on) {
      if (self) self->setAskAgain(on);
    });
    // A choice made while saving does not reach the option: the box shows what is stored.
    connect(this, &ConnEndAuditDialog::redrawn, box, [self, box] {
      if (self) {
        const QSignalBlocker quiet(box);
        box->setChecked(self->askAgain_);
        box->setEnabled(!self->submitting_);
      }
    });
    column->addWidget(row);
  }
  auto* bar = new QProgressBar(content);
  bar->setObjectName(QStringLiteral("savingProgress"));
  bar->setRange(0, 0);
  bar->setTextVisible(false);
  bar->setFixedHeight(4);
  bar->setVisible(false);
  progress_ = bar;
  column->addWidget(bar);

  CustomAlertDialog::Options frame;
  frame.content = content;
  frame.contentMaxWidth = 500;
  for (const QString& action : actions()) {
    std::function<void()> press;
    if (action == QLatin1String("OK")) {
      press = [self] {
        if (self) self->enter();
      };
    } else if (action == QLatin1String("Retry") || action == QLatin1String("Connect via relay")) {
      const bool relay = action != QLatin1String("Retry");
      press = [self, relay] {
        if (!self || self->submitting_ || self->closed_) return;
        auto run = self->retry(relay);
        (void)run;
      };
    } else {
      press = [self] {
        if (self) self->cancel();
      };
    }
    QPushButton* button = dialogButton(m, action, press, action == QLatin1String("Cancel"));
    button->setObjectName(QStringLiteral("action:") + action);
    controls_ << button;
    frame.actions.push_back(button);
  }
  frame.onSubmit = [self] {
    if (self) self->enter();
  };
  frame.onCancel = [self] {
    if (self) self->escape();
  };
  return new CustomAlertDialog(std::move(frame));
}

QCoro::Task<bool> showConnEndAuditDialogCloseCanceled(model::FFI& ffi, std::optional<QString> type, QString title,
                                                      QString text) {
  const bool closing = !type.has_value();
  if (!allowAskForNoteAtEndOfConnection(&ffi, closing)) co_return false;
  OverlayDialogManager& dialogs = ffi.dialogManager();
  dialogs.dismissAll();
  QPointer<ConnEndAuditDialog> dialog(
      new ConnEndAuditDialog(ffi, {std::move(type), std::move(title), std::move(text)}, &ffi));
  QVariant answer;
  try {
    auto shown = dialogs.show(
        [dialog](DialogClose close, QWidget*) -> QWidget* { return dialog ? dialog->build(std::move(close)) : nullptr; },
        ffi.sessionId.text() + QStringLiteral("-audit-note"));
    answer = co_await std::move(shown);
  } catch (const std::exception& error) {
    qCWarning(model::lcSession).noquote() << QStringLiteral("Failed to show audit dialog: ") +
                                                 QString::fromUtf8(error.what());
  }
  if (dialog) {
    // Dismissed from outside, it may still be saving: that save ends unheard.
    dialog->markClosed();
    dialog->deleteLater();
  }
  co_return answer.typeId() == QMetaType::Bool && answer.toBool();
}

QCoro::Task<bool> desktopTryShowTabAuditDialogCloseCancelled(QString key, desktop::DesktopTabController& tabs) {
  try {
    const desktop::TabInfo* tab = nullptr;
    for (const desktop::TabInfo& t : tabs.tabs()) {
      if (t.key == key) {
        tab = &t;
        break;
      }
    }
    if (!tab) throw std::runtime_error("no tab with the key " + key.toStdString());
    auto* page = dynamic_cast<SessionBundlePage*>(tab->page.data());
    model::FFI* bundle = page ? page->ffi() : nullptr;
    if (!bundle) throw std::runtime_error("the page of " + key.toStdString() + " has no session");
    auto asked = showConnEndAuditDialogCloseCanceled(*bundle);
    co_return co_await std::move(asked);
  } catch (const std::exception& error) {
    qCWarning(model::lcSession).noquote() << QStringLiteral("Failed to show audit dialog: ") +
                                                 QString::fromUtf8(error.what());
  }
  co_return false;
}

// ---- the note of a running session ----------------------------------------------------------------

void showAuditDialog(model::FFI& ffi) {
  OverlayDialogManager& m = ffi.dialogManager();
  QPointer<model::FFI> b(&ffi);
  const QString last = ffi.platform().bind().sessionGetLastAuditNote(ffi.sessionId);
  QPointer<OverlayDialogManager> dialogs(&m);
  try {
    auto shown = m.show(
        [b, dialogs, last](DialogClose close, QWidget*) -> QWidget* {
          auto* content = new QWidget;
          content->setObjectName(QStringLiteral("sessionNoteDialog"));
          auto* column = new QVBoxLayout(content);
          column->setContentsMargins(0, 0, 0, 0);
          auto* note = new TextController(last, content);
          auto cancel = [close] { close(QVariant()); };
          auto* field = buildNoteTextField(*note, cancel, dialogs->translate(QStringLiteral("input note here")), content);
          field->setFixedSize(250, 120);
          column->addWidget(field);
          QPointer<TextController> text(note);
          auto ok = [b, close, text] {
            // Handed over as typed, blanks kept.
            if (b && text) {
              auto sent = b->platform().bind().sessionSendNote(b->sessionId, text->text());
              (void)sent;
            }
            close(QVariant());
          };
          CustomAlertDialog::Options frame;
          frame.title = dialogs->translate(QStringLiteral("Note"));
          frame.content = content;
          frame.actions = {dialogButton(*dialogs, QStringLiteral("Cancel"), cancel, true),
                           dialogButton(*dialogs, QStringLiteral("OK"), ok)};
          frame.onSubmit = ok;
          frame.onCancel = cancel;
          return new CustomAlertDialog(std::move(frame));
        },
        ffi.sessionId.text() + QStringLiteral("-note"));
    (void)shown;
  } catch (const std::exception& error) {
    qCWarning(model::lcSession).noquote() << QStringLiteral("Note dialog not shown: ") + QString::fromUtf8(error.what());
  }
}

}  // namespace kestrine::ui::dialog
