#include "common/widgets/dialog/two_factor_dialogs.h"

#include <QLabel>
#include <QLineEdit>
#include <QLoggingCategory>
#include <QPainter>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include <qrencode.h>

#include <memory>

#include "common/overlay_dialogs.h"
#include "common/widgets/focus_return.h"
#include "common/widgets/dialog/text_controller.h"
#include "common/widgets/dialog/verification_code_field.h"
#include "generated_bridge/kestrine_impl.h"
#include "models/flows/global_flows.h"
#include "models/model/store_refusal.h"
#include "utils/ui_clock.h"
#include "utils/native_model.h"

namespace kestrine::ui::dialog {

inline constexpr int kBotMinWidth = 400;

Q_LOGGING_CATEGORY(lcTwoFactor, "kestrine.ui.dialog.two_factor")

namespace {

void twoFactorDetached(QCoro::Task<void> task, const char* what) {
  [](QCoro::Task<void> t, const char* w) -> QCoro::Task<void> {
    try {
      co_await std::move(t);
    } catch (const std::exception& e) {
      qCWarning(lcTwoFactor) << w << "failed:" << e.what();
    }
  }(std::move(task), what);
}

// A refused switch-off's reason, once per burst of refusals on the window.
void twoFactorToldRefusal(OverlayDialogManager& dialogs, const QString& reason) {
  qCWarning(lcTwoFactor).noquote() << reason;
  if (storeRefusalStartsBurst(&dialogs, utils::UiClock::system())) dialogs.showToast(reason, ToastKind::error);
}

QLabel* description(OverlayDialogManager& dialogs, const QString& key, QWidget* parent) {
  auto* label = new QLabel(dialogs.translate(key), parent);
  label->setTextFormat(Qt::PlainText);
  label->setWordWrap(true);
  label->setTextInteractionFlags(Qt::TextSelectableByMouse);
  QFont f = label->font();
  f.setPointSize(12);
  label->setFont(f);
  return label;
}

// ---- two-factor set-up ----------------------------------------------------------------------

struct TwoFactorView {
  QPointer<QWidget> content;
  QPointer<Dialog2FaField> field;
  QPointer<QPushButton> ok;
  TextController* code = nullptr;
  std::optional<QString> error;
  bool verifying = false;

