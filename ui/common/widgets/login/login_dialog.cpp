#include "common/widgets/login/login_dialog.h"

#include <QHBoxLayout>
#include <QFont>
#include <QFontInfo>
#include <QFontMetrics>
#include <QClipboard>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QHash>
#include <QIcon>
#include <QJsonArray>
#include <QLabel>
#include <QLoggingCategory>
#include <QPixmap>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <qcoro/qcorosignal.h>

#include "common/overlay_dialogs.h"
#include "utils/text_helpers.h"
#include "common/widgets/dialog/common_confirm_dialog.h"
#include "common/widgets/dialog/dialog_text_field.h"
#include "common/widgets/dialog/password_widget.h"
#include "common/widgets/dialog/text_controller.h"
#include "common/widgets/dialog/verification_code_field.h"
#include "utils/native_model.h"
#include "models/user_model.h"

namespace kestrine::ui::login {

Q_LOGGING_CATEGORY(lcLoginDialog, "kestrine.ui.login_dialog")

namespace {

// The open login dialog of one UI instance: kept on the instance's PlatformFFI, so it is never
// shared between instances and goes with its own.
class OpenLoginDialog final : public QObject {
 public:
  static constexpr const char* kName = "kestrineOpenLoginDialog";
  explicit OpenLoginDialog(QObject* instance) : QObject(instance) { setObjectName(QString::fromLatin1(kName)); }
  QPointer<LoginFlow> flow;
};

OpenLoginDialog& openDialogOf(PlatformFFI& ffi) {
  QObject* held = ffi.findChild<QObject*>(QString::fromLatin1(OpenLoginDialog::kName), Qt::FindDirectChildrenOnly);
  return held ? *static_cast<OpenLoginDialog*>(held) : *new OpenLoginDialog(&ffi);
}

QLabel* plainLabel(const QString& text, QWidget* parent) {
  auto* l = new QLabel(text, parent);
  l->setTextFormat(Qt::PlainText);  // server and provider texts are never markup
  l->setWordWrap(true);
  return l;
}

// The frame sizes its scroll area to the content it was built with; the providers and their states
// come later, so the area grows with them (up to the frame's own limit).
void growScroll(QWidget* inside) {
  for (QWidget* w = inside ? inside->parentWidget() : nullptr; w; w = w->parentWidget()) {
    if (auto* scroll = qobject_cast<QScrollArea*>(w)) {
      if (scroll->widget()) scroll->setMinimumHeight(std::min(400, scroll->widget()->sizeHint().height()));
      return;
    }
  }
}

QProgressBar* thinBar(QWidget* parent) {
  auto* bar = new QProgressBar(parent);
  bar->setRange(0, 0);
  bar->setTextVisible(false);
  bar->setFixedHeight(3);
  bar->hide();
  return bar;
}

// The fallback line under a provider that waits for the browser. Collapsed, the URL is one
// underlined line cut with an ellipsis; pressing it copies the URL and expands the line, which then
// shows the whole URL as selectable text. A new URL collapses it again.
class FallbackLink final : public QLabel {
 public:
  explicit FallbackLink(QWidget* parent) : QLabel(parent) {
    setTextFormat(Qt::PlainText);
    setExpanded(false);
  }
  std::function<void()> onCopy;
  bool expanded() const { return expanded_; }
  void setUrl(const QString& url) {
    if (url == text()) return;
    setText(url);
    setExpanded(false);
  }

 protected:
  void mousePressEvent(QMouseEvent* e) override {
    if (!expanded_ && e->button() == Qt::LeftButton) {
      setExpanded(true);
      if (onCopy) onCopy();
      return;
    }
    QLabel::mousePressEvent(e);
  }
  void paintEvent(QPaintEvent* e) override {
    if (expanded_) {
      QLabel::paintEvent(e);
      return;
    }
    QFrame::paintEvent(e);  // the frame of the style sheet
    QPainter painter(this);
    const QRect room = contentsRect().adjusted(4, 0, -4, 0);
    painter.setPen(palette().color(QPalette::WindowText));
    QFont underlined = font();
    underlined.setUnderline(true);
    painter.setFont(underlined);
    painter.drawText(room, Qt::AlignVCenter | Qt::AlignLeft, fontMetrics().elidedText(text(), Qt::ElideRight, room.width()));
  }

