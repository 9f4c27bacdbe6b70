#include "common/widgets/toolbar/control_menu.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QClipboard>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "common/msg_box.h"
#include "utils/option_helpers.h"
#include "common/overlay_dialogs.h"
#include "common/connect_from_page.h"
#include "common/widgets/connection_dialogs.h"
#include "common/widgets/dialog/audit_dialog.h"
#include "common/widgets/dialog/session_action_dialogs.h"
#include "models/shared_state.h"
#include "utils/text_helpers.h"
#include "common/theme.h"
#include "common/widgets/toolbar/toolbar_elements.h"
#include "generated_bridge/kestrine_impl.h"
#include "models/model/elevation_model.h"
#include "models/model/ffi.h"
#include "common/widgets/login/login_dialog.h"
#include "models/model/ffi_model.h"
#include "models/model/shortcut_model.h"
#include "utils/native_model.h"

namespace kestrine::ui::toolbar {
namespace {

const QString kAllowWaylandKeyboard = QStringLiteral("allow-wayland-keyboard");
const QString kShippedWaylandIssueUrl = QStringLiteral("https://gitlab.freedesktop.org/wayland/wayland-protocols/-/issues");

QString tx(model::FFI& ffi, const QString& text) { return ffi.dialogManager().translate(text); }
QString tx(model::FFI& ffi, const char* text) { return tx(ffi, QString::fromLatin1(text)); }

QWidget* navigator(model::FFI& ffi) { return ffi.env().navigator ? ffi.env().navigator() : nullptr; }

void toast(model::FFI& ffi, const char* text) { showToast(navigator(ffi), tx(ffi, text), ffi.env().theme); }

void setKeyboardEnabled(model::FFI& ffi, const QString& peerId, bool on) {
  if (auto* s = KeyboardEnabledState::find(ffi.states(), peerId)) s->set(on);
}

bool peerIsLinuxWayland(model::FFI& ffi) {
  const model::PeerInfo& pi = ffi.ffiModel().pi();
  return pi.platform == QLatin1String("Linux") && pi.isWayland();
}

// A menu entry and the same action as a task, for the shortcut that awaits it.
struct Row {
  TTextMenu entry;
  std::function<QCoro::Task<void>()> task;
};

Row action(QString text, QString actionId, std::function<QCoro::Task<void>()> task, const char* what) {
  Row r;
  r.entry.text = std::move(text);
  r.entry.actionId = std::move(actionId);
  r.task = task;
  if (task) r.entry.onPressed = [task, what] { runMenuTask(task, what); };
  return r;
}

std::function<QCoro::Task<void>()> plain(std::function<void()> f) {
  return [f]() -> QCoro::Task<void> {
    f();
    co_return;
  };
}

// The window's own connect helper, which hands the request to the main window.
QCoro::Task<void> connectDefault(model::FFI& ffi, ConnectRequest r) {
  const model::FfiEnv& env = ffi.env();
  if (!env.platform || !env.sessionWindows) {
    qDebug() << "no main window to open the connection";
    co_return;
  }
  ConnectContext ctx{*env.platform, env.role, env.sessionWindows};
  auto open = ui::connect(ctx, nullptr, std::move(r));
  co_await std::move(open);
}

// The account login in this window's dialogs; true only when it logged in.
QCoro::Task<bool> loginDialogDefault(model::FFI& ffi) {
  login::LoginDialogEnv env;
  env.dialogs = &ffi.dialogManager();
  env.ffi = &ffi.platform();
  env.user = &ffi.userModel();
  env.options = &ffi.options();
  auto shown = login::loginDialog(env);
  const std::optional<bool> result = co_await std::move(shown);
  co_return result.value_or(false);
}

void requestElevationDefault(model::FFI& ffi) {
  attachPromptSession(ffi.dialogManager(), ffi);
  showRequestElevationDialog(ffi.sessionId, ffi.dialogManager());
}

void restartRemoteDefault(model::FFI& ffi, QString peerId) {
  auto asked = dialog::showRestartRemoteDevice(ffi, ffi.ffiModel().pi(), std::move(peerId));
  (void)asked;
}

// The toolbar types a given password; the edit icon opens the dialog without one.
void setOsPasswordDefault(model::FFI& ffi, bool logIn, std::function<void()> onClose) {
  dialog::showSetOSPassword(ffi, logIn, logIn ? std::optional<QString>(QString()) : std::nullopt, std::move(onClose));
}

QIcon editIcon() {
  static const QByteArray svg(
      R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24" fill="none" stroke="#000" stroke-width="2" )"
      R"(stroke-linecap="round" stroke-linejoin="round"><path d="M4 20h4L19 9l-4-4L4 16z"/><path d="M14 6l4 4"/></svg>)");
  return QIcon(svgColor(svg, QSize(40, 40), QColor(0x808080)));
}

}  // namespace

void runMenuTask(std::function<QCoro::Task<void>()> work, const char* what) {
  [](std::function<QCoro::Task<void>()> work, const char* what) -> QCoro::Task<void> {
    try {
      auto running = work();
      co_await std::move(running);
    } catch (const std::exception& e) {
      qDebug().noquote() << QStringLiteral("%1 failed: %2").arg(QString::fromLatin1(what), QString::fromUtf8(e.what()));
    }
  }(std::move(work), what);
}

const QStringList& controlActionIds() {
  static const QStringList ids{QStringLiteral("send_ctrl_alt_del"), QStringLiteral("restart_remote"),
                               QStringLiteral("insert_lock"),       QStringLiteral("toggle_block_input"),
                               QStringLiteral("switch_sides"),      QStringLiteral("refresh"),
                               QStringLiteral("screenshot"),        QStringLiteral("reset_canvas"),
                               QStringLiteral("send_clipboard_keystrokes")};
  return ids;
}

ControlServices withDefaults(ControlServices s) {
  if (!s.clipboardText) s.clipboardText = [] { return QGuiApplication::clipboard()->text(); };
  if (!s.openUrl) s.openUrl = [](const QUrl& url) { return QDesktopServices::openUrl(url); };
  if (!s.connect) s.connect = connectDefault;
  if (!s.loginDialog) s.loginDialog = loginDialogDefault;
  if (!s.requestElevationDialog) s.requestElevationDialog = requestElevationDefault;
  if (!s.restartRemoteDevice) s.restartRemoteDevice = restartRemoteDefault;
  if (!s.confirmSwitchSides) s.confirmSwitchSides = dialog::showConfirmSwitchSidesDialog;
  if (!s.auditDialog) s.auditDialog = dialog::showAuditDialog;
  if (!s.setOsPassword) s.setOsPassword = setOsPasswordDefault;
  return s;
}

// ---- instance memory and the Wayland prompt's rule ----------------------------------------------

ControlMenuMemory& ControlMenuMemory::of(SharedStateRegistry& states) {
  static const QString tag = QStringLiteral("control_menu");
  if (auto* m = states.find<ControlMenuMemory>(tag)) return *m;
  states.put(tag, std::make_unique<ControlMenuMemory>());
  return *states.find<ControlMenuMemory>(tag);
}

bool isWaylandKeyboardPromptSuppressedForConnection(SharedStateRegistry& states, const QString& sessionId) {
  return ControlMenuMemory::of(states).waylandPromptSuppressed.contains(sessionId);
}
void setWaylandKeyboardPromptSuppressedForConnection(SharedStateRegistry& states, const QString& sessionId) {
  ControlMenuMemory::of(states).waylandPromptSuppressed.insert(sessionId);
}
void clearWaylandKeyboardPromptSuppressedForConnection(SharedStateRegistry& states, const QString& sessionId) {
  ControlMenuMemory::of(states).waylandPromptSuppressed.remove(sessionId);
}
bool shouldShowWaylandKeyboardPrompt(SharedStateRegistry& states, bool consentRemembered, const QString& sessionId,
                                     bool peerIsLinuxWayland) {
  return peerIsLinuxWayland && !consentRemembered &&
         !isWaylandKeyboardPromptSuppressedForConnection(states, sessionId);
}

// ---- clipboard keystrokes -------------------------------------------------------------------------

namespace {
QCoro::Task<void> typeClipboard(QPointer<model::FFI> ffi, ControlServices services) {
  if (!ffi) co_return;
  const QString text = services.clipboardText ? services.clipboardText() : QString();
  if (text.isEmpty()) co_return;
  auto typed = ffi->platform().bind().sessionInputString(ffi->sessionId, text);
  co_await std::move(typed);
}
}  // namespace

QCoro::Task<void> sendClipboardKeystrokes(model::FFI& ffi, QString peerId, ControlServices services) {
  services = withDefaults(std::move(services));
  QPointer<model::FFI> bundle(&ffi);
  const bool remembered = ffi.options().mainGetPeerBoolOptionSync(peerId, kAllowWaylandKeyboard);
  if (shouldShowWaylandKeyboardPrompt(ffi.states(), remembered, ffi.sessionId.text(), peerIsLinuxWayland(ffi))) {
    setKeyboardEnabled(ffi, peerId, false);
    showWaylandKeyboardInputWarningDialog(ffi, peerId, [bundle, services] { return typeClipboard(bundle, services); },
                                          services);
    co_return;
  }
  auto typing = typeClipboard(bundle, services);
  co_await std::move(typing);
}

QCoro::Task<void> resetWaylandKeyboardChoice(model::FFI& ffi, QString peerId) {
  QPointer<model::FFI> bundle(&ffi);
  bool written = true;
  try {
    auto write = ffi.platform().bind().mainSetPeerOption(peerId, kAllowWaylandKeyboard,
                                                         ffi.options().toOption(kAllowWaylandKeyboard, false));
    co_await std::move(write);
  } catch (const std::exception& e) {
    written = false;
    qDebug().noquote() << QStringLiteral("Failed to clear persisted Wayland keyboard permission: ") +
                              QString::fromUtf8(e.what());
  }
  if (!bundle) co_return;
  clearWaylandKeyboardPromptSuppressedForConnection(bundle->states(), bundle->sessionId.text());
  setKeyboardEnabled(*bundle, peerId, false);
  toast(*bundle, written ? "Successful" : "Failed");
}

QString waylandKeyboardIssueUrl(model::FFI& ffi) {
  const QString set = ffi.platform().bind().mainGetLocalOption(QStringLiteral("wayland-keyboard-issue-url"));
  return set.isEmpty() ? kShippedWaylandIssueUrl : set;
}

bool openWaylandKeyboardIssueUrl(model::FFI& ffi, const ControlServices& services) {
  const ControlServices s = withDefaults(services);
  return s.openUrl(QUrl(waylandKeyboardIssueUrl(ffi)));
}

WaylandKeyboardPrompt::WaylandKeyboardPrompt(model::FFI& ffi, QString peerId,
                                             std::function<QCoro::Task<void>()> onConsent, ControlServices services)
    : QObject(&ffi),
      ffi_(&ffi),
      peerId_(std::move(peerId)),
      sessionId_(ffi.sessionId.text()),
      onConsent_(std::move(onConsent)),
      services_(withDefaults(std::move(services))),
      tag_(ffi.sessionId.text() + QStringLiteral("-wayland-keyboard-input")) {}

void WaylandKeyboardPrompt::redraw() {
  if (closed_) return;
  try {
    for (const QPointer<QWidget>& w : controls_)
      if (w) w->setEnabled(!busy_);
    emit redrawn();
  } catch (const std::exception& e) {
    qDebug() << "Wayland keyboard prompt not redrawn:" << e.what();
  }
}

void WaylandKeyboardPrompt::close() {
  if (closed_) return;
  closed_ = true;
  if (close_) close_(QVariant());
  deleteLater();
}

void WaylandKeyboardPrompt::setRemember(bool value) {
  if (busy_ || closed_) return;
  remember = value;
}

void WaylandKeyboardPrompt::cancel() {
  if (busy_) return;
  close();
}

void WaylandKeyboardPrompt::whyThisHappens() {
  if (busy_ || closed_ || !ffi_) return;
  try {
    if (!openWaylandKeyboardIssueUrl(*ffi_, services_)) qDebug() << "Failed to open Wayland keyboard issue URL";
  } catch (const std::exception& e) {
    qDebug().noquote() << QStringLiteral("Failed to open Wayland keyboard issue URL: ") + QString::fromUtf8(e.what());
  }
}

QCoro::Task<void> WaylandKeyboardPrompt::ok() {
  if (busy_ || closed_) co_return;
  QPointer<WaylandKeyboardPrompt> self(this);
  busy_ = true;
  redraw();
  try {
    auto consent = onConsent_();
    co_await std::move(consent);
  } catch (const std::exception& e) {
    if (!self) co_return;
    qDebug().noquote() << QStringLiteral("Failed to enable Wayland keyboard input consent: ") +
                              QString::fromUtf8(e.what());
    busy_ = false;
    redraw();
    co_return;
  }
  if (!self || !ffi_) co_return;
  setKeyboardEnabled(*ffi_, peerId_, true);
  bool writeFailed = false;
  const bool remembered = remember;
  if (remembered) {
    try {
      auto write = ffi_->platform().bind().mainSetPeerOption(peerId_, kAllowWaylandKeyboard,
                                                             ffi_->options().toOption(kAllowWaylandKeyboard, true));
      co_await std::move(write);
    } catch (const std::exception& e) {
      writeFailed = true;
      qDebug().noquote() << QStringLiteral("Failed to persist Wayland keyboard input consent: ") +
                                QString::fromUtf8(e.what());
    }
    if (!self || !ffi_) co_return;
  }
  QPointer<model::FFI> bundle = ffi_;
  setWaylandKeyboardPromptSuppressedForConnection(bundle->states(), sessionId_);
  busy_ = false;
  close();
  if (remembered && writeFailed) toast(*bundle, "Failed");
}

QWidget* WaylandKeyboardPrompt::build(std::function<void(const QVariant&)> close) {
  close_ = std::move(close);
  OverlayDialogManager& m = ffi_->dialogManager();
  QPointer<WaylandKeyboardPrompt> self(this);
  auto* content = new QWidget;
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  column->addWidget(msgboxContent(m, QString(), QStringLiteral("wayland-keyboard-input-disabled-tip"),
                                  QStringLiteral("wayland-keyboard-input-consent-tip"), {}));
  column->addSpacing(6);
  auto* why = new QPushButton(m.translate(QStringLiteral("Why this happens")));
  why->setFlat(true);
  why->setCursor(Qt::PointingHandCursor);
  QFont f = why->font();
  f.setUnderline(true);
  why->setFont(f);
  why->setStyleSheet(QStringLiteral("QPushButton { border: none; color: #2C8CFF; text-align: left; padding: 0; }"));
  QObject::connect(why, &QPushButton::clicked, this, [self] {
    if (self) self->whyThisHappens();
  });
  column->addWidget(why, 0, Qt::AlignLeft);
  column->addSpacing(6);
  auto* box = new QCheckBox(m.translate(QStringLiteral("remember-wayland-keyboard-choice-tip")));
  box->setChecked(remember);
  QObject::connect(box, &QCheckBox::toggled, this, [self](bool on) {
    if (self) self->setRemember(on);
  });
  column->addWidget(box);
  const auto okFn = [self] {
    if (self) self->ok();
  };
  const auto cancelFn = [self] {
    if (self) self->cancel();
  };
  QPushButton* cancel = dialogButton(m, QStringLiteral("Cancel"), cancelFn, true);
  QPushButton* ok = dialogButton(m, QStringLiteral("OK"), okFn);
  controls_ = {why, box, cancel, ok};
  CustomAlertDialog::Options o;
  o.content = content;
  o.contentMaxWidth = 500;
  o.actions = {cancel, ok};
  o.onSubmit = okFn;
  o.onCancel = cancelFn;
  return new CustomAlertDialog(std::move(o));
}

QPointer<WaylandKeyboardPrompt> showWaylandKeyboardInputWarningDialog(model::FFI& ffi, const QString& peerId,
                                                                      std::function<QCoro::Task<void>()> onConsent,
                                                                      const ControlServices& services) {
  auto* prompt = new WaylandKeyboardPrompt(ffi, peerId, std::move(onConsent), services);
  QPointer<WaylandKeyboardPrompt> p(prompt);
  QPointer<OverlayDialogManager> m(&ffi.dialogManager());
  [](QPointer<OverlayDialogManager> m, QPointer<WaylandKeyboardPrompt> p) -> QCoro::Task<void> {
    try {
      auto shown = m->show(
          [p](DialogClose close, QWidget*) -> QWidget* { return p ? p->build(std::move(close)) : new QWidget; },
          p->tag(), false, false);
      co_await std::move(shown);
    } catch (const std::exception& e) {
      qDebug() << "Wayland keyboard prompt not shown:" << e.what();
    }
    // However it went, the prompt is over once its dialog is.
    if (p && !p->closed()) p->cancel();
  }(m, p);
  return p;
}

// ---- OS password ----------------------------------------------------------------------------------

QCoro::Task<void> handleOsPasswordAction(model::FFI& ffi, ControlServices services) {
  services = withDefaults(std::move(services));
  ControlMenuMemory& memory = ControlMenuMemory::of(ffi.states());
  if (memory.ignoreNextOsPasswordAction) {
    memory.ignoreNextOsPasswordAction = false;
    co_return;
  }
  QPointer<model::FFI> bundle(&ffi);
  auto read = ffi.platform().bind().sessionGetOption(ffi.sessionId, QStringLiteral("os-password"));
  const QString stored = (co_await std::move(read)).value_or(QString());
  if (!bundle) co_return;
  if (!stored.isEmpty()) {
    bundle->platform().bind().sessionInputOsPassword(bundle->sessionId, stored);
    co_return;
  }
  SharedStateRegistry* states = &bundle->states();
  services.setOsPassword(*bundle, true, [states] { ControlMenuMemory::of(*states).ignoreNextOsPasswordAction = false; });
}

void handleOsPasswordEditIcon(model::FFI& ffi, const ControlServices& services) {
  ControlMenuMemory::of(ffi.states()).ignoreNextOsPasswordAction = true;
  SharedStateRegistry* states = &ffi.states();
  withDefaults(services).setOsPassword(ffi, false,
                                       [states] { ControlMenuMemory::of(*states).ignoreNextOsPasswordAction = false; });
}

// ---- screenshot -----------------------------------------------------------------------------------

bool screenshotPending(model::FFI& ffi) { return ffi.ffiModel().screenshotTimer.isActive(); }

void takeScreenshot(model::FFI& ffi) {
  if (screenshotPending(ffi)) return;
  const int display = ffi.ffiModel().pi().currentDisplay;
  if (display == -1) {
    msgBox(ffi.sessionId, QStringLiteral("custom-nook-nocancel-hasclose-info"), QStringLiteral("Take screenshot"),
           QStringLiteral("screenshot-merged-screen-not-supported-tip"), QString(), ffi.dialogManager(), MsgBoxEnv{});
    return;
  }
  ffi.platform().bind().sessionTakeScreenshot(ffi.sessionId, static_cast<uint64_t>(display));
  ffi.ffiModel().screenshotTimer.start();
}

// ---- the entries ----------------------------------------------------------------------------------

MenuEntries toolbarControls(model::FFI& ffi, const QString& peerId, const ControlServices& given) {
  const ControlServices services = withDefaults(given);
  model::ShortcutModel& shortcuts = ffi.shortcutModel();
  for (const QString& id : controlActionIds()) shortcuts.unregisterHandler(id);

  auto& core = ffi.platform().bind();
  model::FfiModel& m = ffi.ffiModel();
  const model::PeerInfo& pi = m.pi();
  const bool remoteControl = ffi.connType == model::ConnType::defaultConn;
  const auto perm = [&m](const char* p) { return m.permissions().value(QString::fromLatin1(p), true); };
  const bool keyboard = perm("keyboard");
  const bool viewOnly = m.viewOnly;
  const bool android = pi.platform == QLatin1String("Android");
  QPointer<model::FFI> b(&ffi);

  std::vector<Row> rows;
  std::vector<bool> dividers;  // parallel: true where the row is a divider
  const auto add = [&](Row r) {
    rows.push_back(std::move(r));
    dividers.push_back(false);
  };
  const auto divider = [&] {
    rows.push_back(Row{});
    dividers.push_back(true);
  };

  if (remoteControl && keyboard && ffi.elevationModel().canElevate && !ffi.elevationModel().portableServiceRunning) {
    add(action(tx(ffi, "Request Elevation"), {}, plain([b, services] {
                 if (b) services.requestElevationDialog(*b);
               }),
               "Request Elevation"));
  }
  if (remoteControl && keyboard) {
    Row r = action(tx(ffi, "OS Password"), {}, [b, services]() -> QCoro::Task<void> {
      if (!b) co_return;
      auto passwordAction = handleOsPasswordAction(*b, services);
      co_await std::move(passwordAction);
    }, "OS Password");
    r.entry.trailing = TTrailingIcon{editIcon(), [b, services] {
                                       if (b) handleOsPasswordEditIcon(*b, services);
                                     },
                                     0.8};
    add(std::move(r));
  }
  if (remoteControl && !android && keyboard) {
    add(action(tx(ffi, "Send clipboard keystrokes"), QStringLiteral("send_clipboard_keystrokes"),
               [b, peerId, services]() -> QCoro::Task<void> {
                 if (!b) co_return;
                 auto keystrokes = sendClipboardKeystrokes(*b, peerId, services);
                 co_await std::move(keystrokes);
               },
               "Send clipboard keystrokes"));
  }
  if (remoteControl && pi.platform == QLatin1String("Linux") && pi.isWayland() &&
      (ffi.options().mainGetPeerBoolOptionSync(peerId, kAllowWaylandKeyboard) ||
       isWaylandKeyboardPromptSuppressedForConnection(ffi.states(), ffi.sessionId.text()))) {
    add(action(tx(ffi, "wayland-keyboard-input-reset-choice-tip"), {}, [b, peerId]() -> QCoro::Task<void> {
      if (!b) co_return;
      auto reset = resetWaylandKeyboardChoice(*b, peerId);
      co_await std::move(reset);
    }, "Reset the Wayland keyboard choice"));
  }
  if (remoteControl) {
    const auto connectAs = [&](QString label, void (*kind)(ConnectRequest&)) {
      add(action(std::move(label), {}, [b, peerId, services, kind]() -> QCoro::Task<void> {
        if (!b) co_return;
        auto& c = b->platform().bind();
        ConnectRequest r;
        r.id = peerId;
        r.loginMethod = c.sessionGetCommonSync(b->sessionId, QStringLiteral("login_method")).value_or(QString());
        r.connToken = c.sessionGetConnToken(b->sessionId);
        kind(r);
        auto connecting = services.connect(*b, std::move(r));
        co_await std::move(connecting);
      }, "connect"));
    };
    connectAs(tx(ffi, "Transfer file"), [](ConnectRequest& r) { r.isFileTransfer = true; });
    connectAs(tx(ffi, "View camera"), [](ConnectRequest& r) { r.isViewCamera = true; });
    connectAs(tx(ffi, "Terminal") + QStringLiteral(" (beta)"), [](ConnectRequest& r) { r.isTerminal = true; });
    connectAs(tx(ffi, "TCP tunneling"), [](ConnectRequest& r) { r.isTcpTunneling = true; });
    if (!core.isDisableAccount()) {
      add(action(tx(ffi, "Note"), {}, [b, services]() -> QCoro::Task<void> {
        if (!b) co_return;
        if (b->platform().bind().mainGetLocalOption(QStringLiteral("access_token")).isEmpty()) {
          auto login = services.loginDialog(*b);
          const bool loggedIn = co_await std::move(login);
          if (!loggedIn || !b) co_return;
          if (b->env().callWindow) {
            auto told = b->env().callWindow(0, QStringLiteral("refresh_current_user"), QString());
            co_await std::move(told);
            if (!b) co_return;
          }
        }
        services.auditDialog(*b);
      }, "Note"));
    }
    divider();
  }
  if (remoteControl && !viewOnly && keyboard && (pi.platform == QLatin1String("Linux") || pi.sasEnabled)) {
    add(action(tx(ffi, "Insert Ctrl + Alt + Del"), QStringLiteral("send_ctrl_alt_del"), plain([b] {
                 if (b) b->platform().bind().sessionCtrlAltDel(b->sessionId);
               }),
               "Insert Ctrl + Alt + Del"));
  }
  if (remoteControl && perm("restart") &&
      (pi.platform == QLatin1String("Linux") || pi.platform == QLatin1String("Windows") ||
       pi.platform == QLatin1String("Mac OS"))) {
    add(action(tx(ffi, "Restart remote device"), QStringLiteral("restart_remote"), plain([b, peerId, services] {
                 if (b) services.restartRemoteDevice(*b, peerId);
               }),
               "Restart remote device"));
  }
  if (remoteControl && !viewOnly && keyboard) {
    add(action(tx(ffi, "Insert Lock"), QStringLiteral("insert_lock"), plain([b] {
                 if (b) b->platform().bind().sessionLockScreen(b->sessionId);
               }),
               "Insert Lock"));
  }
  if (remoteControl && keyboard && perm("block_input") && pi.platform == QLatin1String("Windows")) {
    auto* blocked = BlockInputState::find(ffi.states(), peerId);
    const bool on = blocked && blocked->value();
    add(action(tx(ffi, on ? "Unblock user input" : "Block user input"), QStringLiteral("toggle_block_input"),
               plain([b, peerId] {
                 if (!b) return;
                 auto* state = BlockInputState::find(b->states(), peerId);
                 const bool now = state && state->value();
                 b->platform().bind().sessionToggleOption(b->sessionId, now ? QStringLiteral("unblock-input")
                                                                            : QStringLiteral("block-input"));
                 if (state) state->set(!now);
               }),
               "Block user input"));
  }
  if (remoteControl && keyboard && !android && versionCmp(ffi.platform(), pi.version, QStringLiteral("1.2.0")) >= 0 &&
      core.peerGetSessionsCount(peerId, static_cast<int32_t>(ffi.connType)) == 1) {
    add(action(tx(ffi, "Switch Sides"), QStringLiteral("switch_sides"), plain([b, peerId, services] {
                 if (b) services.confirmSwitchSides(*b, peerId);
               }),
               "Switch Sides"));
  }
  if (!pi.version.isEmpty()) {
    add(action(tx(ffi, "Refresh"), QStringLiteral("refresh"), [b]() -> QCoro::Task<void> {
      if (!b) co_return;
      const model::PeerInfo& p = b->ffiModel().pi();
      QList<uint64_t> displays;
      if (p.currentDisplay == -1) {
        for (int i = 0; i < p.displays().size(); ++i) displays.append(static_cast<uint64_t>(i));
      } else {
        displays.append(static_cast<uint64_t>(p.currentDisplay));
      }
      auto& c = b->platform().bind();
      const bridge::SessionId sid = b->sessionId;
      for (uint64_t d : displays) c.sessionRefresh(sid, d);
      co_return;
    }, "Refresh"));
  }
  if ((remoteControl || ffi.connType == model::ConnType::viewCamera) &&
      core.sessionGetCommonSync(ffi.sessionId, QStringLiteral("is_screenshot_supported")) == QStringLiteral("true")) {
    const bool pending = screenshotPending(ffi);
    Row r = action(pending ? tx(ffi, "Taking screenshot") + QStringLiteral(" ...") : tx(ffi, "Take screenshot"),
                   QStringLiteral("screenshot"), plain([b] {
                     if (b) takeScreenshot(*b);
                   }),
                   "Take screenshot");
    if (pending) {
      r.entry.onPressed = {};
      r.task = {};
    }
    add(std::move(r));
  }

  MenuEntries out;
  for (size_t i = 0; i < rows.size(); ++i) {
    if (dividers[i]) {
      out.push_back(TDivider{});
      continue;
    }
    Row& r = rows[i];
    if (!r.entry.actionId.isEmpty()) {
      if (r.task) {
        shortcuts.registerHandler(r.entry.actionId, r.task);
      } else {
        shortcuts.unregisterHandler(r.entry.actionId);
      }
    }
    out.push_back(std::move(r.entry));
  }
  return out;
}

// ---- the menu buttons -----------------------------------------------------------------------------

QWidget* makeControlMenu(model::FFI& ffi, const QString& peerId, QWidget* parent, const ControlServices& services) {
  QPointer<model::FFI> bundle(&ffi);
  return new desktop::IconSubmenuButton(
      ffi,
      [bundle, peerId, services](const std::function<void()>&) {
        if (!bundle) return MenuEntries{};
        MenuEntries entries = toolbarControls(*bundle, peerId, services);
        auto& core = bundle->platform().bind();
        for (MenuEntry& e : entries) {
          auto* t = std::get_if<TTextMenu>(&e.item);
          if (!t || t->actionId.isEmpty()) continue;
          if (const std::optional<QString> keys = model::ShortcutDisplay::formatFor(core, t->actionId)) t->suffix = *keys;
        }
        return entries;
      },
      QStringLiteral("assets/actions.svg"), tx(ffi, "Control Actions"), parent);
}

MobileActionMenu::MobileActionMenu(model::FFI& ffi, QWidget* parent) : QWidget(parent), ffi_(&ffi) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  connect(&ffi.ffiModel(), &model::FfiModel::changed, this, &MobileActionMenu::rebuild);
  // The bar's own hide button turns the flag off too.
  connect(&ffi.dialogManager().mobileActionsOverlayFlag(), &utils::ObservableFlag::changed, this,
          &MobileActionMenu::rebuild);
  rebuild();
}

