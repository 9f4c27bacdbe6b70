#include "common/widgets/connection_dialogs.h"

#include <QCheckBox>
#include <QDesktopServices>
#include <QHBoxLayout>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QPointer>
#include <QRadioButton>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

#include <memory>

#include "common/msg_box.h"
#include "utils/option_helpers.h"
#include "common/overlay_dialogs.h"
#include "common/theme.h"
#include "common/widgets/dialog/code_field_logic.h"
#include "common/widgets/dialog/combo_box.h"
#include "common/widgets/dialog/dialog_icons.h"
#include "common/widgets/dialog/dialog_text_field.h"
#include "common/widgets/dialog/password_widget.h"
#include "common/widgets/dialog/text_controller.h"
#include "common/widgets/dialog/verification_code_field.h"
#include "generated_bridge/kestrine_impl.h"
#include "models/model/ffi.h"
#include "models/model/model_log.h"
#include "utils/native_model.h"
#include "utils/text_helpers.h"

namespace kestrine::ui {

namespace {

using dialog::DialogTextField;
using dialog::DialogTextFieldOptions;
using dialog::PasswordWidget;
using dialog::TextController;

// The bundle behind a manager, kept as a child of the manager so it goes with it.
class PromptSession : public QObject {
 public:
  PromptSession(OverlayDialogManager& dialogs, model::FFI& bundle) : QObject(&dialogs), bundle(&bundle) {
    setObjectName(QStringLiteral("promptSession"));
  }
  QPointer<model::FFI> bundle;
};

model::FFI* sessionOf(OverlayDialogManager& dialogs) {
  auto* link = dialogs.findChild<PromptSession*>(QStringLiteral("promptSession"), Qt::FindDirectChildrenOnly);
  return link ? link->bundle.data() : nullptr;
}

model::FFI* requireSession(OverlayDialogManager& dialogs, const char* what) {
  model::FFI* b = sessionOf(dialogs);
  if (!b) qCWarning(model::lcSession).noquote() << QString::fromLatin1(what) + QStringLiteral(": no session, nothing shown");
  return b;
}

void closeConnectionOf(const QPointer<model::FFI>& b) {
  if (b && b->env().closeConnection) b->env().closeConnection(b->id);
}

// Calls whose answers nobody waits for; a failure goes to the log (never the arguments).
void notAwaited(QCoro::Task<void> call, const char* what) {
  auto guarded = [](QCoro::Task<void> c, const char* w) -> QCoro::Task<void> {
    try {
      co_await std::move(c);
    } catch (const std::exception& error) {
      qCDebug(model::lcSession).noquote() << QString::fromLatin1(w) + QStringLiteral(" failed: ") +
                                                  QString::fromUtf8(error.what());
    }
  };
  auto run = guarded(std::move(call), what);
  (void)run;
}

void showDialog(OverlayDialogManager& dialogs, DialogBuilder builder, std::optional<QString> tag = std::nullopt) {
  try {
    auto shown = dialogs.show(std::move(builder), std::move(tag));
    (void)shown;
  } catch (const OverlayError& e) {
    qCWarning(model::lcSession).noquote() << QString::fromUtf8(e.what());
  }
}

QColor accentOf(const OverlayDialogManager& dialogs) {
  return dialogs.theme() ? dialogs.theme()->toolkit().accent : ToolkitTheme::light().accent;
}
QColor textColourOf(const OverlayDialogManager& dialogs) {
  return dialogs.theme() ? dialogs.theme()->toolkit().text : ToolkitTheme::light().text;
}
QIcon tinted(const QByteArray& svg, const QColor& colour) { return QIcon(svgColor(svg, QSize(18, 18), colour)); }

QPushButton* outlined(OverlayDialogManager& dialogs, const QString& label, std::function<void()> onPressed,
                      const QByteArray* icon = nullptr) {
  QPushButton* b = dialogButton(dialogs, label, std::move(onPressed), true);
  b->setProperty("buttonStyle", QStringLiteral("outlined"));
  if (icon) b->setIcon(tinted(*icon, accentOf(dialogs)));
  return b;
}
QPushButton* raised(OverlayDialogManager& dialogs, const QString& label, std::function<void()> onPressed,
                    const QByteArray* icon = nullptr) {
  QPushButton* b = dialogButton(dialogs, label, std::move(onPressed));
  if (icon) b->setIcon(tinted(*icon, Qt::white));
  return b;
}

QLabel* description(const QString& text, QWidget* parent) {
  auto* label = new QLabel(parent);
  label->setTextFormat(Qt::PlainText);
  label->setWordWrap(true);
  // At most three lines; the rest is cut with an ellipsis.
  const QFontMetrics fm(label->font());
  label->setMaximumHeight(fm.lineSpacing() * 3 + 2);
  label->setText(text);
  label->setToolTip(plainToolTip(text));
  label->setObjectName(QStringLiteral("promptDescription"));
  return label;
}

void keepScrollFitting(QWidget* content) {
  // The frame sized its scroll area for the first layout; a section that appears later must not be
  // cut off.
  for (QWidget* p = content->parentWidget(); p; p = p->parentWidget()) {
    if (auto* scroll = qobject_cast<QScrollArea*>(p)) {
      if (QWidget* box = scroll->widget()) scroll->setMinimumHeight(std::min(400, box->sizeHint().height()));
      return;
    }
  }
}

}  // namespace

void attachPromptSession(OverlayDialogManager& dialogs, model::FFI& bundle) {
  if (auto* link = dialogs.findChild<PromptSession*>(QStringLiteral("promptSession"), Qt::FindDirectChildrenOnly)) {
    link->bundle = &bundle;
    return;
  }
  new PromptSession(dialogs, bundle);
}

namespace {

QWidget* passwordTitle(OverlayDialogManager& dialogs, QWidget* parent) {
  auto* row = new QWidget(parent);
  row->setObjectName(QStringLiteral("promptTitle"));
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 8);
  layout->addStretch();
  auto* icon = new QLabel(row);
  icon->setTextFormat(Qt::PlainText);
  icon->setPixmap(svgColor(dialog::icons::key, QSize(22, 22), textColourOf(dialogs)));
  layout->addWidget(icon);
  auto* text = new QLabel(dialogs.translate(QStringLiteral("Password Required")), row);
  text->setTextFormat(Qt::PlainText);
  QFont f = text->font();
  f.setPixelSize(kTitleLargeSize);
  text->setFont(f);
  layout->addWidget(text);
  layout->addStretch();
  return row;
}

// Which sections one of the three credential prompts has.
struct ConnectFields {
  const char* name;
  bool osAccount = false;
  bool password = false;
  bool waitForAccept = false;
};

QWidget* buildConnectDialog(const SessionId& sid, QPointer<OverlayDialogManager> dialogs, QPointer<model::FFI> b,
                            ConnectFields fields, bool rememberAtStart, DialogClose close) {
  OverlayDialogManager& m = *dialogs;
  auto tr = [dialogs](const QString& t) { return dialogs ? dialogs->translate(t) : t; };
  auto* content = new QWidget;
  content->setObjectName(QStringLiteral("connectDialog"));
  content->setMinimumWidth(380);
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(0, 0, 0, 0);
  column->addWidget(passwordTitle(m, content));

  TextController* osUser = nullptr;
  TextController* osPassword = nullptr;
  TextController* password = nullptr;
  DialogTextField* userField = nullptr;
  auto remember = std::make_shared<bool>(fields.password && rememberAtStart);

  if (fields.osAccount) {
    osUser = new TextController(QString(), content);
    osPassword = new TextController(QString(), content);
    column->addWidget(description(tr(QStringLiteral("terminal-admin-login-tip")), content));
    DialogTextFieldOptions o;
    o.title = tr(QStringLiteral("Username"));
    o.prefixIcon = tinted(dialog::icons::account, textColourOf(m));
    userField = new DialogTextField(*osUser, std::move(o), m.theme(), content);
    userField->setObjectName(QStringLiteral("osUsernameField"));
    column->addWidget(userField);
    // Any change of the user name takes a shown error away.
    QObject::connect(osUser, &TextController::changed, userField, [userField] {
      if (!userField->errorLabel()->isHidden()) userField->setErrorText(std::nullopt);
    });
    QPointer<QLineEdit> input = userField->input();
    QTimer::singleShot(dialog::kFocusDelayMs, input, [input] {
      if (input && input->isVisible()) input->setFocus(Qt::OtherFocusReason);  // not once answered
    });
    auto* osPasswordField = new PasswordWidget(*osPassword, {}, tr, m.theme(), content);
    osPasswordField->setObjectName(QStringLiteral("osPasswordField"));
    column->addWidget(osPasswordField);
  }
  if (fields.osAccount && fields.password) column->addSpacing(16);
  if (fields.password) {
    password = new TextController(QString(), content);
    column->addWidget(description(tr(QStringLiteral("verify_kestrine_password_tip")), content));
    PasswordWidget::Options po;
    po.autoFocus = !fields.osAccount;
    auto* passwordField = new PasswordWidget(*password, po, tr, m.theme(), content);
    passwordField->setObjectName(QStringLiteral("passwordField"));
    column->addWidget(passwordField);
    auto* box = new QCheckBox(tr(QStringLiteral("Remember password")), content);
    box->setObjectName(QStringLiteral("rememberBox"));
    box->setChecked(*remember);
    QObject::connect(box, &QCheckBox::toggled, box, [remember](bool on) { *remember = on; });
    column->addWidget(box, 0, Qt::AlignLeading);
  }

  auto cancel = [close, b] {
    close(QVariant());
    closeConnectionOf(b);
  };
  auto submit = [=] {
    if (userField && osUser->text().trimmed().isEmpty()) {
      userField->setErrorText(tr(QStringLiteral("Empty Username")));
      return;
    }
    // User names are trimmed; passwords go as typed, one of blanks only counting as none.
    const QString user = osUser ? osUser->text().trimmed() : QString();
    const QString osPass = osPassword ? osPassword->text() : QString();
    const QString pass = password ? password->text() : QString();
    if (password && pass.trimmed().isEmpty()) return;
    if (b) b->login(user, osPass, sid, pass, *remember);
    close(QVariant());
    if (!dialogs) return;
    if (fields.waitForAccept) {
      showWaitAcceptDialog(QStringLiteral("wait-remote-accept-nook"), QStringLiteral("Prompt"),
                           QStringLiteral("Please wait for the remote side to accept your session request..."),
                           *dialogs);
    } else {
      dialogs->showLoading(QStringLiteral("Logging in..."), [b] { closeConnectionOf(b); });
    }
  };
  CustomAlertDialog::Options frame;
  frame.content = content;
  frame.actions = {outlined(m, QStringLiteral("Cancel"), cancel, &dialog::icons::close),
                   raised(m, QStringLiteral("OK"), submit, &dialog::icons::check)};
  frame.contentMaxWidth = kPromptMaxWidth;
  frame.onSubmit = submit;
  frame.onCancel = cancel;
  return new CustomAlertDialog(std::move(frame));
}

QCoro::Task<void> connectDialog(SessionId sid, QPointer<OverlayDialogManager> dialogs, ConnectFields fields) {
  QPointer<model::FFI> b = requireSession(*dialogs, fields.name);
  if (!b) co_return;
  const quint64 shownBefore = dialogs->shownCount();
  bool remember = false;
  if (fields.password) {
    std::optional<bool> answer;
    try {
      auto rememberRead = b->platform().bind().sessionGetRemember(sid);
      answer = co_await std::move(rememberRead);
    } catch (const std::exception& error) {
      qCDebug(model::lcSession).noquote() << QStringLiteral("session_get_remember failed: ") +
                                                  QString::fromUtf8(error.what());
    }
    if (!dialogs || !b) co_return;
    // A dialog shown while the answer was on its way is newer news than this prompt.
    if (dialogs->shownCount() != shownBefore) {
      qCDebug(model::lcSession).noquote() << QString::fromLatin1(fields.name) +
                                                  QStringLiteral(": a newer dialog is shown, the prompt is dropped");
      co_return;
    }
    remember = answer.value_or(false);
  }
  dialogs->dismissAll();
  showDialog(*dialogs, [sid, dialogs, b, fields, remember](DialogClose close, QWidget*) -> QWidget* {
    return buildConnectDialog(sid, dialogs, b, fields, remember, std::move(close));
  });
}

void startConnectDialog(const SessionId& sid, OverlayDialogManager& dialogs, ConnectFields fields) {
  auto run = connectDialog(sid, QPointer<OverlayDialogManager>(&dialogs), fields);
  (void)run;
}

std::function<void(const QUrl&)> systemOpenUrl() {
  return [](const QUrl& url) { QDesktopServices::openUrl(url); };
}

}  // namespace