 private:
  void setExpanded(bool on) {
    expanded_ = on;
    setWordWrap(on);
    setTextInteractionFlags(on ? Qt::TextSelectableByMouse : Qt::NoTextInteraction);
    setCursor(on ? Qt::IBeamCursor : Qt::PointingHandCursor);
    if (on) {
      setMinimumHeight(28);
      setMaximumHeight(QWIDGETSIZE_MAX);
    } else {
      setFixedHeight(28);
    }
    updateGeometry();
    update();
  }
  bool expanded_ = false;
};

// One provider: its button and, under it, the state with the fallback link or the failure.
QWidget* providerEntry(const LoginDialogEnv& env, OidcEntry* entry, QWidget* parent) {
  const auto& dialogs = *env.dialogs;
  auto* box = new QWidget(parent);
  auto* column = new QVBoxLayout(box);
  column->setContentsMargins(0, 4, 0, 4);
  const OidcProviderBranding brand = oidcProviderBranding(entry->config().name);
  auto* button = new QPushButton(dialogs.translate(QStringLiteral("Continue with {")) + brand.label + QStringLiteral("}"), box);
  button->setObjectName(QStringLiteral("provider-") + entry->config().name);
  button->setFixedSize(200, 36);
  button->setIcon(QIcon(QPixmap::fromImage(oidcProviderIcon(entry->config()))));
  button->setIconSize(QSize(20, 20));
  const QColor fill = str2color(entry->config().name, 127);
  // Long labels shrink to fit beside the picture instead of being cut off; the size goes in the
  // style sheet, which would override a plain font.
  QFont font = button->font();
  int px = QFontInfo(font).pixelSize();
  const int room = 200 - 20 - 5 - 16;  // the picture, its gap and the button's own margins
  for (font.setPixelSize(px); px > 8 && QFontMetrics(font).horizontalAdvance(button->text()) > room;) {
    font.setPixelSize(--px);
  }
  button->setStyleSheet(
      QStringLiteral("QPushButton { background: rgba(%1,%2,%3,%4); border: none; border-radius: 4px; font-size: %5px; }")
          .arg(fill.red()).arg(fill.green()).arg(fill.blue()).arg(fill.alpha()).arg(px));
  column->addWidget(button, 0, Qt::AlignHCenter);
  auto* state = plainLabel(QString(), box);
  state->setObjectName(QStringLiteral("providerState"));
  state->setTextInteractionFlags(Qt::TextSelectableByMouse);
  auto* hint = plainLabel(dialogs.translate(QStringLiteral("Browser didn't open? Use the url below to sign in.")), box);
  hint->setAlignment(Qt::AlignCenter);
  auto* url = new FallbackLink(box);
  url->setObjectName(QStringLiteral("providerUrl"));
  url->setToolTip(dialogs.translate(QStringLiteral("Copy to clipboard")));
  url->setStyleSheet(QStringLiteral("QLabel { color: #0071ff; text-decoration: underline; border: 1px solid #c0c0c0; padding: 4px; }"));
  // Copies only while the URL it shows is still the current attempt's.
  url->onCopy = [entry, url, env] {
    const QString shown = url->text();
    if (shown.isEmpty() || entry->authUrl() != shown || !entry->showsStatus()) return;
    if (env.copyText) {
      env.copyText(shown);
    } else if (QClipboard* clipboard = QGuiApplication::clipboard()) {
      clipboard->setText(shown);
    }
    showToast(env.dialogs->overlay(), env.dialogs->translate(QStringLiteral("Copied")), env.dialogs->theme());
  };
  auto* failure = plainLabel(QString(), box);
  failure->setObjectName(QStringLiteral("providerFailure"));
  failure->setStyleSheet(QStringLiteral("QLabel { background: rgba(255,0,0,30); color: #c00000; padding: 4px; }"));
  for (QWidget* w : {static_cast<QWidget*>(state), static_cast<QWidget*>(hint), static_cast<QWidget*>(url),
                     static_cast<QWidget*>(failure)}) {
    column->addWidget(w);
  }
  auto refresh = [=, &dialogs] {
    button->setEnabled(entry->buttonEnabled());
    const bool failed = !entry->failureText().isEmpty();
    const bool running = entry->showsStatus() && !failed && !entry->stateText().isEmpty();
    state->setText(dialogs.translate(entry->stateText()));
    state->setVisible(running);
    const bool withUrl = running && !entry->authUrl().isEmpty();
    hint->setVisible(withUrl);
    url->setUrl(entry->authUrl());
    url->setVisible(withUrl);
    failure->setText(dialogs.translate(entry->failureText()));
    failure->setVisible(failed);
    growScroll(box);
  };
  QObject::connect(entry, &OidcEntry::changed, box, refresh);
  QObject::connect(button, &QPushButton::clicked, entry, [entry] {
    auto press = entry->press();
    (void)press;
  });
  refresh();
  return box;
}

// What the provider section shows while the options are asked and when asking failed: a loading
// bar, "network_error_tip" for a failure that is not the server's answer, "Retry" (off while
// loading) and the error in red.
struct OptionsState {
  QPointer<QProgressBar> bar;
  QPointer<QLabel> tip, error;
  QPointer<QPushButton> retry;
  bool loaded = false;  // the providers are on screen
};

// Asks the server for its providers and fills the section; the dialog may close meanwhile.
QCoro::Task<void> fetchLoginOptions(LoginDialogEnv env, std::shared_ptr<OidcAuthController> controller,
                                    QPointer<QWidget> providers, QPointer<LoginFlow> flow,
                                    std::shared_ptr<OptionsState> state) {
  if (!providers || !flow || state->loaded) co_return;
  auto* providerColumn = static_cast<QVBoxLayout*>(providers->layout());
  if (!state->bar) {
    state->bar = thinBar(providers);
    providerColumn->addWidget(state->bar);
    state->tip = plainLabel(env.dialogs->translate(QStringLiteral("network_error_tip")), providers);
    state->tip->setObjectName(QStringLiteral("optionsNetworkTip"));
    providerColumn->addWidget(state->tip);
    state->retry = new QPushButton(env.dialogs->translate(QStringLiteral("Retry")), providers);
    state->retry->setObjectName(QStringLiteral("optionsRetry"));
    QObject::connect(state->retry, &QPushButton::clicked, providers, [env, controller, providers, flow, state] {
      auto run = fetchLoginOptions(env, controller, providers, flow, state);
      (void)run;
    });
    providerColumn->addWidget(state->retry, 0, Qt::AlignHCenter);
    state->error = plainLabel(QString(), providers);
    state->error->setObjectName(QStringLiteral("optionsError"));
    state->error->setTextInteractionFlags(Qt::TextSelectableByMouse);
    state->error->setStyleSheet(QStringLiteral("QLabel { color: #c00000; }"));
    providerColumn->addWidget(state->error);
    state->tip->hide();
    state->retry->hide();
    state->error->hide();
  }
  // Loading: the bar, and an earlier error's Retry stays in sight but off.
  state->bar->show();
  state->retry->setEnabled(false);
  state->tip->hide();
  state->error->hide();
  QJsonArray list;
  QString error;
  bool fromServer = false;
  try {
    auto query = queryOidcLoginOptions(*env.ffi, *env.options);
    list = co_await std::move(query);
  } catch (const RequestException& e) {
    qCWarning(lcLoginDialog).noquote() << "queryOidcLoginOptions failed: " + e.toString();
    error = e.toString();
    fromServer = true;
  } catch (const std::exception& e) {
    qCWarning(lcLoginDialog).noquote() << "queryOidcLoginOptions failed: " + QString::fromUtf8(e.what());
    error = QString::fromUtf8(e.what());
  }
  if (!providers || !flow || !state->bar) co_return;
  state->bar->hide();
  if (!error.isEmpty()) {
    state->tip->setVisible(!fromServer);
    state->retry->show();
    state->retry->setEnabled(true);
    state->error->setText(error);
    state->error->show();
    providers->show();
    growScroll(providers);
    co_return;
  }
  state->retry->hide();
  state->loaded = true;
  if (list.isEmpty()) {
    providers->hide();
    co_return;
  }
  auto* orLine = plainLabel(env.dialogs->translate(QStringLiteral("or")), providers);
  orLine->setAlignment(Qt::AlignCenter);
  providerColumn->addWidget(orLine);
  for (const QJsonValue& v : list) {
    const QJsonObject o = v.toObject();
    ConfigOP op{o.value(QStringLiteral("name")).toString(), std::nullopt};
    if (o.value(QStringLiteral("icon")).isString()) op.icon = o.value(QStringLiteral("icon")).toString();
    LoginFlow* f = flow.data();
    auto* entry = new OidcEntry(*env.ffi, *controller, op,
                                [f](QJsonObject body) {
                                  auto run = f->onAuthBody(std::move(body));
                                  (void)run;
                                },
                                env.pollTimer ? env.pollTimer() : nullptr, env.openUrl, providers);
    providerColumn->addWidget(providerEntry(env, entry, providers));
  }
  providers->show();
  growScroll(providers);
}

}  // namespace

QCoro::Task<std::optional<bool>> verificationCodeDialog(LoginDialogEnv env, VerificationRequest request) {
  OverlayDialogManager& dialogs = *env.dialogs;
  auto shown = dialogs.show([env, request](DialogClose close, QWidget*) -> QWidget* {
    OverlayDialogManager& dialogs = *env.dialogs;
    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("verificationContent"));
    auto* flow = new VerificationFlow(*env.ffi, *env.user, request, content);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    if (flow->showsEmail()) {
      auto* mail = new dialog::TextController(request.user->email, content);
      dialog::DialogTextFieldOptions o;
      o.title = QStringLiteral("Email");
      auto* field = new dialog::DialogTextField(*mail, std::move(o), dialogs.theme(), content);
      field->setObjectName(QStringLiteral("emailField"));
      field->input()->setReadOnly(true);
      column->addWidget(field);
    }
    auto* codeText = new dialog::TextController(QString(), content);
    auto onVerify = [flow, close] {
      if (!flow->isComplete()) return;
      QPointer<VerificationFlow> f(flow);
      auto run = [](QPointer<VerificationFlow> f, DialogClose close) -> QCoro::Task<void> {
        auto v = f->onVerify();
        const bool ok = co_await std::move(v);
        if (ok) close(QVariant(true));
      };
      auto started = run(f, close);
      (void)started;
    };
    // The field runs this first on every edit: the flow takes the text and drops its error.
    auto onCodeChanged = [flow, codeText] { flow->setCode(codeText->text()); };
    auto tr = [&dialogs](const QString& t) { return dialogs.translate(t); };
    dialog::ValidationField* code = nullptr;
    if (request.codeByEmail) {
      code = new dialog::DialogEmailCodeField(*codeText, std::nullopt, onCodeChanged, onVerify, tr, dialogs.theme(),
                                              content);
    } else {
      dialog::Dialog2FaField::Options o;
      o.readyCallback = onVerify;
      code = new dialog::Dialog2FaField(*codeText, onCodeChanged, std::move(o), tr, dialogs.theme(), content);
    }
    code->setObjectName(QStringLiteral("codeField"));
    column->addWidget(code);
    auto* bar = thinBar(content);
    column->addWidget(bar);
    QPushButton* verify = nullptr;
    auto onCancel = [close] { close(QVariant()); };
    QPushButton* cancel = dialogButton(dialogs, QStringLiteral("Cancel"), onCancel, true);
    verify = dialogButton(dialogs, QStringLiteral("Verify"), onVerify);
    verify->setObjectName(QStringLiteral("verifyButton"));
    auto refresh = [flow, code, bar, verify] {
      code->setErrorText(flow->error().isEmpty() ? std::nullopt : std::optional<QString>(flow->error()));
      bar->setVisible(flow->inProgress());
      verify->setEnabled(flow->isComplete() && !flow->inProgress());
    };
    QObject::connect(flow, &VerificationFlow::changed, content, refresh);
    refresh();
    CustomAlertDialog::Options frame;
    frame.title = dialogs.translate(QStringLiteral("Verification code"));
    frame.content = content;
    frame.actions = {cancel, verify};
    frame.contentMaxWidth = 300;
    frame.onSubmit = onVerify;
    frame.onCancel = onCancel;
    return new CustomAlertDialog(std::move(frame));
  });
  const QVariant result = co_await std::move(shown);
  if (result.isNull()) co_return std::nullopt;
  co_return result.toBool();
}

