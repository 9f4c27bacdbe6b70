/*
 * Turns the core's session events into dialogs, toasts, reconnects and closes for one session.
 * handleMsgBox picks a hook or a built-in dialog by type, body or title, and what remains goes to
 * showMsgBox, which also schedules automatic retries with a growing delay. Timers, delays and
 * flags live in the FfiModel, so a notice can stop or reset what an earlier one began. Callbacks
 * and coroutines may outlast the bundle, the dialogs or the handler, so they hold weak pointers
 * and test them again after waiting. The account token is attached to the audit query only after
 * its target has been compared with the account server.
 */
#include "common/msg_box_handling.h"

#include <QDesktopServices>
#include <QEvent>
#include <QHBoxLayout>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QProgressBar>
#include <QRegularExpression>
#include <QTimer>
#include <QWidget>

#include <algorithm>

#include "common/msg_box.h"
#include "utils/option_helpers.h"
#include "common/overlay_dialogs.h"
#include "common/theme.h"
#include "common/widgets/connection_dialogs.h"
#include "common/widgets/dialog/audit_dialog.h"
#include "generated_bridge/kestrine_impl.h"
#include "models/input_model.h"
#include "models/model/ffi.h"
#include "models/model/ffi_model.h"
#include "models/model/image_model.h"
#include "models/model/model_log.h"
#include "common/print_screenshot.h"
#include "utils/native_model.h"

namespace kestrine::ui::model {

namespace {

// Only JSON strings count; a missing key or another kind of value reads as empty. "hasRetry" must
// therefore be the text "true": the boolean true means no retry here.
QString text(const QJsonObject& e, const char* key) {
  const QJsonValue v = e.value(QLatin1String(key));
  return v.isString() ? v.toString() : QString();
}

// Fire-and-forget core calls: a failure goes to the debug log.
void notAwaited(QCoro::Task<void> call, const char* what) {
  // The lambda captures nothing and takes the task and the label as parameters, which the
  // coroutine frame keeps after this function returns. `what` is kept as a bare pointer, so it has
  // to be a string literal or live as long.
  auto guarded = [](QCoro::Task<void> c, const char* w) -> QCoro::Task<void> {
    try {
      co_await std::move(c);
    } catch (const std::exception& error) {
      qCDebug(lcSession).noquote() << QString::fromLatin1(w) + QStringLiteral(" failed: ") +
                                          QString::fromUtf8(error.what());
    }
  };
  auto run = guarded(std::move(call), what);
  (void)run;
}

// A toast the user can click away; it replaces any other toast of the window.
class ClickToClose : public QObject {
 public:
  using QObject::QObject;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::MouseButtonRelease) {
      if (auto* w = qobject_cast<QWidget*>(watched)) {
        w->hide();
        // The widget is still receiving this event, so it is hidden now and deleted from the event
        // loop afterwards.
        w->deleteLater();
      }
      return true;
    }
    return false;
  }
};

// Toasts are recognised by object name among the direct children. Hiding takes them off the screen
// at once, as deleteLater only acts when control is back in the event loop.
void removeToasts(QWidget* navigator) {
  for (QWidget* w : navigator->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
    if (w->objectName() == QLatin1String("toast") || w->objectName() == QLatin1String("toastLoading")) {
      w->hide();
      w->deleteLater();
    }
  }
}

void showLoadingToast(QWidget* navigator, std::chrono::milliseconds duration) {
  removeToasts(navigator);
  auto* box = new QFrame(navigator);
  box->setObjectName(QStringLiteral("toastLoading"));
  box->setStyleSheet(QStringLiteral("QFrame#toastLoading { background: rgba(0,0,0,160); border-radius: 8px; }"));
  auto* row = new QHBoxLayout(box);
  row->setContentsMargins(16, 16, 16, 16);
  auto* busy = new QProgressBar;
  // An empty range makes the bar a busy indicator without a percentage.
  busy->setRange(0, 0);
  busy->setTextVisible(false);
  busy->setFixedWidth(80);
  row->addWidget(busy);
  // The size has to be settled before the box is centred: a window of 800 pixels and a box of 112
  // give x = 344.
  box->adjustSize();
  box->move((navigator->width() - box->width()) / 2, (navigator->height() - box->height()) / 2);
  box->show();
  box->raise();
  // Another toast may have removed the box before the time is up, hence the weak pointer. With the
  // window as its context, the timer does nothing once the window is gone.
  QPointer<QFrame> guard(box);
  QTimer::singleShot(duration, navigator, [guard] {
    if (guard) guard->deleteLater();
  });
}

}  // namespace