void MobileActionMenu::rebuild() {
  // The old button may be the one whose press runs this.
  if (current_) {
    current_->hide();
    current_->deleteLater();
    current_ = nullptr;
  }
  const bool android = ffi_ && ffi_->ffiModel().pi().platform == QLatin1String("Android");
  setVisible(android);
  if (!android) return;
  model::FFI& ffi = *ffi_;
  const bool visible = ffi.dialogManager().mobileActionsOverlayVisible();
  desktop::IconButtonLook look;
  look.asset = QStringLiteral("assets/actions_mobile.svg");
  look.tooltip = tx(ffi, "Mobile Actions");
  look.color = visible ? desktop::toolbar_theme::blue : desktop::toolbar_theme::inactive;
  look.hoverColor = visible ? desktop::toolbar_theme::hoverBlue : desktop::toolbar_theme::hoverInactive;
  QPointer<MobileActionMenu> self(this);
  look.onPressed = [self] {
    if (!self || !self->ffi_) return;
    [](QPointer<MobileActionMenu> self) -> QCoro::Task<void> {
      QPointer<model::FFI> b = self->ffi_;
      OverlayDialogManager& m = b->dialogManager();
      auto overlayWrite = m.setMobileActionsOverlayVisible(&b->platform(), !m.mobileActionsOverlayVisible());
      co_await std::move(overlayWrite);
    }(self);
  };
  current_ = new desktop::IconMenuButton(look, this);
  layout()->addWidget(current_);
}

QWidget* makeMobileActionMenu(model::FFI& ffi, QWidget* parent) { return new MobileActionMenu(ffi, parent); }

}  // namespace kestrine::ui::toolbar