  void refresh() {
    if (!field || !ok) return;
    field->setErrorText(error);
    ok->setEnabled(field->isReady() && !verifying);
  }
};

QCoro::Task<void> verify2fa(QPointer<OverlayDialogManager> dialogs, PlatformFFI& ffi,
                            std::shared_ptr<TwoFactorView> view, std::function<void()> onChanged, DialogClose close) {
  if (!view->content || view->verifying) co_return;
  view->verifying = true;
  view->refresh();
  auto check = models::verifyTwoFactorCode(ffi.bind(), view->code->text());
  bool accepted = false;
  try {
    accepted = co_await std::move(check);
  } catch (const std::exception& e) {
    // The code was right, but two-factor is not kept: the dialog stays for another try.
    view->verifying = false;
    if (!view->content || !dialogs) co_return;
    if (!reportStoreRefusal(dialogs.data(), e)) throw;
    view->refresh();
    co_return;
  }
  view->verifying = false;
  if (!view->content || !dialogs) co_return;  // closed meanwhile
  if (accepted) {
    if (onChanged) onChanged();
    close(QVariant(true));
    co_return;
  }
  view->error = dialogs->translate(QStringLiteral("wrong-2fa-code"));
  view->refresh();
}

void open2faDialog(OverlayDialogManager& dialogs, PlatformFFI& ffi, QString url, QString secret,
                   std::function<void()> onChanged) {
  QPointer<OverlayDialogManager> manager(&dialogs);
  auto shown = dialogs.show([manager, &ffi, url, secret, onChanged](DialogClose close, QWidget*) -> QWidget* {
    OverlayDialogManager& dialogs = *manager;
    auto view = std::make_shared<TwoFactorView>();
    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("twoFactorContent"));
    view->content = content;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(description(dialogs, QStringLiteral("enable-2fa-desc"), content));
    auto* qr = new QLabel(content);
    qr->setTextFormat(Qt::PlainText);
    qr->setObjectName(QStringLiteral("twoFactorQr"));
    qr->setFixedSize(160, 160);
    qr->setPixmap(QPixmap::fromImage(qrCodeImage(url, 160)));
    column->addWidget(qr, 0, Qt::AlignHCenter);
    auto* secretLabel = new QLabel(secret, content);
    secretLabel->setTextFormat(Qt::PlainText);
    secretLabel->setObjectName(QStringLiteral("twoFactorSecret"));
    secretLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    QFont f = secretLabel->font();
    f.setPointSize(12);
    secretLabel->setFont(f);
    column->addWidget(secretLabel, 0, Qt::AlignHCenter);

    view->code = new TextController(QString(), content);
    auto startVerify = [manager, &ffi, view, onChanged, close] {
      twoFactorDetached(verify2fa(manager, ffi, view, onChanged, close), "verifying the two-factor code");
    };
    Dialog2FaField::Options o;
    o.title = dialogs.translate(QStringLiteral("Verification code"));
    o.readyCallback = [view, startVerify] {
      startVerify();
      view->refresh();
    };
    auto onCodeChanged = [view] {
      view->error.reset();
      view->refresh();
    };
    auto* field = new Dialog2FaField(*view->code, onCodeChanged, std::move(o),
                                     [manager](const QString& t) { return manager ? manager->translate(t) : t; },
                                     dialogs.theme(), content);
    field->setObjectName(QStringLiteral("twoFactorCode"));
    view->field = field;
    column->addWidget(field);

    auto onCancel = [close] { close(QVariant()); };
    QPushButton* cancel = dialogButton(dialogs, QStringLiteral("Cancel"), onCancel, true);
    cancel->setObjectName(QStringLiteral("twoFactorCancel"));
    QPushButton* ok = dialogButton(dialogs, QStringLiteral("OK"), startVerify);
    ok->setObjectName(QStringLiteral("twoFactorOk"));
    view->ok = ok;
    view->refresh();
    CustomAlertDialog::Options frame;
    frame.title = dialogs.translate(QStringLiteral("enable-2fa-title"));
    frame.content = content;
    frame.actions = {cancel, ok};
    frame.onCancel = onCancel;  // no onSubmit: Enter does not verify
    return new CustomAlertDialog(std::move(frame));
  });
  Q_UNUSED(shown);
}

QCoro::Task<void> run2fa(QPointer<OverlayDialogManager> dialogs, PlatformFFI& ffi, std::function<void()> onChanged) {
  auto change = models::switchTwoFactor(ffi.bind());
  const models::SwitchOutcome out = co_await std::move(change);
  if (!dialogs) co_return;
  if (out.switchedOff) {
    if (onChanged) onChanged();
  } else if (out.enrolment) {
    open2faDialog(*dialogs, ffi, *out.enrolment, out.secret, std::move(onChanged));
  } else if (out.refused) {
    twoFactorToldRefusal(*dialogs, out.error);
    if (onChanged) onChanged();  // the box reads what is stored: still on
  } else {
    settingsToast(*dialogs, out.error);
  }
}

// ---- bot ------------------------------------------------------------------------------------

// The dialog frame a dialog's content sits in, which holds the dialog's keyboard.
QWidget* twoFactorDialogFrameOf(QWidget* content) {
  for (QWidget* w = content ? content->parentWidget() : nullptr; w; w = w->parentWidget())
    if (dynamic_cast<CustomAlertDialog*>(w)) return w;
  return nullptr;
}

struct BotView {
  QPointer<QWidget> content;
  QPointer<QLineEdit> token;
  QPointer<QLabel> error;
  QPointer<QPushButton> ok;
  QPointer<QProgressBar> progress;
  bool inProgress = false;