// Sets the dialogs and system calls a normal window uses. The hooks for URI links, window control
// and HTTP are not set here, and their callers test them before use.
SessionNoticeHooks SessionNoticeHooks::defaults() {
  SessionNoticeHooks h;
  h.wrongPassword = wrongPasswordDialog;
  h.enter2Fa = enter2FaDialog;
  h.enterPassword = enterPasswordDialog;
  h.enterUserLogin = enterUserLoginDialog;
  h.enterUserLoginAndPassword = enterUserLoginAndPasswordDialog;
  h.waitAccept = showWaitAcceptDialog;
  h.onBlock = showOnBlockDialog;
  h.waitUac = showWaitUacDialog;
  h.elevationError = showElevationError;
  h.windowsSessions = showWindowsSessionsDialog;
  h.allowAskForNote = [](FFI& b) { return dialog::allowAskForNoteAtEndOfConnection(&b, false); };
  h.connEndAuditDialog = [](FFI& b, QString type, QString title, QString text) {
    return dialog::showConnEndAuditDialogCloseCanceled(b, std::move(type), std::move(title), std::move(text));
  };
  h.openUrl = [](const QUrl& url) { QDesktopServices::openUrl(url); };
  h.saveFile = systemSaveFileDialog;
  return h;
}

// One handler per model: the first call creates it as a child of the model, and later calls find
// that child. The model therefore owns it and deletes it.
MsgBoxHandling& MsgBoxHandling::of(FfiModel& model) {
  if (auto* h = model.findChild<MsgBoxHandling*>(QString(), Qt::FindDirectChildrenOnly)) return *h;
  return *new MsgBoxHandling(model);
}

// Being a child of the model is what lets of() find this object again. dialogManager() stops the
// program for a bundle without overlay dialogs, so a handler can only be made for a bundle that
// has them.
MsgBoxHandling::MsgBoxHandling(FfiModel& model)
    : QObject(&model), model_(model), hooks_(SessionNoticeHooks::defaults()) {
  // The prompts reach the core and close the connection through the session's bundle.
  if (FFI* b = bundle()) attachPromptSession(b->dialogManager(), *b);
}

// May give null, so callers test the result, and ask again after a wait instead of keeping the
// pointer.
FFI* MsgBoxHandling::bundle() const { return model_.parent.data(); }

void MsgBoxHandling::closeConnection() {
  FFI* b = bundle();
  if (b && b->env().closeConnection) b->env().closeConnection(b->id);
}

void MsgBoxHandling::leaveRelativeMouseMode() {
  if (FFI* b = bundle()) b->inputModel().relativeMouseMode.set(false);
}

void MsgBoxHandling::cancelPendingMonitorRestore() {
  model_.pendingMonitorRestoreTimer.stop();
  model_.pendingMonitorRestore.reset();
}