void enterPasswordDialog(const SessionId& sid, OverlayDialogManager& dialogs) {
  startConnectDialog(sid, dialogs, {"enterPasswordDialog", false, true, false});
}
void enterUserLoginDialog(const SessionId& sid, OverlayDialogManager& dialogs, bool waitForAccept) {
  startConnectDialog(sid, dialogs, {"enterUserLoginDialog", true, false, waitForAccept});
}
void enterUserLoginAndPasswordDialog(const SessionId& sid, OverlayDialogManager& dialogs) {
  startConnectDialog(sid, dialogs, {"enterUserLoginAndPasswordDialog", true, true, false});
}

void enter2FaDialog(const SessionId& sid, OverlayDialogManager& dialogs) {
  QPointer<model::FFI> b = requireSession(dialogs, "enter2FaDialog");
  if (!b) return;
  dialogs.dismissAll();
  const bool trustBox = b->platform().bind().sessionGetEnableTrustedDevices(sid);
  QPointer<OverlayDialogManager> m(&dialogs);
  showDialog(dialogs, [sid, m, b, trustBox](DialogClose close, QWidget*) -> QWidget* {
    auto tr = [m](const QString& t) { return m ? m->translate(t) : t; };
    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("twoFactorDialog"));
    content->setMinimumWidth(380);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    auto* code = new TextController(QString(), content);
    auto valid = std::make_shared<bool>(false);
    auto trust = std::make_shared<bool>(false);
    auto* field = new dialog::Dialog2FaField(
        *code,
        [code, valid] { *valid = dialog::is2FaReady(code->text()); },
        {tr(QStringLiteral("Verification code")), std::nullopt, {}}, tr, m->theme(), content);
    field->setObjectName(QStringLiteral("codeField"));
    column->addWidget(field);
    if (trustBox) {
      auto* box = new QCheckBox(tr(QStringLiteral("Trust this device")), content);
      box->setObjectName(QStringLiteral("trustBox"));
      QObject::connect(box, &QCheckBox::toggled, box, [trust](bool on) { *trust = on; });
      column->addWidget(box, 0, Qt::AlignLeading);
    }
    auto cancel = [close, b] {
      close(QVariant());
      closeConnectionOf(b);
    };
    auto submit = [sid, m, b, close, code, valid, trust] {
      if (!*valid) return;
      if (b) b->send2FA(sid, code->text().trimmed(), *trust);
      close(QVariant());
      if (m) m->showLoading(QStringLiteral("Logging in..."), [b] { closeConnectionOf(b); });
    };
    QPushButton* ok = raised(*m, QStringLiteral("OK"), submit);
    ok->setObjectName(QStringLiteral("okButton"));
    ok->setEnabled(false);
    QObject::connect(code, &TextController::changed, ok, [ok, code] { ok->setEnabled(dialog::is2FaReady(code->text())); });
    CustomAlertDialog::Options frame;
    frame.title = tr(QStringLiteral("enter-2fa-title"));
    frame.content = content;
    frame.actions = {outlined(*m, QStringLiteral("Cancel"), cancel), ok};
    frame.contentMaxWidth = kPromptMaxWidth;
    frame.onSubmit = submit;
    frame.onCancel = cancel;
    return new CustomAlertDialog(std::move(frame));
  });
}

