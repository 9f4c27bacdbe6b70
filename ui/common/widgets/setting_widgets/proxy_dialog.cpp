#include "common/widgets/setting_widgets/proxy_dialog.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLoggingCategory>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <limits>

#include "utils/option_helpers.h"
#include "common/overlay_dialogs.h"
#include "common/theme.h"
#include "common/widgets/dialog/info_tooltip_icon.h"
#include "generated_bridge/kestrine_impl.h"
#include "models/flows/flow_clock.h"
#include "utils/native_model.h"

namespace kestrine::ui::settings {

Q_LOGGING_CATEGORY(lcProxyDialog, "kestrine.ui.settings.proxy")

using dialog::DialogTextField;
using dialog::DialogTextFieldOptions;
using dialog::PasswordWidget;
using dialog::TextController;

QString proxyTestAddress(const QString& proxy) {
  const QLatin1String separator("://");
  const qsizetype first = proxy.indexOf(separator);
  if (first < 0) return proxy;
  const qsizetype start = first + separator.size();
  const qsizetype second = proxy.indexOf(separator, start);
  return second < 0 ? proxy.mid(start) : proxy.mid(start, second - start);
}

ProxyStart proxyStart(const QStringList& socks, bool fixed) {
  ProxyStart s;
  s.fixed = fixed;
  if (socks.size() != 3) return s;
  s.proxy = socks[0];
  s.username = socks[1];
  s.password = socks[2];
  return s;
}

ProxyDialog::ProxyDialog(OverlayDialogManager& dialogs, PlatformFFI& ffi, ProxyStart start)
    : dialogs_(&dialogs), ffi_(&ffi), start_(std::move(start)) {
  try {
    const uint64_t limit = ffi.bind().mainMaxEncryptLen();
    maxPasswordLength_ = static_cast<int>(std::min<uint64_t>(limit, std::numeric_limits<int>::max()));
  } catch (const std::exception& e) {
    qCWarning(lcProxyDialog) << "reading the password length limit failed:" << e.what();
  }
}

ProxyDialog::~ProxyDialog() { start_.password.fill(QChar(u'\0')); }

QWidget* ProxyDialog::build() {
  OverlayDialogManager& dialogs = *dialogs_;
  std::weak_ptr<ProxyDialog> weak = weak_from_this();
  auto* content = new QWidget;
  content->setObjectName(QStringLiteral("proxyDialogContent"));
  content->setMinimumWidth(440);
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(0, 0, 0, 0);
  auto* grid = new QGridLayout;
  grid->setColumnStretch(1, 1);
  grid->setHorizontalSpacing(8);
  column->addLayout(grid);

  proxyText_ = new TextController(start_.proxy, content);
  userText_ = new TextController(start_.username, content);
  // The stored password stays out of the field; the field says there is one.
  passwordText_ = new TextController(QString(), content);
  QObject::connect(passwordText_, &TextController::changed, content, [weak] {
    if (auto d = weak.lock()) d->passwordTouched_ = true;
  });

  auto label = [&](const QString& text, int row, QWidget* extra = nullptr) {
    auto* holder = new QWidget(content);
    auto* h = new QHBoxLayout(holder);
    h->setContentsMargins(0, 0, 0, 0);
    h->setSpacing(4);
    h->addStretch(1);
    auto* l = new QLabel(text, holder);
    l->setTextFormat(Qt::PlainText);
    h->addWidget(l);
    if (extra) h->addWidget(extra);
    grid->addWidget(holder, row, 0, Qt::AlignRight | Qt::AlignTop);
  };
  auto* help = new dialog::InfoTooltipIcon(QStringLiteral("default_proxy_tip"),
                                           [&dialogs](const QString& k) { return dialogs.translate(k); },
                                           dialogs.theme(), content);
  help->setObjectName(QStringLiteral("proxyServerHelp"));
  label(dialogs.translate(QStringLiteral("Server")), 0, help);
  label(dialogs.translate(QStringLiteral("Username")) + QLatin1Char(':'), 1);
  label(dialogs.translate(QStringLiteral("Password")) + QLatin1Char(':'), 2);

  DialogTextFieldOptions so;
  so.errorText = error_.isEmpty() ? std::nullopt : std::optional<QString>(error_);
  server_ = new DialogTextField(*proxyText_, std::move(so), dialogs.theme(), content);
  server_->setObjectName(QStringLiteral("proxyServer"));
  // Room for the error line from the start, so an error does not make the content scroll.
  QLabel* errorLine = server_->errorLabel();
  QSizePolicy keepError = errorLine->sizePolicy();
  keepError.setRetainSizeWhenHidden(true);
  errorLine->setSizePolicy(keepError);
  if (error_.isEmpty()) errorLine->setText(QStringLiteral(" "));
  grid->addWidget(server_, 0, 1);
  user_ = new DialogTextField(*userText_, {}, dialogs.theme(), content);
  user_->setObjectName(QStringLiteral("proxyUsername"));
  grid->addWidget(user_, 1, 1);
  PasswordWidget::Options po;
  po.title = QString();
  po.hint = passwordStored() ? QStringLiteral("proxy-password-stored-tip") : QString();
  if (maxPasswordLength_ > 0) po.maxLength = maxPasswordLength_;
  password_ = new PasswordWidget(
      *passwordText_, std::move(po),
      [&dialogs](const QString& k) {
        if (k == QLatin1String("proxy-password-stored-tip"))
          return dialogs.translate(QStringLiteral("Stored; leave empty to keep it"));
        return k.isEmpty() ? k : dialogs.translate(k);
      },
      dialogs.theme(), content);
  password_->setObjectName(QStringLiteral("proxyPassword"));
  grid->addWidget(password_, 2, 1);
  for (QWidget* w : {static_cast<QWidget*>(server_.data()), static_cast<QWidget*>(user_.data()),
                     static_cast<QWidget*>(password_.data())})
    w->setEnabled(!start_.fixed);

  auto* progress = new QProgressBar(content);
  progress->setObjectName(QStringLiteral("proxyProgress"));
  progress->setRange(0, 0);
  progress->setMaximumHeight(4);
  progress->setTextVisible(false);
  QSizePolicy keep = progress->sizePolicy();
  keep.setRetainSizeWhenHidden(true);  // the frame sizes itself once
  progress->setSizePolicy(keep);
  progress->setVisible(inProgress_);
  column->addWidget(progress);
  progress_ = progress;
  if (!start_.fixed) {
    // Once the frame is shown, which would otherwise leave the focus on its last field.
    QPointer<QLineEdit> input = server_->input();
    QTimer::singleShot(dialog::kFocusDelayMs, input, [input] {
      if (input) input->setFocus(Qt::OtherFocusReason);
    });
  }
  return content;
}

void ProxyDialog::show() {
  if (!dialogs_) return;
  auto self = shared_from_this();
  OverlayDialogManager& dialogs = *dialogs_;
  const QString title = dialogs.translate(QStringLiteral("Socks5/Http(s) Proxy"));
  auto shown = dialogs.show(
      [self, title](DialogClose, QWidget*) -> QWidget* {
        OverlayDialogManager& d = *self->dialogs_;
        std::weak_ptr<ProxyDialog> weak = self;
        CustomAlertDialog::Options o;
        o.title = title;
        o.content = self->build();
        o.contentMaxWidth = 500;
        self->cancel_ = dialogButton(d, QStringLiteral("Cancel"), [weak] {
          if (auto p = weak.lock()) p->close();
        }, true);
        self->cancel_->setObjectName(QStringLiteral("proxyCancel"));
        o.actions = {self->cancel_.data()};
        if (!self->start_.fixed) {
          self->ok_ = dialogButton(d, QStringLiteral("OK"), [weak] {
            if (auto p = weak.lock()) p->submit();
          });
          self->ok_->setObjectName(QStringLiteral("proxyOk"));
          o.actions.push_back(self->ok_.data());
          o.onSubmit = [weak] {
            if (auto p = weak.lock()) p->submit();
          };
        }
        // A fixed proxy has no submit path at all: Enter is left unhandled.
        o.onCancel = [weak] {
          if (auto p = weak.lock()) p->close();
        };
        return new CustomAlertDialog(std::move(o));
      },
      kProxyDialogTag);
  // The entry holds the dialog until it closes, whatever closes it.
  [](QCoro::Task<QVariant> t, std::shared_ptr<ProxyDialog> keep) -> QCoro::Task<void> {
    try {
      co_await std::move(t);
    } catch (const std::exception& e) {
      qCWarning(lcProxyDialog) << "the proxy dialog:" << e.what();
    }
    keep->closed_ = true;
  }(std::move(shown), self);
}

void ProxyDialog::close() {
  closed_ = true;
  if (dialogs_) dialogs_->dismissByTag(kProxyDialogTag);
}

void ProxyDialog::setError(const QString& text) {
  error_ = text;
  if (server_) server_->setErrorText(text.isEmpty() ? std::nullopt : std::optional<QString>(text));
}

void ProxyDialog::setInProgress(bool on) {
  inProgress_ = on;
  if (progress_) progress_->setVisible(on);
  if (ok_) ok_->setEnabled(!on);
}

void ProxyDialog::submit() {
  if (start_.fixed || inProgress_ || closed_ || !ffi_ || !proxyText_) return;
  setError(QString());
  setInProgress(true);
  // The fields keep what was typed; the address and user name are stored trimmed, the password as
  // typed (blanks may belong to it; one of blanks only is none).
  QString password = start_.password;
  if (passwordTouched_) {
    password = passwordText_->text();
    if (password.trimmed().isEmpty()) password.clear();
  }
  run(proxyText_->text().trimmed(), userText_->text().trimmed(), std::move(password));
}

QCoro::Task<void> ProxyDialog::run(QString proxy, QString username, QString password) {
  auto self = shared_from_this();
  try {
    if (!proxy.isEmpty()) {
      auto test = ffi_->bind().mainTestIfValidServer(proxyTestAddress(proxy), false);
      const QString answer = co_await std::move(test);
      if (closed_ || !ffi_) co_return;
      if (!answer.isEmpty()) {
        setError(dialogs_ ? dialogs_->translate(answer) : answer);
        setInProgress(false);
        co_return;
      }
    }
    auto store = ffi_->bind().mainSetSocks(proxy, username, password);
    password.fill(QChar(u'\0'));
    co_await std::move(store);
    start_.password.fill(QChar(u'\0'));
    // Closed meanwhile, a newer dialog may hold the tag.
    if (!closed_) close();
    co_return;
  } catch (const std::exception& e) {
    // Only the core's reason: the values themselves stay out of the log.
    qCWarning(lcProxyDialog) << "storing the proxy failed:" << e.what();
    password.fill(QChar(u'\0'));
    if (closed_) co_return;
    setError(models::errorText(e));
  }
  setInProgress(false);
}

QCoro::Task<void> changeSocks5Proxy(OverlayDialogManager& dialogs, PlatformFFI& ffi) {
  QPointer<OverlayDialogManager> manager(&dialogs);
  QPointer<PlatformFFI> alive(&ffi);
  QStringList socks;
  try {
    auto read = ffi.bind().mainGetSocks();
    socks = co_await std::move(read);
  } catch (const std::exception& e) {
    qCWarning(lcProxyDialog) << "reading the proxy failed:" << e.what();
    co_return;
  }
  if (!manager || !alive) co_return;
  const bool fixed = OptionHelpers(*alive).isOptionFixed(QStringLiteral("proxy-url"));
  auto dialog = std::make_shared<ProxyDialog>(*manager, *alive, proxyStart(socks, fixed));
  for (QString& s : socks) s.fill(QChar(u'\0'));
  dialog->show();
}

}  // namespace kestrine::ui::settings