// The event is taken by value because the coroutine can suspend. Branches are tried in order:
// exact types first, then the body, then the title. A "success" notice with the body "Connected,
// waiting for image..." thus gets the waiting dialog and not a plain message box. Only the relay
// hint is awaited.
QCoro::Task<void> MsgBoxHandling::handleMsgBox(QJsonObject e, SessionId sid) {
  FFI* b = bundle();
  if (!b) co_return;
  OverlayDialogManager& m = b->dialogManager();
  const QString type = text(e, "type");
  const QString title = text(e, "title");
  const QString body = text(e, "text");
  const QString link = text(e, "link");
  const bool hasRetryField = text(e, "hasRetry") == QLatin1String("true");

  if (title == QLatin1String("Connection Error") || type == QLatin1String("error") ||
      type == QLatin1String("restarting") || type.contains(QLatin1String("error")))
    leaveRelativeMouseMode();

  // Whole types are compared, so "re-input-password" is not taken for "input-password".
  auto is = [&type](const char* t) { return type == QLatin1String(t); };
  if (is("re-input-password")) {
    hooks_.wrongPassword(sid, m, type, title, body);
  } else if (is("input-2fa")) {
    hooks_.enter2Fa(sid, m);
  } else if (is("input-password")) {
    hooks_.enterPassword(sid, m);
  } else if (is("terminal-admin-login") || is("terminal-admin-login-request-approval")) {
    hooks_.enterUserLogin(sid, m, is("terminal-admin-login-request-approval"));
  } else if (is("terminal-admin-login-password")) {
    hooks_.enterUserLoginAndPassword(sid, m);
  } else if (is("restarting")) {
    restartReconnect(sid, m);
  } else if (is("restarting-show")) {
    // The awaited restart notice has come: the fallback started by restartReconnect is stopped, or
    // it would reconnect a second time later.
    model_.restartReconnectTimer.stop();
    reconnect(m, sid, false);
  } else if (is("wait-remote-accept-nook")) {
    hooks_.waitAccept(type, title, body, m);
  } else if (is("on-uac") || is("on-foreground-elevated")) {
    hooks_.onBlock(sid, type, title, body, m);
  } else if (is("wait-uac")) {
    hooks_.waitUac(sid, m, type);
  } else if (is("elevation-error")) {
    hooks_.elevationError(sid, type, title, body, m);
  } else if (is("relay-hint") || is("relay-hint2")) {
    auto shown = showRelayHintDialog(sid, type, title, body, m);
    co_await std::move(shown);
  } else if (body == QLatin1String("Connected, waiting for image...")) {
    showConnectedWaitingForImage(m, sid, type, title, body);
  } else if (title == QLatin1String("Tolvane")) {
    if (b->env().navigator)
      showToast(b->env().navigator(), body, b->env().theme, 0.8, std::chrono::seconds(6));
  } else if (title == QLatin1String("Privacy mode") &&
             (body == QLatin1String("Enter privacy mode") || body == QLatin1String("Exit privacy mode"))) {
    if (b->env().navigator) showToast(b->env().navigator(), m.translate(body), b->env().theme);
  } else if (title == QLatin1String("Privacy mode")) {
    showPrivacyFailedDialog(sid, type, title, body, link, hasRetryField, m);
  } else {
    // The offline check has a side effect, as it records when retrying began. It runs only when
    // the event does not ask for a retry itself.
    const bool hasRetry = hasRetryField || shouldAutoRetryOnOffline(type, title, body);
    showMsgBox(sid, type, title, body, link, hasRetry, m);
  }
}

// Asks the core to reconnect right away without touching the dialogs, then sets a timer that does
// a full reconnect after kRestartFallback. A "restarting-show" event stops that timer.
void MsgBoxHandling::restartReconnect(const SessionId& sid, OverlayDialogManager& m) {
  if (model_.restartReconnectTimer.isActive()) return;  // a restart is being handled already
  FFI* b = bundle();
  if (!b) return;
  leaveRelativeMouseMode();
  cancelPendingMonitorRestore();
  notAwaited(b->platform().bind().sessionReconnect(sid, false), "session_reconnect");
  model_.clearPermissions();
  QPointer<OverlayDialogManager> dialogs(&m);
  model_.restartReconnectTimer.start(b->clock(), kRestartFallback, [this, sid, dialogs] {
    // A closed session is left alone. A missing bundle falls through to reconnect, which tests for
    // it itself.
    FFI* bundle = this->bundle();
    if (bundle && bundle->closed) return;
    if (dialogs) reconnect(*dialogs, sid, false);
  });
}

// The connection closes whatever the note dialog returns, unlike in showRelayHintDialog, where a
// cancel keeps it. The handler may be deleted while the user types, so it is tested before
// closing.
QCoro::Task<void> MsgBoxHandling::askNoteThenClose(QString type, QString title, QString body) {
  QPointer<MsgBoxHandling> self(this);
  FFI* b = bundle();
  if (!b) co_return;
  auto asked = hooks_.connEndAuditDialog(*b, type, title, body);
  co_await std::move(asked);
  if (self) closeConnection();
}