void wrongPasswordDialog(const SessionId& sid, OverlayDialogManager& dialogs, const QString& type,
                         const QString& title, const QString& text) {
  QPointer<model::FFI> b = requireSession(dialogs, "wrongPasswordDialog");
  if (!b) return;
  dialogs.dismissAll();
  QPointer<OverlayDialogManager> m(&dialogs);
  showDialog(dialogs, [sid, m, b, type, title, text](DialogClose close, QWidget*) -> QWidget* {
    auto cancel = [close, b] {
      close(QVariant());
      closeConnectionOf(b);
    };
    // The new prompt takes this box's place once it is shown.
    auto retry = [sid, m] {
      if (m) enterPasswordDialog(sid, *m);
    };
    CustomAlertDialog::Options frame;
    frame.content = msgboxContent(*m, type, title, text, systemOpenUrl());
    frame.actions = {outlined(*m, QStringLiteral("Cancel"), cancel), raised(*m, QStringLiteral("Retry"), retry)};
    frame.contentMaxWidth = kPromptMaxWidth;
    frame.onSubmit = retry;
    frame.onCancel = cancel;
    return new CustomAlertDialog(std::move(frame));
  });
}

void showWaitAcceptDialog(const QString& type, const QString& title, const QString& text,
                          OverlayDialogManager& dialogs) {
  QPointer<model::FFI> b = sessionOf(dialogs);
  dialogs.dismissAll();
  QPointer<OverlayDialogManager> m(&dialogs);
  showDialog(dialogs, [m, b, type, title, text](DialogClose, QWidget*) -> QWidget* {
    // The box stays until the connection closes or the session shows another dialog.
    auto cancel = [b] { closeConnectionOf(b); };
    CustomAlertDialog::Options frame;
    frame.content = msgboxContent(*m, type, title, text, systemOpenUrl());
    frame.actions = {outlined(*m, QStringLiteral("Cancel"), cancel)};
    frame.contentMaxWidth = kPromptMaxWidth;
    frame.onCancel = cancel;
    return new CustomAlertDialog(std::move(frame));
  });
}