  void refresh() {
    if (!content) return;
    error->setVisible(!error->text().isEmpty());
    ok->setVisible(!inProgress);
    progress->setVisible(inProgress);
  }
};

QCoro::Task<void> verifyBot(QPointer<OverlayDialogManager> dialogs, PlatformFFI& ffi, std::shared_ptr<BotView> view,
                            std::function<void()> onChanged, DialogClose close) {
  if (!view->content || view->inProgress) co_return;
  const QString token = view->token->text().trimmed();
  if (token.isEmpty()) co_return;
  // The OK button hides while the core checks: the keyboard waits on the token field, where a
  // refused token is corrected, or Qt would hand it to the page under the dialog, where Escape and
  // typing reach nothing of the dialog.
  QWidget* frame = twoFactorDialogFrameOf(view->content);
  if (frame && focusIsOnLayer(frame)) view->token->setFocus(Qt::OtherFocusReason);
  view->inProgress = true;
  view->error->clear();
  view->refresh();
  auto check = models::verifyBotToken(ffi.bind(), token);
  const std::optional<QString> answer = co_await std::move(check);
  if (!view->content || !dialogs) co_return;
  view->inProgress = false;
  if (answer && answer->isEmpty()) {
    if (onChanged) onChanged();
    close(QVariant(true));
    co_return;
  }
  view->error->setText(dialogs->translate(answer.value_or(QString())));
  view->refresh();
}

void openBotDialog(OverlayDialogManager& dialogs, PlatformFFI& ffi, std::function<void()> onChanged) {
  QPointer<OverlayDialogManager> manager(&dialogs);
  auto shown = dialogs.show([manager, &ffi, onChanged](DialogClose close, QWidget*) -> QWidget* {
    OverlayDialogManager& dialogs = *manager;
    auto view = std::make_shared<BotView>();
    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("botContent"));
    content->setMinimumWidth(kBotMinWidth);  // the description wraps at a readable width
    view->content = content;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(description(dialogs, QStringLiteral("enable-bot-desc"), content));
    auto* token = new QLineEdit(content);
    token->setObjectName(QStringLiteral("botToken"));
    token->setPlaceholderText(dialogs.translate(QStringLiteral("Token")));
    view->token = token;
    column->addWidget(token);
    auto* error = new QLabel(content);
    error->setTextFormat(Qt::PlainText);
    error->setObjectName(QStringLiteral("botError"));
    error->setWordWrap(true);
    error->setStyleSheet(QStringLiteral("color: #E53935;"));
    view->error = error;
    column->addWidget(error);

    auto onCancel = [close] { close(QVariant()); };
    QPushButton* cancel = dialogButton(dialogs, QStringLiteral("Cancel"), onCancel, true);
    cancel->setObjectName(QStringLiteral("botCancel"));
    QPushButton* ok = dialogButton(dialogs, QStringLiteral("OK"), [manager, &ffi, view, onChanged, close] {
      twoFactorDetached(verifyBot(manager, ffi, view, onChanged, close), "verifying the bot token");
    });
    ok->setObjectName(QStringLiteral("botOk"));
    view->ok = ok;
    auto* progress = new QProgressBar;
    progress->setObjectName(QStringLiteral("botProgress"));
    progress->setRange(0, 0);  // spins while the core checks the token
    progress->setTextVisible(false);
    progress->setFixedSize(48, 8);
    view->progress = progress;
    QTimer::singleShot(0, token, [t = QPointer<QLineEdit>(token)] {
      if (t) t->setFocus();
    });
    CustomAlertDialog::Options frame;
    frame.title = dialogs.translate(QStringLiteral("Telegram bot"));
    frame.content = content;
    frame.actions = {cancel, progress, ok};
    frame.onCancel = onCancel;  // no onSubmit: Enter does not verify
    auto* dialog = new CustomAlertDialog(std::move(frame));
    // Only once the frame holds the buttons: shown before, a button is a window of its own for a
    // moment, which takes the activation from the window the dialog is in.
    view->refresh();
    return dialog;
  });
  Q_UNUSED(shown);
}

QCoro::Task<void> runBot(QPointer<OverlayDialogManager> dialogs, PlatformFFI& ffi, std::function<void()> onChanged) {
  bool on = false;
  try {
    on = ffi.bind().mainHasValidBotSync();
  } catch (const std::exception& e) {
    qCWarning(lcTwoFactor) << "asking whether the bot is set failed:" << e.what();
  }
  if (!on) {
    if (dialogs) openBotDialog(*dialogs, ffi, std::move(onChanged));
    co_return;
  }
  auto change = models::switchBot(ffi.bind());
  const models::SwitchOutcome out = co_await std::move(change);
  if (!dialogs) co_return;
  if (out.switchedOff) {
    if (onChanged) onChanged();
  } else if (out.refused) {
    twoFactorToldRefusal(*dialogs, out.error);
    if (onChanged) onChanged();
  } else {
    settingsToast(*dialogs, out.error);
  }
}

}  // namespace

void change2fa(OverlayDialogManager& dialogs, PlatformFFI& ffi, std::function<void()> onChanged) {
  twoFactorDetached(run2fa(&dialogs, ffi, std::move(onChanged)), "switching two-factor authentication");
}

void changeBot(OverlayDialogManager& dialogs, PlatformFFI& ffi, std::function<void()> onChanged) {
  twoFactorDetached(runBot(&dialogs, ffi, std::move(onChanged)), "switching the bot");
}

QImage qrCodeImage(const QString& text, int size) {
  const QByteArray bytes = text.toUtf8();
  std::unique_ptr<QRcode, decltype(&QRcode_free)> code(
      QRcode_encodeData(static_cast<int>(bytes.size()), reinterpret_cast<const unsigned char*>(bytes.constData()), 0,
                        QR_ECLEVEL_M),
      &QRcode_free);
  if (!code || size <= 0) return {};
  const int modules = code->width;
  constexpr int kQuiet = 2;  // modules of white around the code
  const int total = modules + 2 * kQuiet;
  QImage image(size, size, QImage::Format_RGB32);
  image.fill(Qt::white);
  QPainter painter(&image);
  const double cell = static_cast<double>(size) / total;
  for (int y = 0; y < modules; ++y) {
    for (int x = 0; x < modules; ++x) {
      if (code->data[y * modules + x] & 1) {
        painter.fillRect(QRectF((x + kQuiet) * cell, (y + kQuiet) * cell, cell, cell), Qt::black);
      }
    }
  }
  return image;
}

void settingsToast(OverlayDialogManager& dialogs, const QString& text) {
  showToast(dialogs.overlay(), text, dialogs.theme());
}

}  // namespace kestrine::ui::dialog