// Without a retry, a note that may be asked takes the place of the box. With a retry the box is
// shown, and the note is asked only when OK is pressed. Afterwards the retry timer is either
// started anew or left stopped with the delay set back.
void MsgBoxHandling::showMsgBox(const SessionId& sid, const QString& type, const QString& title, const QString& body,
                                const QString& link, bool hasRetry, OverlayDialogManager& m) {
  FFI* b = bundle();
  if (!b) return;
  const bool askNote = hooks_.allowAskForNote(*b) &&
                       (title == QLatin1String("Connection Error") || type == QLatin1String("restarting"));
  if (askNote && !hasRetry) {
    auto asked = askNoteThenClose(type, title, body);
    (void)asked;
  } else {
    QPointer<MsgBoxHandling> self(this);
    const MsgBoxEnv env = msgBoxEnv();
    std::function<void()> onSubmit;
    if (askNote) {
      onSubmit = [self, type, title, body] {
        if (!self) return;
        // Stopped first, or the automatic reconnect could start while the note is being written.
        self->model_.reconnectTimer.stop();
        auto asked = self->askNoteThenClose(type, title, body);
        (void)asked;
      };
    }
    std::function<void(OverlayDialogManager&, SessionId, bool)> reconnectAction;
    if (hasRetry) {
      reconnectAction = [self](OverlayDialogManager& dialogs, SessionId s, bool forceRelay) {
        if (self) self->reconnect(dialogs, s, forceRelay);
      };
    }
    msgBox(sid, type, title, body, link, m, env, onSubmit, reconnectAction,
           hasRetry ? std::optional<int>(model_.reconnectDelay) : std::nullopt);
  }
  // A retry left over from an earlier notice must not fire on top of this one, whichever way this
  // one goes.
  model_.reconnectTimer.stop();
  if (hasRetry) {
    QPointer<OverlayDialogManager> dialogs(&m);
    // The box was given the same delay before it is doubled, so its countdown and this timer
    // agree. With a delay of 4, both use 4 seconds and the next notice gets 8, or the cap if that
    // is lower.
    model_.reconnectTimer.start(b->clock(), std::chrono::seconds(model_.reconnectDelay), [this, dialogs, sid] {
      if (dialogs) reconnect(*dialogs, sid, false);
    });
    model_.reconnectDelay = std::min(model_.reconnectDelay * 2, kMaxReconnectDelaySeconds);
  } else {
    // A notice that is not retried ends the series: the next one starts at 1 second with a fresh
    // offline period.
    model_.reconnectDelay = 1;
    model_.offlineRetryStart.reset();
  }
}

// The box keeps these callbacks and may outlive the handler, so each holds it weakly and does
// nothing once it is gone.
MsgBoxEnv MsgBoxHandling::msgBoxEnv() {
  QPointer<MsgBoxHandling> self(this);
  MsgBoxEnv env;
  env.setContinueInsecure = [self](SessionId s, QString value) -> QCoro::Task<void> {
    // The capture is read before the first suspension only. The lambda object may be destroyed
    // while the coroutine waits, and its captures would go with it.
    if (!self || !self->bundle()) co_return;
    auto set = self->bundle()->platform().bind().sessionSetCommon(s, value);
    co_await std::move(set);
  };
  env.closeConnection = [self] {
    if (self) self->closeConnection();
  };
  if (FFI* b = bundle()) env.windowRole = b->env().role;
  env.openUrl = hooks_.openUrl;
  return env;
}

// Grants retries for a limited time when a peer that had been reached goes offline. The first
// matching notice records the start and is always granted; later ones are measured against it.
bool MsgBoxHandling::shouldAutoRetryOnOffline(const QString& type, const QString& title, const QString& body) {
  if (type != QLatin1String("error") || title != QLatin1String("Connection Error") ||
      body != QLatin1String("Remote desktop is offline") || !model_.pi().isSet.value())
    return false;
  FFI* b = bundle();
  const qint64 now = b ? b->clock().nowMs() : QDateTime::currentMSecsSinceEpoch();
  if (!model_.offlineRetryStart) {
    model_.offlineRetryStart = QDateTime::fromMSecsSinceEpoch(now);
    return true;
  }
  // The division drops fractions, so 2,900 ms count as 2 seconds. Once this gives false,
  // showMsgBox clears the start, and a later offline notice opens a new period.
  return (now - model_.offlineRetryStart->toMSecsSinceEpoch()) / 1000 < kOfflineRetrySeconds;
}

void MsgBoxHandling::showPrivacyFailedDialog(const SessionId& sid, const QString& type, const QString& title,
                                             const QString& body, const QString& link, bool hasRetry,
                                             OverlayDialogManager& m) {
  FFI* b = bundle();
  if (!b) return;
  QPointer<OverlayDialogManager> dialogs(&m);
  // Everything is copied into the timer's callback, because the strings belong to handleMsgBox,
  // which has finished by the time it runs.
  privacyFailedTimer_.start(b->clock(), kPrivacyFailedDelay, [this, sid, type, title, body, link, hasRetry, dialogs] {
    if (dialogs) showMsgBox(sid, type, title, body, link, hasRetry, *dialogs);
  });
}