void showOnBlockDialog(const SessionId& sid, const QString& type, const QString& title, const QString& text,
                       OverlayDialogManager& dialogs) {
  const QString id = sid.text();
  // The user already asked for elevation: the notice would only stand in the way.
  if (dialogs.existing(id + QStringLiteral("-wait-uac")) || dialogs.existing(id + QStringLiteral("-request-elevation")))
    return;
  QPointer<OverlayDialogManager> m(&dialogs);
  const QString body = dialogs.translate(text) +
                       (type.contains(QLatin1String("uac")) ? QStringLiteral("\n") : QStringLiteral("\n\n")) +
                       dialogs.translate(QStringLiteral("request_elevation_tip"));
  showDialog(
      dialogs,
      [sid, m, type, title, body](DialogClose close, QWidget*) -> QWidget* {
        auto wait = [close] { close(QVariant()); };
        auto request = [sid, m, close] {
          close(QVariant());
          if (m) showRequestElevationDialog(sid, *m);
        };
        CustomAlertDialog::Options frame;
        frame.content = msgboxContent(*m, type, title, body, systemOpenUrl());
        frame.actions = {outlined(*m, QStringLiteral("Wait"), wait),
                         raised(*m, QStringLiteral("Request Elevation"), request)};
        frame.contentMaxWidth = kPromptMaxWidth;
        frame.onSubmit = request;
        frame.onCancel = wait;
        return new CustomAlertDialog(std::move(frame));
      },
      id + QLatin1Char('-') + type);
}

