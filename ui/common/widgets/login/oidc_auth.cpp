#include "common/widgets/login/oidc_auth.h"

#include <QDesktopServices>
#include <QHostAddress>
#include <QJsonDocument>
#include <QLoggingCategory>
#include <QPainter>
#include <QSvgRenderer>
#include <QTimer>
#include <QXmlStreamReader>

#include <qcoro/qcorosignal.h>

#include "common/widgets/login/login_flow.h"
#include "models/account_replies.h"
#include "models/global/peer_values.h"
#include "utils/native_model.h"

namespace kestrine::ui::login {

Q_LOGGING_CATEGORY(lcOidc, "kestrine.ui.oidc")

namespace {

QString errorText(std::exception_ptr error) {
  try {
    if (error) std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return QString::fromUtf8(e.what());
  } catch (...) {
  }
  return QStringLiteral("unknown error");
}

class QtPollTimer final : public PollTimer {
 public:
  void start(int intervalMs, std::function<void()> tick) override {
    timer_.disconnect();
    QObject::connect(&timer_, &QTimer::timeout, &timer_, std::move(tick));
    timer_.start(intervalMs);
  }
  void stop() override { timer_.stop(); }

 private:
  QTimer timer_;
};


}  // namespace

OidcProviderBranding oidcProviderBranding(const QString& name) {
  const QString lower = name.toLower();
  if (lower == QLatin1String("azure")) return {QStringLiteral("Microsoft"), QStringLiteral("microsoft")};
  QString label;
  if (lower == QLatin1String("github")) {
    label = QStringLiteral("GitHub");
  } else if (lower == QLatin1String("gitlab")) {
    label = QStringLiteral("GitLab");
  } else {
    label = name.isEmpty() ? name : name.left(1).toUpper() + name.mid(1);
  }
  return {label, lower};
}

QString oidcIconAsset(const QString& iconKey) {
  static const QStringList known{"github", "gitlab", "google", "apple", "okta", "facebook", "azure", "auth0", "microsoft"};
  return QStringLiteral("assets/auth-%1.svg").arg(known.contains(iconKey) ? iconKey : QStringLiteral("default"));
}

namespace {

// Empty when the document does not read.
QImage drawSvg(QSvgRenderer& svg, int width) {
  if (!svg.isValid() || width <= 0) return {};
  const QSizeF size = svg.defaultSize().isEmpty() ? QSizeF(svg.viewBoxF().size()) : QSizeF(svg.defaultSize());
  const int height = size.width() > 0 && size.height() > 0 ? qMax(1, qRound(width * size.height() / size.width())) : width;
  QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter painter(&image);
  svg.render(&painter, QRectF(0, 0, width, height));
  return image;
}

// The renderer would load a picture an <image> names from disk; a server's icon may only carry
// its own drawing, so links reach only into the document itself or inline data, and no DTD.
bool selfContainedSvg(const QString& text) {
  QXmlStreamReader xml(text);
  while (!xml.atEnd()) {
    const auto token = xml.readNext();
    if (token == QXmlStreamReader::DTD) return false;
    if (token != QXmlStreamReader::StartElement) continue;
    for (const QXmlStreamAttribute& a : xml.attributes()) {
      if (a.name() != QLatin1String("href")) continue;
      const QString target = a.value().trimmed().toString();
      if (!target.startsWith(u'#') && !target.startsWith(QLatin1String("data:"), Qt::CaseInsensitive)) return false;
    }
  }
  return !xml.hasError();
}

}  // namespace

QImage oidcProviderIcon(const ConfigOP& config, int width) {
  if (config.icon && !config.icon->isEmpty()) {
    if (selfContainedSvg(*config.icon)) {
      QSvgRenderer svg(config.icon->toUtf8());
      QImage drawn = drawSvg(svg, width);
      if (!drawn.isNull()) return drawn;
    }
    qCWarning(lcOidc) << "The server's icon for a login option does not read; showing the built-in one";
  }
  QSvgRenderer svg(QStringLiteral(":/kestrine/login/") + oidcIconAsset(oidcProviderBranding(config.name).iconKey));
  return drawSvg(svg, width);
}

bool mayOpenAuthUrl(const QUrl& url) {
  if (!url.isValid() || url.host().isEmpty()) return false;
  const QString scheme = url.scheme().toLower();
  if (scheme == QLatin1String("https")) return true;
  if (scheme != QLatin1String("http")) return false;
  if (url.host().compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0) return true;
  return QHostAddress(url.host()).isLoopback();
}

// ---- controller -------------------------------------------------------------------------------

OidcAuthController::OidcAuthController(PlatformFFI& ffi, QObject* parent) : QObject(parent), ffi_(ffi) {}

void OidcAuthController::setActiveLogin(const QString& name) {
  if (name == activeLogin_) return;
  activeLogin_ = name;
  emit changed();
}

bool OidcAuthController::isCurrent(quint64 generation, const QString& name) const {
  return !closed_ && generation_ == generation && activeLogin_ == name;
}

QCoro::Task<void> OidcAuthController::acquire() {
  const quint64 ticket = nextTicket_++;
  QPointer<OidcAuthController> self(this);
  while (self && serving_ != ticket) {
    auto nextTurn = qCoro(this, &OidcAuthController::turnEnded);
    co_await std::move(nextTurn);
  }
}

void OidcAuthController::release() {
  ++serving_;
  emit turnEnded();
}

QCoro::Task<void> OidcAuthController::cancelBackend() {
  try {
    auto cancel = ffi_.bind().mainAccountAuthCancel();
    co_await std::move(cancel);
  } catch (const std::exception& e) {
    qCWarning(lcOidc).noquote() << "Failed to cancel account authentication " + QString::fromUtf8(e.what());
  }
}

QCoro::Task<bool> OidcAuthController::start(QString name) {
  if (!canStart()) co_return false;
  const quint64 generation = ++generation_;
  setActiveLogin(name);
  QPointer<OidcAuthController> self(this);
  auto turn = acquire();
  co_await std::move(turn);
  if (!self) co_return false;
  bool ok = false;
  std::exception_ptr error;
  try {
    if (isCurrent(generation, name)) {
      auto cancel = ffi_.bind().mainAccountAuthCancel();
      co_await std::move(cancel);
      if (self && isCurrent(generation, name)) {
        auto begin = ffi_.bind().mainAccountAuth(name);
        co_await std::move(begin);
        ok = self && isCurrent(generation, name);
      }
    }
  } catch (...) {
    error = std::current_exception();
  }
  if (self) release();
  if (error) std::rethrow_exception(error);
  co_return ok;
}

QCoro::Task<bool> OidcAuthController::cancelCurrent(QString name) {
  if (!canStart() || activeLogin_ != name) co_return false;
  const quint64 generation = ++generation_;
  cancelling_ = true;
  emit changed();
  QPointer<OidcAuthController> self(this);
  auto turn = acquire();
  co_await std::move(turn);
  if (!self) co_return false;
  std::exception_ptr error;
  try {
    auto cancel = ffi_.bind().mainAccountAuthCancel();
    co_await std::move(cancel);
  } catch (...) {
    error = std::current_exception();
  }
  if (!self) co_return false;
  cancelling_ = false;
  emit changed();
  release();
  if (error) std::rethrow_exception(error);
  co_return isCurrent(generation, name);
}

QCoro::Task<void> OidcAuthController::close() {
  if (closed_) co_return;
  const bool providerRunning = !activeLogin_.isEmpty() && activeLogin_ != QLatin1String(kPasswordLogin);
  closed_ = true;
  ++generation_;
  setActiveLogin(QString());
  QPointer<OidcAuthController> self(this);
  if (providerRunning) {
    auto cancel = cancelBackend();
    co_await std::move(cancel);
  }
  if (!self) co_return;
  auto turn = acquire();  // every step queued before has ended
  co_await std::move(turn);
  if (!self) co_return;
  release();
  // A start queued before the close may have reached the core in between.
  if (providerRunning) {
    auto cancel = cancelBackend();
    co_await std::move(cancel);
  }
}

// ---- provider entry ---------------------------------------------------------------------------

OidcEntry::OidcEntry(PlatformFFI& ffi, OidcAuthController& controller, ConfigOP config, AuthBodyCallback onAuthBody,
                     std::unique_ptr<PollTimer> timer, UrlOpener openUrl, QObject* parent)
    : QObject(parent),
      ffi_(ffi),
      controller_(&controller),
      config_(std::move(config)),
      onAuthBody_(std::move(onAuthBody)),
      timer_(timer ? std::move(timer) : std::make_unique<QtPollTimer>()),
      openUrl_(openUrl ? std::move(openUrl) : UrlOpener([](const QUrl& u) { return QDesktopServices::openUrl(u); })) {
  connect(&controller, &OidcAuthController::changed, this, [this] {
    // Another login took over: this entry's old failure goes.
    if (controller_ && !controller_->activeLogin().isEmpty() && controller_->activeLogin() != config_.name &&
        !failureText_.isEmpty()) {
      failureText_.clear();
    }
    emit changed();
  });
}

OidcEntry::~OidcEntry() { timer_->stop(); }

bool OidcEntry::buttonEnabled() const {
  return controller_ && controller_->activeLogin() != QLatin1String(kPasswordLogin) && controller_->canStart();
}

bool OidcEntry::showsStatus() const {
  return !failureText_.isEmpty() || (controller_ && controller_->activeLogin() == config_.name);
}

bool OidcEntry::current(quint64 attempt) const {
  return attempt == attempt_ && controller_ && controller_->activeLogin() == config_.name;
}

void OidcEntry::invalidate() {
  ++attempt_;
  authUrl_.clear();
}

QCoro::Task<void> OidcEntry::press() {
  if (!controller_ || !controller_->canStart()) co_return;
  timer_->stop();
  ++attempt_;
  authUrl_.clear();
  urlRefused_ = false;
  stateText_ = QStringLiteral("Waiting account auth");
  failureText_.clear();
  const quint64 attempt = attempt_;
  emit changed();
  QPointer<OidcEntry> self(this);
  bool started = false;
  std::exception_ptr error;
  try {
    auto start = controller_->start(config_.name);
    started = co_await std::move(start);
  } catch (...) {
    error = std::current_exception();
  }
  if (!self) co_return;
  if (error) {
    auto fail = handleAuthFailure(attempt, error, QStringLiteral("start account authentication"));
    co_await std::move(fail);
    co_return;
  }
  if (started && current(attempt)) beginQueryState(attempt);
}

void OidcEntry::beginQueryState(quint64 attempt) {
  timer_->stop();
  QPointer<OidcEntry> self(this);
  auto first = poll(attempt);
  (void)first;
  if (!self) return;
  timer_->start(1000, [self, attempt] {
    if (!self) return;
    auto next = self->poll(attempt);
    (void)next;
  });
}

QCoro::Task<void> OidcEntry::poll(quint64 attempt) {
  if (!current(attempt)) {
    timer_->stop();
    co_return;
  }
  if (queryInFlight_) co_return;
  queryInFlight_ = true;
  QPointer<OidcEntry> self(this);
  QString text;
  std::exception_ptr error;
  try {
    auto query = ffi_.bind().mainAccountAuthResult();
    text = co_await std::move(query);
  } catch (...) {
    error = std::current_exception();
  }
  if (!self) co_return;
  queryInFlight_ = false;
  if (error) {
    auto fail = handleAuthFailure(attempt, error, QStringLiteral("query account authentication"));
    co_await std::move(fail);
    co_return;
  }
  if (!current(attempt) || text.isEmpty()) co_return;
  const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8());
  if (doc.isNull() && text.trimmed() == QLatin1String("null")) co_return;
  const std::optional<models::SsoState> state = decodeSsoQueryReply(text);
  if (!state) {
    auto fail = handleAuthFailure(attempt, std::make_exception_ptr(std::runtime_error("malformed account auth answer")),
                                  QStringLiteral("query account authentication"));
    co_await std::move(fail);
    co_return;
  }
  if (state->authBody) {
    timer_->stop();
    invalidate();
    controller_->setActiveLogin(QString());
    stateText_.clear();
    emit changed();
    if (onAuthBody_) onAuthBody_(*state->authBody);
    co_return;
  }
  QString shown = state->stateMsg;
  if (shown == QLatin1String("Requesting account auth") && state->url.isEmpty()) shown = QStringLiteral("Waiting account auth");
  const bool urlNew = authUrl_.isEmpty() && !state->url.isEmpty();
  if (shown != stateText_ || state->failedMsg != failureText_ || urlNew) {
    stateText_ = shown;
    failureText_ = state->failedMsg;
    if (urlNew) authUrl_ = state->url;
    if (!failureText_.isEmpty()) {
      invalidate();
      controller_->setActiveLogin(QString());
      timer_->stop();
      // The core's login ended on its side; make sure nothing of it keeps running.
      auto cancel = controller_->cancelBackend();
      (void)cancel;
    }
    emit changed();
  }
  if (urlNew && state->failedMsg.isEmpty() && !state->urlLaunched) launch(state->url);
}