QCoro::Task<void> MsgBoxHandling::showRelayHintDialog(SessionId sid, QString type, QString title, QString body,
                                                      OverlayDialogManager& m) {
  QPointer<MsgBoxHandling> self(this);
  FFI* b = bundle();
  if (!b) co_return;
  QString hint = QStringLiteral("\n\n") + m.translate(QStringLiteral("relay_hint_tip"));
  // Both tests are needed, as "10054" does not contain "104". The hint is dropped, while the
  // message itself is still shown.
  if (body.contains(QLatin1String("10054")) || body.contains(QLatin1String("104"))) hint.clear();
  const QString message = m.translate(body) + hint;

  // Here the note dialog replaces the hint dialog altogether. Cancelling it leaves the connection
  // as it is; any other end closes it.
  if (hooks_.allowAskForNote(*b) && model_.pi().isSet.value()) {
    auto asked = hooks_.connEndAuditDialog(*b, type, title, message);
    const bool cancelled = co_await std::move(asked);
    if (self && !cancelled) closeConnection();
    co_return;
  }

  QPointer<OverlayDialogManager> dialogs(&m);
  // Session, dash, type: the form cancelMsgBox rebuilds, so an event with the tag "relay-hint"
  // names this dialog.
  const QString tag = sid.text() + QLatin1Char('-') + type;
  const auto close = [self, dialogs, tag] {
    if (self) self->closeConnection();
    if (dialogs) dialogs->dismissByTag(tag);
  };
  // Makes the handler for one button: true forces the relay, false tries again without forcing it.
  // reconnect dismisses the dialogs itself, so neither handler needs to.
  const auto reconnectVia = [self, dialogs, sid](bool forceRelay) {
    return [self, dialogs, sid, forceRelay] {
      if (self && dialogs) self->reconnect(*dialogs, sid, forceRelay);
    };
  };
  const auto openUrl = hooks_.openUrl;
  auto shown = m.show(
      [&m, type, title, message, close, reconnectVia, openUrl](DialogClose, QWidget*) -> QWidget* {
        std::vector<QWidget*> buttons;
        buttons.push_back(dialogButton(m, QStringLiteral("Close"), close, true));
        // The place of the relay button depends on the type: "relay-hint" shows Close, Connect via
        // relay, Retry, while "relay-hint2" shows Close, Retry, Connect via relay, the last in
        // green.
        if (type == QLatin1String("relay-hint"))
          buttons.push_back(dialogButton(m, QStringLiteral("Connect via relay"), reconnectVia(true), true));
        buttons.push_back(dialogButton(m, QStringLiteral("Retry"), reconnectVia(false)));
        if (type == QLatin1String("relay-hint2")) {
          QPushButton* relay = dialogButton(m, QStringLiteral("Connect via relay"), reconnectVia(true), false,
                                            QStringLiteral("QPushButton { background: #4CAF50; color: white; }"));
          buttons.push_back(relay);
        }
        CustomAlertDialog::Options o;
        o.content = msgboxContent(m, type, title, message, openUrl);
        o.actions = std::move(buttons);
        o.contentMaxWidth = 500;
        o.onCancel = close;
        return new CustomAlertDialog(std::move(o));
      },
      tag);
  (void)shown;  // the buttons act; nothing waits for the dialog
}

void MsgBoxHandling::showConnectedWaitingForImage(OverlayDialogManager& m, const SessionId& sid, const QString& type,
                                                  const QString& title, const QString& body) {
  FFI* b = bundle();
  // A notice that arrives when no first image is awaited any more shows nothing and starts no
  // timer.
  if (!b || !model_.waitForFirstImage.value()) return;
  QPointer<MsgBoxHandling> self(this);
  QPointer<OverlayDialogManager> dialogs(&m);
  const QString tag = sid.text() + QStringLiteral("-waiting-for-image");
  const auto cancel = [self, dialogs, tag] {
    if (self) self->closeConnection();
    if (dialogs) dialogs->dismissByTag(tag);
  };
  const auto openUrl = hooks_.openUrl;
  auto shown = m.show(
      [&m, type, title, body, cancel, openUrl](DialogClose, QWidget*) -> QWidget* {
        CustomAlertDialog::Options o;
        o.content = msgboxContent(m, type, title, body, openUrl);
        o.actions = {dialogButton(m, QStringLiteral("Cancel"), cancel, true)};
        o.contentMaxWidth = 500;
        o.onCancel = cancel;
        return new CustomAlertDialog(std::move(o));
      },
      tag);
  (void)shown;
  model_.waitForImageDialogShow.set(true);
  // The state is read when the timer fires, not now. The core call is skipped if the image has
  // come meanwhile, or if the wait was begun by handleUseTextureRender, which sets
  // refreshingRender.
  model_.waitForImageTimer.start(b->clock(), kWaitForImageTimeout, [self, sid] {
    if (!self) return;
    FFI* bundle = self->bundle();
    if (bundle && self->model_.waitForFirstImage.value() && !self->model_.refreshingRender)
      notAwaited(bundle->platform().bind().sessionInputOsPassword(sid, QString()), "session_input_os_password");
  });
  notAwaited(b->platform().bind().sessionOnWaitingForImageDialogShow(sid), "session_on_waiting_for_image_dialog_show");
}