std::optional<WindowsSessions> parseWindowsSessions(const QString& text, QString* error) {
  auto fail = [error](const QString& why) -> std::optional<WindowsSessions> {
    if (error) *error = why;
    return std::nullopt;
  };
  QJsonParseError parse{};
  const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8(), &parse);
  if (parse.error != QJsonParseError::NoError) return fail(QStringLiteral("not JSON: ") + parse.errorString());
  if (!doc.isArray()) return fail(QStringLiteral("not a list"));
  WindowsSessions out;
  for (const QJsonValue& v : doc.array()) {
    const QJsonObject o = v.toObject();
    const QJsonValue sidValue = o.value(QStringLiteral("sid"));
    const QJsonValue nameValue = o.value(QStringLiteral("name"));
    if (!v.isObject() || !sidValue.isString() || !nameValue.isString())
      return fail(QStringLiteral("an entry without text sid and name"));
    out.sids << sidValue.toString();
    out.names << nameValue.toString();
  }
  return out;
}

void showWindowsSessionsDialog(const QString& title, const QString& text, OverlayDialogManager& dialogs,
                               const SessionId& sid, const QString& windowsSessions) {
  QString why;
  const std::optional<WindowsSessions> sessions = parseWindowsSessions(windowsSessions, &why);
  if (!sessions) {
    qCWarning(model::lcSession).noquote() << QStringLiteral("Windows sessions unreadable, no chooser: ") + why;
    return;
  }
  if (sessions->sids.isEmpty()) {
    qCDebug(model::lcSession) << "no Windows sessions, no chooser";
    return;
  }
  QPointer<model::FFI> b = requireSession(dialogs, "showWindowsSessionsDialog");
  if (!b) return;
  dialogs.dismissAll();
  QPointer<OverlayDialogManager> m(&dialogs);
  const WindowsSessions list = *sessions;
  showDialog(dialogs, [sid, m, b, title, text, list](DialogClose close, QWidget*) -> QWidget* {
    auto selected = std::make_shared<QString>(list.sids.first());
    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("windowsSessionsDialog"));
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(msgboxContent(*m, QString(), title, text, systemOpenUrl()));
    auto* combo = new dialog::ComboBox({list.sids, list.names, *selected, [selected](const QString& key) {
                                          *selected = key;
                                        }, true},
                                       m->theme(), content);
    combo->setObjectName(QStringLiteral("windowsSessionsCombo"));
    column->addWidget(combo);
    auto connect = [sid, b, close, selected] {
      if (b) notAwaited(b->platform().bind().sessionSendSelectedSessionId(sid, *selected),
                        "session_send_selected_session_id");
      close(QVariant());
    };
    CustomAlertDialog::Options frame;
    frame.content = content;
    frame.actions = {raised(*m, QStringLiteral("Connect"), connect)};
    frame.contentMaxWidth = kPromptMaxWidth;
    // No Enter or Escape: the user must choose.
    return new CustomAlertDialog(std::move(frame));
  });
}