QCoro::Task<std::optional<bool>> loginDialog(LoginDialogEnv env) {
  QPointer<OpenLoginDialog> slot(&openDialogOf(*env.ffi));
  if (QPointer<LoginFlow> open = slot->flow) {
    // Joins the open dialog.
    if (open->isClosed()) co_return open->result();
    auto closed = qCoro(open.data(), &LoginFlow::closedWith);
    const std::optional<bool> joined = co_await std::move(closed);
    co_return joined;
  }
  auto controller = std::make_shared<OidcAuthController>(*env.ffi);
  QPointer<LoginFlow> flowRef;
  auto shown = env.dialogs->show([env, controller, &flowRef](DialogClose close, QWidget*) -> QWidget* {
    OverlayDialogManager& dialogs = *env.dialogs;
    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("loginContent"));
    content->setMinimumWidth(400);
    auto* flow = new LoginFlow(*env.ffi, *env.user, content);
    flowRef = flow;
    flow->prefill();
    flow->setOpenVerification([env](VerificationRequest r) { return verificationCodeDialog(env, std::move(r)); });
    QObject::connect(flow, &LoginFlow::closedWith, content, [close](std::optional<bool> r) {
      close(r ? QVariant(*r) : QVariant());
    });
    QObject::connect(controller.get(), &OidcAuthController::changed, flow,
                     [flow, c = controller.get()] { flow->setActiveLogin(c->activeLogin()); });
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);

    auto* titleRow = new QHBoxLayout;
    auto* title = new QLabel(dialogs.translate(QStringLiteral("Login")), content);
    title->setTextFormat(Qt::PlainText);
    QFont f = title->font();
    f.setPixelSize(20);
    title->setFont(f);
    titleRow->addWidget(title);
    titleRow->addStretch();
    auto* cross = new QToolButton(content);
    cross->setObjectName(QStringLiteral("loginClose"));
    cross->setText(QStringLiteral("\u2715"));
    cross->setAutoRaise(true);
    cross->setStyleSheet(QStringLiteral("QToolButton:hover { background: #e53935; color: white; }"));
    QObject::connect(cross, &QToolButton::clicked, flow, [flow] { flow->onDialogCancel(); });
    titleRow->addWidget(cross);
    column->addLayout(titleRow);

    auto* nameText = new dialog::TextController(flow->userName(), content);
    dialog::DialogTextFieldOptions nameOptions;
    nameOptions.title = dialogs.translate(QStringLiteral("Username"));
    auto* name = new dialog::DialogTextField(*nameText, std::move(nameOptions), dialogs.theme(), content);
    name->setObjectName(QStringLiteral("userNameField"));
    column->addWidget(name);
    auto* passText = new dialog::TextController(QString(), content);
    auto* password = new dialog::PasswordWidget(*passText, {}, [&dialogs](const QString& t) { return dialogs.translate(t); },
                                                dialogs.theme(), content);
    password->setObjectName(QStringLiteral("passwordField"));
    column->addWidget(password);
    QObject::connect(nameText, &dialog::TextController::changed, flow, [flow, nameText] {
      if (nameText->text() != flow->userName()) flow->setUserName(nameText->text());
    });
    QObject::connect(passText, &dialog::TextController::changed, flow, [flow, passText] {
      if (passText->text() != flow->password()) flow->setPassword(passText->text());
    });
    auto* bar = thinBar(content);
    column->addWidget(bar);
    auto onLogin = [flow] {
      auto run = flow->onLogin();
      (void)run;
    };
    auto* loginButton = dialogButton(dialogs, QStringLiteral("Login"), onLogin);
    loginButton->setObjectName(QStringLiteral("loginButton"));
    loginButton->setFixedSize(200, 38);
    column->addWidget(loginButton, 0, Qt::AlignHCenter);

    // The providers the server offers, once asked.
    auto* providers = new QWidget(content);
    providers->setObjectName(QStringLiteral("providerSection"));
    auto* providerColumn = new QVBoxLayout(providers);
    providerColumn->setContentsMargins(0, 8, 0, 0);
    column->addWidget(providers);
    QTimer::singleShot(0, providers, [env, controller, providers, flow] {
      auto run = fetchLoginOptions(env, controller, providers, flow, std::make_shared<OptionsState>());
      (void)run;
    });

    auto refresh = [flow, name, password, bar, loginButton] {
      name->setErrorText(flow->userNameError().isEmpty() ? std::nullopt : std::optional<QString>(flow->userNameError()));
      password->setErrorText(flow->passwordError().isEmpty() ? std::nullopt
                                                             : std::optional<QString>(flow->passwordError()));
      bar->setVisible(flow->loginInProgress());
      loginButton->setEnabled(flow->canLogin());
    };
    QObject::connect(flow, &LoginFlow::changed, content, refresh);
    refresh();
    name->input()->setFocus();
    QTimer::singleShot(100, name, [name] { name->input()->setFocus(); });

    CustomAlertDialog::Options frame;
    frame.content = content;
    frame.onSubmit = onLogin;
    frame.onCancel = [flow] { flow->onDialogCancel(); };
    return new CustomAlertDialog(std::move(frame));
  });
  if (flowRef) slot->flow = flowRef;
  QVariant result;
  std::exception_ptr failure;
  try {
    result = co_await std::move(shown);
  } catch (...) {
    failure = std::current_exception();
  }
  // However the dialog ended, a provider login still running ends with it.
  if (slot && slot->flow == flowRef) slot->flow = nullptr;
  auto end = controller->close();
  co_await std::move(end);
  if (failure) std::rethrow_exception(failure);
  if (result.isNull()) co_return std::nullopt;
  auto update = env.user->updateOtherModels();
  co_await std::move(update);
  co_return result.toBool();
}

void logOutConfirmDialog(LoginDialogEnv env) {
  auto shown = env.dialogs->show([env](DialogClose close, QWidget*) -> QWidget* {
    OverlayDialogManager& dialogs = *env.dialogs;
    auto* content = plainLabel(dialogs.translate(QStringLiteral("logout_tip")), nullptr);
    content->setObjectName(QStringLiteral("logoutContent"));
    content->setMinimumWidth(dialog::kConfirmTextMinWidth);  // as wide as the other confirmations
    auto onCancel = [close] { close(QVariant()); };
    auto onSubmit = [close, user = QPointer<UserModel>(env.user)] {
      close(QVariant());
      if (!user) return;
      auto out = user->logOut();
      (void)out;
    };
    CustomAlertDialog::Options frame;
    frame.content = content;
    frame.actions = {dialogButton(dialogs, QStringLiteral("Cancel"), onCancel, true),
                     dialogButton(dialogs, QStringLiteral("OK"), onSubmit)};
    frame.contentMaxWidth = 500;
    frame.onSubmit = onSubmit;
    frame.onCancel = onCancel;
    return new CustomAlertDialog(std::move(frame));
  });
  (void)shown;
}

}  // namespace kestrine::ui::login