// Any value but "Y" turns texture rendering off. waitForFirstImage has to be set before the dialog
// is asked for, since showConnectedWaitingForImage returns at once without it.
void MsgBoxHandling::handleUseTextureRender(const QJsonObject& e, const SessionId& sid) {
  FFI* b = bundle();
  if (!b) return;
  b->imageModel().setUseTextureRender(text(e, "v") == QLatin1String("Y"));
  model_.waitForFirstImage.set(true);
  model_.refreshingRender = true;
  showConnectedWaitingForImage(b->dialogManager(), sid, QStringLiteral("success"), QStringLiteral("Successful"),
                               QStringLiteral("Connected, waiting for image..."));
}

void MsgBoxHandling::reconnect(const SessionId& sessionId, bool forceRelay) {
  if (FFI* b = bundle()) reconnect(b->dialogManager(), sessionId, forceRelay);
}

// The core call is started but not awaited, so the permissions are cleared and the dialogs
// replaced right away; a failure shows only in the debug log.
void MsgBoxHandling::reconnect(OverlayDialogManager& m, const SessionId& sid, bool forceRelay) {
  FFI* b = bundle();
  if (!b) return;
  leaveRelativeMouseMode();
  cancelPendingMonitorRestore();
  notAwaited(b->platform().bind().sessionReconnect(sid, forceRelay), "session_reconnect");
  model_.clearPermissions();
  // Must come before showLoading, or it would dismiss the new loading dialog as well.
  m.dismissAll();
  QPointer<MsgBoxHandling> self(this);
  m.showLoading(m.translate(QStringLiteral("Connecting...")), [self] {
    if (self) self->closeConnection();
  });
}

void MsgBoxHandling::cancelMsgBox(const QJsonObject& e, const SessionId& sid) {
  // Rebuilds the tag from the session and the event: "waiting-for-image" names the dialog opened
  // by showConnectedWaitingForImage.
  if (FFI* b = bundle()) b->dialogManager().dismissByTag(sid.text() + QLatin1Char('-') + text(e, "tag"));
}

void MsgBoxHandling::handleToast(const QJsonObject& e) {
  FFI* b = bundle();
  if (!b || !b->env().navigator) return;
  QWidget* navigator = b->env().navigator();
  if (!navigator) return;
  // A missing type means "info"; one that is present but not a string reads as empty. Either way
  // the toast keeps its normal colour.
  const QString type = e.contains(QLatin1String("type")) ? text(e, "type") : QStringLiteral("info");
  const QString body = text(e, "text");
  const QJsonValue dur = e.value(QLatin1String("dur_msec"));
  // 2000 ms stand in for a missing duration, for one that is no number, and for one with a
  // fraction: 1500.5 gives 2000, not 1500.
  const std::chrono::milliseconds duration(dur.isDouble() ? dur.toInteger(2000) : 2000);
  // An event without text asks for the busy indicator, whatever its type.
  if (body.isEmpty()) {
    showLoadingToast(navigator, duration);
    return;
  }
  removeToasts(navigator);
  QWidget* toast = showToast(navigator, b->dialogManager().translate(body), b->env().theme, 0.8, duration);
  if (!toast) return;
  if (type.contains(QLatin1String("error"))) {
    toast->setStyleSheet(toast->styleSheet().replace(QRegularExpression(QStringLiteral("background: [^;]+;")),
                                                     QStringLiteral("background: #E53935;")));
    toast->setProperty("error", true);
  }
  // The toast has to receive mouse events, or the filter installed next would never see a click.
  // The filter is a child of the toast and is deleted with it.
  toast->setAttribute(Qt::WA_TransparentForMouseEvents, false);
  toast->installEventFilter(new ClickToClose(toast));
}

void MsgBoxHandling::handleMultipleWindowsSession(const QJsonObject& e, const SessionId& sid) {
  FFI* b = bundle();
  if (!b) return;
  OverlayDialogManager& m = b->dialogManager();
  hooks_.windowsSessions(m.translate(QStringLiteral("Multiple Windows sessions found")),
                         m.translate(QStringLiteral("Please select the session you want to connect to")), m, sid,
                         text(e, "windows_sessions"));
}