void showRequestElevationDialog(const SessionId& sid, OverlayDialogManager& dialogs) {
  QPointer<model::FFI> b = requireSession(dialogs, "showRequestElevationDialog");
  if (!b) return;
  dialogs.dismissAll();
  QPointer<OverlayDialogManager> m(&dialogs);
  showDialog(
      dialogs,
      [sid, m, b](DialogClose close, QWidget*) -> QWidget* {
        auto tr = [m](const QString& t) { return m ? m->translate(t) : t; };
        auto* content = new QWidget;
        content->setObjectName(QStringLiteral("requestElevationDialog"));
        content->setMinimumWidth(420);
        auto* column = new QVBoxLayout(content);
        column->setContentsMargins(0, 0, 0, 0);
        auto* ask = new QRadioButton(tr(QStringLiteral("Ask the remote user for authentication")), content);
        ask->setObjectName(QStringLiteral("wayAsk"));
        ask->setChecked(true);
        column->addWidget(ask);
        auto* askNote = new QLabel(tr(QStringLiteral("Choose this if the remote account is administrator")), content);
        askNote->setTextFormat(Qt::PlainText);
        QFont small = askNote->font();
        small.setPixelSize(13);
        askNote->setFont(small);
        askNote->setWordWrap(true);
        askNote->setContentsMargins(26, 0, 0, 6);
        column->addWidget(askNote);
        auto* logon = new QRadioButton(tr(QStringLiteral("Transmit the username and password of administrator")), content);
        logon->setObjectName(QStringLiteral("wayLogon"));
        column->addWidget(logon);

        auto* credentials = new QWidget(content);
        credentials->setObjectName(QStringLiteral("elevationCredentials"));
        auto* cv = new QVBoxLayout(credentials);
        cv->setContentsMargins(0, 6, 0, 0);
        auto* note = new QFrame(credentials);
        note->setFrameShape(QFrame::StyledPanel);
        auto* nl = new QHBoxLayout(note);
        auto* infoIcon = new QLabel(note);
        infoIcon->setTextFormat(Qt::PlainText);
        infoIcon->setPixmap(svgColor(dialog::icons::info, QSize(18, 18), accentOf(*m)));
        nl->addWidget(infoIcon, 0, Qt::AlignTop);
        auto* noteText = new QLabel(tr(QStringLiteral("still_click_uac_tip")), note);
        noteText->setTextFormat(Qt::PlainText);
        noteText->setFont(small);
        noteText->setWordWrap(true);
        nl->addWidget(noteText, 1);
        cv->addWidget(note);
        auto* user = new TextController(QString(), content);
        auto* password = new TextController(QString(), content);
        DialogTextFieldOptions o;
        o.title = tr(QStringLiteral("Username"));
        o.hintText = tr(QStringLiteral("elevation_username_tip"));
        o.prefixIcon = tinted(dialog::icons::account, textColourOf(*m));
        auto* userField = new DialogTextField(*user, std::move(o), m->theme(), credentials);
        userField->setObjectName(QStringLiteral("elevationUsername"));
        cv->addWidget(userField);
        auto* passwordField = new PasswordWidget(*password, {}, tr, m->theme(), credentials);
        passwordField->setObjectName(QStringLiteral("elevationPassword"));
        cv->addWidget(passwordField);
        column->addWidget(credentials);
        credentials->setVisible(false);

        // What was typed stays when the way changes back and forth.
        QObject::connect(logon, &QRadioButton::toggled, credentials, [credentials, content](bool on) {
          credentials->setVisible(on);
          keepScrollFitting(content);
        });
        // An error line goes as soon as its field changes.
        QObject::connect(user, &TextController::changed, userField, [userField] { userField->setErrorText(std::nullopt); });
        QObject::connect(password, &TextController::changed, passwordField,
                         [passwordField] { passwordField->setErrorText(std::nullopt); });

        auto cancel = [close] { close(QVariant()); };
        auto submit = [sid, m, b, close, logon, user, password, userField, passwordField, tr, content] {
          userField->setErrorText(std::nullopt);
          passwordField->setErrorText(std::nullopt);
          if (logon->isChecked()) {
            if (user->text().isEmpty()) {
              userField->setErrorText(tr(QStringLiteral("Empty Username")));
              keepScrollFitting(content);
              return;
            }
            if (password->text().isEmpty()) {
              passwordField->setErrorText(tr(QStringLiteral("Empty Password")));
              keepScrollFitting(content);
              return;
            }
            // Sent exactly as typed: an account name or password may really hold blanks.
            if (b)
              notAwaited(b->platform().bind().sessionElevateWithLogon(sid, user->text(), password->text()),
                         "session_elevate_with_logon");
          } else if (b) {
            notAwaited(b->platform().bind().sessionElevateDirect(sid), "session_elevate_direct");
          }
          close(QVariant());
          if (m) showWaitUacDialog(sid, *m, QStringLiteral("wait-uac"));
        };
        CustomAlertDialog::Options frame;
        frame.title = tr(QStringLiteral("Request Elevation"));
        frame.content = content;
        frame.actions = {outlined(*m, QStringLiteral("Cancel"), cancel, &dialog::icons::close),
                         raised(*m, QStringLiteral("OK"), submit, &dialog::icons::check)};
        frame.contentMaxWidth = kPromptMaxWidth;
        frame.onSubmit = submit;
        frame.onCancel = cancel;
        return new CustomAlertDialog(std::move(frame));
      },
      sid.text() + QStringLiteral("-request-elevation"));
}