void OidcEntry::launch(const QString& url) {
  const QUrl parsed(url);
  if (!mayOpenAuthUrl(parsed)) {
    urlRefused_ = true;
    qCWarning(lcOidc) << "Not opening an OIDC authentication URL that is not https";
    emit changed();
    return;
  }
  if (!openUrl_(parsed)) qCWarning(lcOidc) << "Failed to open OIDC authentication URL";
}

QCoro::Task<void> OidcEntry::handleAuthFailure(quint64 attempt, std::exception_ptr error, QString action) {
  qCWarning(lcOidc).noquote() << "Failed to " + action + " " + errorText(error);
  if (!current(attempt)) co_return;
  timer_->stop();
  failureText_ = QStringLiteral("Failed");
  emit changed();
  QPointer<OidcEntry> self(this);
  bool cancelled = false;
  try {
    auto cancel = controller_->cancelCurrent(config_.name);
    cancelled = co_await std::move(cancel);
  } catch (const std::exception& e) {
    qCWarning(lcOidc).noquote() << "Failed to cancel account authentication " + QString::fromUtf8(e.what());
    co_return;
  }
  if (!self) co_return;
  if (cancelled && current(attempt)) {
    invalidate();
    controller_->setActiveLogin(QString());
  }
}

}  // namespace kestrine::ui::login