// A link with the application's prefix goes to handleUriLink first, and if that accepts it,
// nothing else happens. Otherwise the text "close" shuts the windows, and anything else brings the
// window to the top.
QCoro::Task<void> MsgBoxHandling::onUrlSchemeReceived(QJsonObject e) {
  FFI* b = bundle();
  if (!b) co_return;
  const QString url = e.value(QLatin1String("url")).toVariant().toString().trimmed();
  const QString prefix = b->platform().bind().mainUriPrefixSync();
  if (!prefix.isEmpty() && url.startsWith(prefix) && hooks_.handleUriLink && hooks_.handleUriLink(url)) co_return;
  if (url == QLatin1String("close")) {
    qCDebug(lcSession) << "closing all instances";
    QPointer<MsgBoxHandling> self(this);
    if (hooks_.closeAllSubWindows) {
      // The other windows are closed and awaited before this one. The handler may be deleted
      // during that wait, so it is tested before its hooks are used again.
      auto closing = hooks_.closeAllSubWindows();
      co_await std::move(closing);
    } else {
      standinCall("MsgBoxHandling.closeAllSubWindows", QStringLiteral("not served by this window"));
    }
    if (!self) co_return;
    if (hooks_.closeWindow) {
      hooks_.closeWindow();
    } else {
      standinCall("MsgBoxHandling.closeWindow", QStringLiteral("not served by this window"));
    }
    co_return;
  }
  if (hooks_.windowOnTop) {
    hooks_.windowOnTop();
  } else {
    standinCall("MsgBoxHandling.windowOnTop", QStringLiteral("not served by this window"));
  }
}

// Encoding keeps a value from adding parameters of its own: "a&b" is sent as "a%26b". The endpoint
// must not have a query already, because "?id=" is simply appended.
QUrl auditGuidQueryUrl(const QString& endpoint, const QString& peerId, const QString& connSessionId, int connType) {
  const auto enc = [](const QString& v) { return QString::fromLatin1(QUrl::toPercentEncoding(v)); };
  return QUrl(endpoint + QStringLiteral("?id=") + enc(peerId) + QStringLiteral("&session_id=") + enc(connSessionId) +
                  QStringLiteral("&conn_type=") + QString::number(connType),
              QUrl::StrictMode);
}

// Demands the same scheme, host and port, over https or, on the loopback only, http. The path is
// not compared, and a subdomain counts as another host.
bool mayCarryAccountToken(const QUrl& target, const QUrl& accountServer) {
  if (!target.isValid() || !accountServer.isValid() || target.host().isEmpty()) return false;
  const QString scheme = target.scheme().toLower();
  const bool secure = scheme == QLatin1String("https") ||
                      (scheme == QLatin1String("http") && utils::isLoopbackUrl(target));
  if (!secure) return false;
  // A port left out equals the scheme's default: for https, no port matches 443 but not 8443.
  const int defaultPort = scheme == QLatin1String("https") ? 443 : 80;
  return scheme == accountServer.scheme().toLower() &&
         target.host().compare(accountServer.host(), Qt::CaseInsensitive) == 0 &&
         target.port(defaultPort) == accountServer.port(defaultPort);
}

namespace {
// RDP shares code 2 with port forwarding. The switch has no default label, so a compiler can warn
// when a new enumerator lacks a code; the final return covers values outside the enumeration.
int auditConnCode(ConnType type) {
  switch (type) {
    case ConnType::defaultConn: return 0;
    case ConnType::fileTransfer: return 1;
    case ConnType::portForward:
    case ConnType::rdp: return 2;
    case ConnType::viewCamera: return 3;
    case ConnType::terminal: return 4;
  }
  return 0;
}
}  // namespace

// Catches what fails outside the attempts, such as asking for the API server, so a caller awaiting
// this sees no std::exception from it.
QCoro::Task<void> MsgBoxHandling::queryAuditGuid(QString peerId) {
  try {
    auto query = queryAuditGuidUnguarded(std::move(peerId));
    co_await std::move(query);
  } catch (const std::exception& error) {
    qCDebug(lcSession).noquote() << QStringLiteral("Error in _queryAuditGuid: ") + QString::fromUtf8(error.what());
  }
}

