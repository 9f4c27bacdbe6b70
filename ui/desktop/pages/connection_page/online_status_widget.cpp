#include "desktop/pages/connection_page/online_status_widget.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLoggingCategory>
#include <QVBoxLayout>

#include <exception>

#include "utils/connect.h"
#include "models/shared_state.h"
#include "utils/state_global.h"
#include "utils/native_model.h"
#include "utils/observable.h"
#include "common/theme.h"

Q_LOGGING_CATEGORY(lcStatusLine, "kestrine.status-line")

namespace kestrine::ui::connection {

QUrl defaultPricingUrl() { return QUrl(QStringLiteral(KESTRINE_PRICING_URL)); }

OnlineStatusWidget::OnlineStatusWidget(OnlineStatusEnv env, std::function<void()> onRebuilt, QWidget* parent)
    : QWidget(parent), env_(std::move(env)), onRebuilt_(std::move(onRebuilt)) {
  setObjectName(QStringLiteral("onlineStatus"));
  if (!env_.translate) env_.translate = [](const QString& t) { return t; };
  if (!env_.ticker) env_.ticker = home::systemHomeTicker();
  if (env_.registry) stopped_ = env_.registry->find<utils::ObservableFlag>(home::kStopServiceTag);
  if (!stopped_) qCWarning(lcStatusLine) << "no service-stopped flag registered; the line shows the service as running";
  if (env_.ffi && env_.ffi->isBound()) {
    try {
      incomingOnly_ = env_.ffi->bind().isIncomingOnly();
    } catch (const std::exception& e) {
      qCWarning(lcStatusLine) << "build switches:" << e.what();
    }
  }

  dot_ = new QWidget(this);
  dot_->setObjectName(QStringLiteral("statusDot"));
  dot_->setFixedSize(8, 8);
  text_ = new QLabel(this);
  text_->setTextFormat(Qt::PlainText);
  text_->setObjectName(QStringLiteral("statusText"));
  startLink_ = new QLabel(this);
  startLink_->setTextFormat(Qt::RichText);
  startLink_->setObjectName(QStringLiteral("startServiceLink"));
  hint_ = new QLabel(this);
  hint_->setTextFormat(Qt::RichText);
  hint_->setObjectName(QStringLiteral("publicServerHint"));
  refreshLinks();
  for (QLabel* l : {text_, startLink_, hint_}) {
    QFont f = l->font();
    f.setPointSize(14);
    l->setFont(f);
  }
  QPointer<OnlineStatusWidget> self(this);
  connect(startLink_, &QLabel::linkActivated, this, [self] {
    if (!self || !self->env_.ffi || !self->env_.options) return;
    auto run = [](PlatformFFI* ffi, OptionHelpers* options) -> QCoro::Task<void> {
      try {
        auto starting = start_service(*ffi, *options, true, [] {});
        co_await std::move(starting);
      } catch (const std::exception& e) {
        qCWarning(lcStatusLine) << "start service:" << e.what();
      }
    }(self->env_.ffi, self->env_.options);
    Q_UNUSED(run);
  });
  connect(hint_, &QLabel::linkActivated, this, [self] {
    if (self && self->env_.openUrl && self->env_.pricingUrl.isValid()) self->env_.openUrl(self->env_.pricingUrl);
  });

  auto* row = new QHBoxLayout;
  row->setContentsMargins(14, 0, 0, 0);
  row->setSpacing(0);
  row->addWidget(dot_);
  row->addSpacing(14);
  if (incomingOnly_) {
    // At most 226 wide, and narrower where the 280-wide pane's margins leave less: a fixed width
    // pushed the pane's column past the window's right edge.
    text_->setMaximumWidth(226);
    text_->setMinimumWidth(0);
    text_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    text_->setWordWrap(true);
    row->addWidget(text_);
    row->addStretch(1);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 8, 0);
    column->setSpacing(2);
    column->addLayout(row);
    auto* linkRow = new QHBoxLayout;
    linkRow->setContentsMargins(22, 0, 0, 0);
    linkRow->addWidget(startLink_);
    linkRow->addStretch(1);
    column->addLayout(linkRow);
    hint_->hide();
  } else {
    setFixedHeight(kStatusStripHeight);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addLayout(row);
    row->addWidget(text_);
    startLink_->setContentsMargins(14, 0, 0, 0);  // the gap goes with the link
    row->addWidget(startLink_);
    row->addWidget(hint_);
    row->addStretch(1);
  }
  if (stopped_) connect(stopped_.data(), &utils::ObservableFlag::changed, this, [this] { rebuild(); });
  if (env_.state) connect(env_.state, &StateGlobal::svcStatusChanged, this, [this] { rebuild(); });
  rebuild();
  timer_ = env_.ticker(std::chrono::seconds(1), [self] {
    if (!self) return;
    auto tick = self->updateStatus();
    Q_UNUSED(tick);  // ticks may overlap; each writes what its own answers say
  });
}

void OnlineStatusWidget::refreshLinks() {
  if (!startLink_ || !hint_) return;
  const QColor colour = themeLinkColor(*this);
  if (colour == linkColour_ && !startLink_->text().isEmpty()) return;
  linkColour_ = colour;
  startLink_->setText(themeLinkHtml(QStringLiteral("#"), env_.translate(QStringLiteral("Start service")), colour));
  hint_->setText(QStringLiteral(", ") +
                 themeLinkHtml(QStringLiteral("#"), env_.translate(QStringLiteral("setup_server_tip")), colour));
}

void OnlineStatusWidget::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  // The window's theme reached the line: its links take the theme's colour.
  if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange) refreshLinks();
}

void OnlineStatusWidget::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  refreshLinks();
}

OnlineStatusWidget::~OnlineStatusWidget() = default;

QCoro::Task<void> OnlineStatusWidget::updateStatus() {
  QPointer<OnlineStatusWidget> self(this);
  if (!env_.ffi || !env_.ffi->isBound()) co_return;
  try {
    auto status = env_.ffi->bind().mainGetConnectStatus();
    const QString text = co_await std::move(status);
    if (!self) co_return;
    const auto reply = decodeConnectStatus(text);
    if (!reply) co_return;
    if (env_.state) env_.state->setSvcStatus(reply->status);
    auto publicServer = env_.ffi->bind().mainIsUsingPublicServer();
    const bool usingPublic = co_await std::move(publicServer);
    if (!self) co_return;
    if (usingPublic != usingPublicServer_) {
      usingPublicServer_ = usingPublic;
      rebuild();
    }
    if (reply->videoConnCount && env_.state) env_.state->setVideoConnCount(*reply->videoConnCount);
  } catch (const std::exception& e) {
    qCDebug(lcStatusLine) << "status poll:" << e.what();
  }
}

void OnlineStatusWidget::rebuild() {
  const SvcStatus status = env_.state ? env_.state->svcStatus() : SvcStatus::notReady;
  shown_ = statusDisplay(stopped_ && stopped_->value(), status, usingPublicServer_, incomingOnly_);
  dot_->setStyleSheet(QStringLiteral("background: %1; border-radius: 4px;").arg(shown_.dot.name(QColor::HexRgb)));
  text_->setText(env_.translate(shown_.textKey));
  startLink_->setVisible(shown_.startServiceLink);
  hint_->setVisible(shown_.publicServerHint);
  if (onRebuilt_) onRebuilt_();
}

}  // namespace kestrine::ui::connection