void showWaitUacDialog(const SessionId& sid, OverlayDialogManager& dialogs, const QString& type) {
  dialogs.dismissAll();
  QPointer<OverlayDialogManager> m(&dialogs);
  showDialog(
      dialogs,
      [m, type](DialogClose close, QWidget*) -> QWidget* {
        CustomAlertDialog::Options frame;
        frame.content = msgboxContent(*m, type, QStringLiteral("Wait"), QStringLiteral("wait_accept_uac_tip"),
                                      systemOpenUrl());
        frame.actions = {raised(*m, QStringLiteral("OK"), [close] { close(QVariant()); }, &dialog::icons::check)};
        frame.contentMaxWidth = kPromptMaxWidth;
        return new CustomAlertDialog(std::move(frame));
      },
      sid.text() + QStringLiteral("-wait-uac"));
}

void showElevationError(const SessionId& sid, const QString& type, const QString& title, const QString& text,
                        OverlayDialogManager& dialogs) {
  QPointer<OverlayDialogManager> m(&dialogs);
  showDialog(
      dialogs,
      [sid, m, type, title, text](DialogClose close, QWidget*) -> QWidget* {
        auto cancel = [close] { close(QVariant()); };
        auto retry = [sid, m, close] {
          close(QVariant());
          if (m) showRequestElevationDialog(sid, *m);
        };
        // Without permission a retry cannot succeed: no button and no Enter for it.
        const bool canRetry = text != QLatin1String("No permission");
        CustomAlertDialog::Options frame;
        frame.content = msgboxContent(*m, type, title, text, systemOpenUrl());
        frame.actions = {outlined(*m, QStringLiteral("Cancel"), cancel)};
        if (canRetry) {
          frame.actions.push_back(raised(*m, QStringLiteral("Retry"), retry));
          frame.onSubmit = retry;
        }
        frame.contentMaxWidth = kPromptMaxWidth;
        frame.onCancel = cancel;
        return new CustomAlertDialog(std::move(frame));
      },
      sid.text() + QLatin1Char('-') + type);
}

}  // namespace kestrine::ui