QCoro::Task<void> MsgBoxHandling::queryAuditGuidUnguarded(QString peerId) {
  // The query can run for seconds, so the bundle is held weakly. `core` is reached through it,
  // which is why b is tested after a wait before core is used again.
  QPointer<FFI> b = bundle();
  QPointer<MsgBoxHandling> self(this);
  if (!b) co_return;
  const SessionId sid = b->sessionId;
  auto& core = b->platform().bind();
  const QString conn = QStringLiteral("conn/active");
  // These local checks come before any request: accounts disabled, no audit server, the note
  // option off, or a GUID already stored each end the query.
  if (core.isDisableAccount()) co_return;
  if (core.sessionGetAuditServerSync(sid, conn).isEmpty()) co_return;
  if (!b->options().mainGetLocalBoolOptionSync(QStringLiteral("allow-ask-for-note"))) co_return;
  if (!core.sessionGetAuditGuid(sid).isEmpty()) {
    qCDebug(lcSession) << "Get cached audit GUID";
    co_return;
  }
  const QString endpoint = core.sessionGetAuditServerSync(sid, conn);
  if (endpoint.isEmpty()) co_return;
  // The request carries the account's token: only to the account server itself.
  auto apiServer = core.mainGetApiServer();
  const QUrl accountServer(co_await std::move(apiServer));
  if (!b || !self) co_return;
  if (!mayCarryAccountToken(QUrl(endpoint), accountServer)) {
    qCDebug(lcSession) << "Error in _queryAuditGuid: the audit server is not the account server over https";
    co_return;
  }
  const QString connSessionId = core.sessionGetConnSessionId(sid);
  const int code = auditConnCode(b->connType);
  static constexpr int kAttempts = 6;
  // Five waits for six attempts: attempt 2 takes entry 0 and attempt 6 entry 4, 9 seconds in all.
  // Raising kAttempts needs as many new entries here, or the index runs past the end.
  static constexpr std::chrono::seconds kWaits[] = {std::chrono::seconds(1), std::chrono::seconds(1),
                                                    std::chrono::seconds(2), std::chrono::seconds(2),
                                                    std::chrono::seconds(3)};
  for (int attempt = 1; attempt <= kAttempts; ++attempt) {
    if (attempt > 1) {
      auto wait = b->clock().sleep(kWaits[attempt - 2]);
      co_await std::move(wait);
      if (!b || !self || b->closed) co_return;  // the session ended meanwhile
    }
    // After a reconnect the id differs, and an answer to the old query would be stored for the
    // wrong connection.
    if (core.sessionGetConnSessionId(sid) != connSessionId) {
      qCDebug(lcSession) << "connSessionId changed, stopping audit GUID query";
      co_return;
    }
    const QUrl url = auditGuidQueryUrl(endpoint, peerId, connSessionId, code);
    qCDebug(lcSession).noquote() << QStringLiteral("Querying audit GUID, attempt %1/%2").arg(attempt).arg(kAttempts);
    try {
      utils::HttpHeaders headers = utils::getHttpHeaders(b->platform());
      headers.insert(QStringLiteral("Content-Type"), QStringLiteral("application/json"));
      auto get = hooks_.httpGet ? hooks_.httpGet(url, headers)
                                : utils::httpGet(b->platform(), b->options(), url, headers);
      const utils::HttpResponse response = co_await std::move(get);
      if (!b || !self) co_return;
      // A status other than 200 ends the query for good. Exceptions, malformed answers and empty
      // or null GUIDs go on to the next attempt.
      if (response.statusCode != 200) {
        qCDebug(lcSession).noquote() << QStringLiteral("Failed to query audit GUID. Status: %1, Body: %2")
                                            .arg(response.statusCode)
                                            .arg(response.body);
        co_return;
      }
      QJsonParseError error{};
      // The answer is a bare JSON text, so it is wrapped as the one element of an array, which the
      // parser accepts at top level. The size test then rejects an empty body (no elements) and
      // two values separated by a comma.
      const QJsonDocument doc = QJsonDocument::fromJson("[" + response.body.toUtf8() + "]", &error);
      if (error.error != QJsonParseError::NoError || doc.array().size() != 1)
        throw std::runtime_error("the answer is not JSON");
      const QJsonValue guid = doc.array().first();
      if (!guid.isString() && !guid.isNull()) throw std::runtime_error("the answer is not a JSON text");
      if (guid.isString() && !guid.toString().isEmpty()) {
        auto stored = core.sessionSetAuditGuid(sid, guid.toString());
        co_await std::move(stored);
        qCDebug(lcSession) << "Successfully retrieved audit GUID";
        co_return;
      }
    } catch (const std::exception& error) {
      qCDebug(lcSession).noquote()
          << QStringLiteral("Error querying audit GUID (attempt %1): %2").arg(attempt).arg(QString::fromUtf8(error.what()));
    }
    // An exception may have arrived after a suspension, so both pointers are tested again before
    // the loop goes on to use them.
    if (!b || !self) co_return;
  }
  qCDebug(lcSession) << "Failed to retrieve audit GUID after 6 attempts";
}

}  // namespace kestrine::ui::model
