#include "desktop/pages/desktop_setting_page/network_tab.h"

#include <QEnterEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLoggingCategory>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QToolTip>
#include <QVBoxLayout>

#include "utils/option_helpers.h"
#include "common/theme.h"
#include "common/widgets/dialog/dialog_icons.h"
#include "common/widgets/setting_widgets/proxy_dialog.h"
#include "generated_bridge/kestrine_impl.h"
#include "ui_instance.h"
#include "common/widgets/remote_block.h"

namespace kestrine::ui::settings {

Q_LOGGING_CATEGORY(lcNetworkTab, "kestrine.ui.settings.network")

namespace {

#define KESTRINE_LINE_ICON(body)                                                                              \
  QByteArrayLiteral("<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 24 24\" fill=\"none\" stroke=\"#000\"" \
                    " stroke-width=\"2\" stroke-linecap=\"round\" stroke-linejoin=\"round\">" body "</svg>")

const QByteArray kServerIcon = KESTRINE_LINE_ICON(
    "<rect x=\"3\" y=\"3\" width=\"18\" height=\"7\" rx=\"1.5\"/><rect x=\"3\" y=\"14\" width=\"18\" height=\"7\" rx=\"1.5\"/>"
    "<path d=\"M7 6.5h.01M7 17.5h.01M11 6.5h6M11 17.5h6\"/>");
const QByteArray kNetworkIcon = KESTRINE_LINE_ICON(
    "<rect x=\"9\" y=\"2\" width=\"6\" height=\"5\" rx=\"1\"/><rect x=\"2\" y=\"17\" width=\"6\" height=\"5\" rx=\"1\"/>"
    "<rect x=\"16\" y=\"17\" width=\"6\" height=\"5\" rx=\"1\"/><path d=\"M12 7v5M5 17v-5h14v5\"/>");
const QByteArray kWebIcon = KESTRINE_LINE_ICON(
    "<circle cx=\"12\" cy=\"12\" r=\"9\"/><path d=\"M3 12h18M12 3c2.5 2.6 3.8 5.6 3.8 9s-1.3 6.4-3.8 9"
    "c-2.5-2.6-3.8-5.6-3.8-9s1.3-6.4 3.8-9z\"/>");
const QByteArray kUnlockedIcon = KESTRINE_LINE_ICON(
    "<rect x=\"4\" y=\"11\" width=\"16\" height=\"10\" rx=\"2\"/><path d=\"M8 11V7a4 4 0 0 1 7.7-1.5M12 15v2\"/>");

#undef KESTRINE_LINE_ICON

QColor accentOf(const SettingPageEnv& env) {
  return env.instance ? env.instance->theme().toolkit().accent : QColor(QStringLiteral("#0071FF"));
}

QWidget* divider() {
  auto* line = new QFrame;
  line->setObjectName(QStringLiteral("networkDivider"));
  line->setFrameShape(QFrame::HLine);
  line->setFrameShadow(QFrame::Plain);
  line->setStyleSheet(QStringLiteral("color: rgba(128, 128, 128, 60);"));
  return line;
}

void runDetached(QCoro::Task<void> task, const char* what) {
  [](QCoro::Task<void> t, const char* w) -> QCoro::Task<void> {
    try {
      co_await std::move(t);
    } catch (const std::exception& e) {
      qCWarning(lcNetworkTab) << w << "failed:" << e.what();
    }
  }(std::move(task), what);
}

}  // namespace

// ---- the switch -----------------------------------------------------------------------------

SwitchButton::SwitchButton(bool on, std::function<void(bool)> onChanged, QWidget* parent)
    : QAbstractButton(parent), onChanged_(std::move(onChanged)) {
  setCheckable(true);
  setChecked(on);
  setEnabled(static_cast<bool>(onChanged_));
  setCursor(Qt::PointingHandCursor);
  connect(this, &QAbstractButton::toggled, this, [this](bool v) {
    if (onChanged_) onChanged_(v);
  });
}

void SwitchButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF track = QRectF(rect()).adjusted(2, 4, -2, -4);
  QColor on = palette().color(QPalette::Highlight);
  QColor off(160, 160, 160);
  QColor fill = isChecked() ? on : off;
  if (!isEnabled()) fill.setAlpha(110);
  p.setPen(Qt::NoPen);
  p.setBrush(fill);
  p.drawRoundedRect(track, track.height() / 2, track.height() / 2);
  const qreal d = height() - 4;
  const qreal x = isChecked() ? width() - d - 2 : 2;
  p.setPen(QPen(QColor(0, 0, 0, isEnabled() ? 70 : 40), 1));
  p.setBrush(isEnabled() ? QColor(Qt::white) : QColor(240, 240, 240));
  p.drawEllipse(QRectF(x + 0.5, 2.5, d - 1, d - 1));
}

// ---- the row --------------------------------------------------------------------------------

ListTile::ListTile(const SettingPageEnv& env, bool locked, Options o, QWidget* parent)
    : QWidget(parent), onTap_(std::move(o.onTap)) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(16, 8, 16, 8);
  row->setSpacing(16);
  auto* icon = new QLabel(this);
  icon->setTextFormat(Qt::PlainText);
  icon->setPixmap(svgColor(o.icon, QSize(22, 22), accentOf(env)));
  row->addWidget(icon);
  auto* titleArea = new QWidget(this);
  titleArea->setObjectName(QStringLiteral("listTileTitleArea"));
  auto* titleRow = new QHBoxLayout(titleArea);
  titleRow->setContentsMargins(0, 0, 0, 0);
  titleRow->setSpacing(6);
  title_ = new QLabel(env.tr(o.title), titleArea);
  title_->setTextFormat(Qt::PlainText);
  // The window's style sheet colours labels, so a locked row greys its title itself.
  if (locked && env.instance) {
    if (const std::optional<QColor> grey = env.instance->theme().disabledTextColor(false))
      title_->setStyleSheet(QStringLiteral("color: %1;").arg(grey->name(QColor::HexArgb)));
  }
  titleRow->addWidget(title_);
  if (o.showTooltip) {
    help_ = new QLabel(titleArea);
    help_->setTextFormat(Qt::PlainText);
    help_->setObjectName(QStringLiteral("listTileHelp"));
    help_->setPixmap(svgColor(dialog::icons::helpOutline, QSize(16, 16), QColor(128, 128, 128)));
    titleRow->addWidget(help_);
    tip_ = env.tr(o.tooltipMessage);
    tipTimer_.setSingleShot(true);
    tipTimer_.setInterval(kListTileTipWaitMs);
    connect(&tipTimer_, &QTimer::timeout, this, [this, titleArea] {
      QToolTip::showText(titleArea->mapToGlobal(QPoint(0, titleArea->height())), tip_, titleArea);
    });
    titleArea->installEventFilter(this);
  }
  row->addWidget(titleArea);
  row->addStretch(1);
  if (o.trailing) {
    trailing_ = o.trailing;
    row->addWidget(o.trailing);
  }
  setEnabled(!locked);
  if (onTap_ && !locked) setCursor(Qt::PointingHandCursor);
}

bool ListTile::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::Enter) tipTimer_.start();
  if (event->type() == QEvent::Leave) {
    tipTimer_.stop();
    QToolTip::hideText();
  }
  return QWidget::eventFilter(watched, event);
}

void ListTile::tap() {
  if (isEnabled() && onTap_) onTap_();
}

// Taking the press makes the release come here, wherever on the row it began.
void ListTile::mousePressEvent(QMouseEvent* event) { event->setAccepted(event->button() == Qt::LeftButton); }

void ListTile::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) tap();
  QWidget::mouseReleaseEvent(event);
}

ListTile* listTile(const SettingPageEnv& env, bool locked, ListTile::Options options) {
  return new ListTile(env, locked, std::move(options));
}

// ---- the tab --------------------------------------------------------------------------------

NetworkTab::NetworkTab(const SettingPageEnv& env, QWidget* parent) : QWidget(parent), env_(env) {
  setObjectName(QStringLiteral("networkTab"));
  try {
    locked_ = env_.instance->ffi().bind().mainIsInstalled();
  } catch (const std::exception& e) {
    // Not knowing whether the product is installed, keep the guard.
    locked_ = true;
    qCWarning(lcNetworkTab) << "asking whether installed failed:" << e.what();
  }
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  rebuild();
}

SwitchButton* NetworkTab::switchOf(NetworkRow row) const {
  ListTile* t = tile(row);
  return t ? dynamic_cast<SwitchButton*>(t->trailing()) : nullptr;
}

void NetworkTab::scheduleRebuild() {
  if (rebuildPending_) return;
  rebuildPending_ = true;
  QPointer<NetworkTab> self(this);
  // Never inside the handler of a control that the rebuild replaces.
  QTimer::singleShot(0, this, [self] {
    if (!self) return;
    self->rebuildPending_ = false;
    self->rebuild();
  });
}

QCoro::Task<void> NetworkTab::writeThenRebuild(QCoro::Task<void> write) {
  QPointer<NetworkTab> self(this);
  try {
    co_await std::move(write);
  } catch (const std::exception& e) {
    qCWarning(lcNetworkTab) << "storing a network switch failed:" << e.what();
  }
  // Shows what the core kept, the old value when the write failed.
  if (self) self->scheduleRebuild();
}

QCoro::Task<void> NetworkTab::askPublicServer(int generation) {
  QPointer<NetworkTab> self(this);
  std::optional<bool> answer;
  try {
    auto ask = env_.instance->ffi().bind().mainIsUsingPublicServer();
    answer = co_await std::move(ask);
  } catch (const std::exception& e) {
    qCWarning(lcNetworkTab) << "asking whether the public server is used failed:" << e.what();
  }
  if (!self || generation != self->publicAsked_) co_return;
  self->publicAnswered_ = generation;
  if (answer == self->publicServer_) co_return;
  self->publicServer_ = answer;
  self->scheduleRebuild();
}

void NetworkTab::rebuild() {
  ++builds_;
  const int scrolled = scroll_ ? scroll_->verticalScrollBar()->value() : 0;
  auto* inner = new QWidget;
  auto* column = new QVBoxLayout(inner);
  column->setContentsMargins(0, 0, 0, 15);
  QPointer<NetworkTab> self(this);
  auto* lock = new SettingsLockCard(env_, locked_, QStringLiteral("Unlock Network Settings"), [self] {
    if (!self) return;
    self->locked_ = false;
    self->scheduleRebuild();
  });
  lockCard_ = lock;
  column->addWidget(lock);
  QWidget* card = buildCard();
  card_ = card;
  if (card) {
    utils::preventMouseKey(card, locked_);
    column->addWidget(card, 0, Qt::AlignLeft);
  }
  column->addStretch(1);
  scroll_ = swapTabScroll(*this, scroll_, inner, QStringLiteral("networkScroll"));
  scroll_->verticalScrollBar()->setValue(scrolled);
  // The rows under the public-server test follow its latest answer; until it comes the last one holds.
  publicAsked_ = builds_;
  askPublicServer(builds_);
}

QWidget* NetworkTab::buildCard() {
  tiles_.clear();
  auto& core = env_.instance->ffi().bind();
  auto buildin = [&core](const char* key) {
    try {
      return core.mainGetBuildinOption(QString::fromLatin1(key)) == QLatin1String("Y");
    } catch (const std::exception& e) {
      qCWarning(lcNetworkTab) << "reading" << key << "failed:" << e.what();
      return false;
    }
  };
  NetworkCardFacts facts;
  facts.hideServer = buildin("hide-server-settings");
  facts.hideProxy = buildin("hide-proxy-settings");
  facts.hideWebsocket = buildin("hide-websocket-settings");
  facts.publicServer = publicServer_;
  try {
    facts.outgoingOnly = core.isOutgoingOnly();
  } catch (const std::exception& e) {
    qCWarning(lcNetworkTab) << "asking whether outgoing-only failed:" << e.what();
  }
  rows_ = networkRows(facts);
  if (rows_.isEmpty()) return nullptr;

  QPointer<NetworkTab> self(this);
  QList<QWidget*> children;
  for (NetworkRow row : rows_) {
    ListTile* tile = nullptr;
    switch (row) {
      case NetworkRow::divider:
        children << divider();
        continue;
      case NetworkRow::server: {
        ListTile::Options o;
        o.icon = kServerIcon;
        o.title = QStringLiteral("ID/Relay Server");
        o.onTap = [self] {
          if (!self) return;
          if (!self->env_.openServerSettings) {
            qCWarning(lcNetworkTab) << "no server settings dialog to open";
            return;
          }
          self->env_.openServerSettings([self] {
            if (self) self->scheduleRebuild();
          });
        };
        tile = listTile(env_, locked_, std::move(o));
        break;
      }
      case NetworkRow::proxy: {
        ListTile::Options o;
        o.icon = kNetworkIcon;
        o.title = QStringLiteral("Socks5/Http(s) Proxy");
        o.onTap = [self] {
          if (!self) return;
          if (!self->env_.dialogs) {
            qCWarning(lcNetworkTab) << "no dialog manager for the proxy dialog";
            return;
          }
          runDetached(changeSocks5Proxy(*self->env_.dialogs, self->env_.instance->ffi()), "the proxy dialog");
        };
        tile = listTile(env_, locked_, std::move(o));
        break;
      }
      case NetworkRow::websocket:
        tile = switchWidget(row, kWebIcon, QStringLiteral("Use WebSocket"),
                            joinedTip(env_.tr(QStringLiteral("websocket_tip")),
                                      env_.tr(QStringLiteral("server-oss-not-support-tip"))),
                            QStringLiteral("allow-websocket"));
        break;
      case NetworkRow::insecureTls:
        tile = switchWidget(row, kUnlockedIcon, QStringLiteral("Allow insecure TLS fallback"),
                            QStringLiteral("allow-insecure-tls-fallback-tip"),
                            QStringLiteral("allow-insecure-tls-fallback"));
        break;
      case NetworkRow::disableUdp:
        tile = disableUdp();
        break;
    }
    tiles_.insert(row, tile);
    children << tile;
  }
  auto* card = new SettingCard(env_.tr(QStringLiteral("Network")), children);
  card->setObjectName(QStringLiteral("networkCard"));
  return card;
}

ListTile* NetworkTab::switchWidget(NetworkRow row, const QByteArray& icon, const QString& title, const QString& tip,
                                   const QString& key) {
  Q_UNUSED(row);
  OptionHelpers& helpers = env_.instance->options();
  const bool on = helpers.mainGetBoolOptionSync(key);
  std::function<void(bool)> onChanged;
  if (!locked_ && !helpers.isOptionFixed(key)) {
    QPointer<NetworkTab> self(this);
    onChanged = [self, key](bool value) {
      if (!self) return;
      runDetached(self->writeThenRebuild(self->env_.instance->options().mainSetBoolOption(key, value)),
                  "storing a network switch");
    };
  }
  auto* button = new SwitchButton(on, std::move(onChanged));
  button->setObjectName(key);
  ListTile::Options o;
  o.icon = icon;
  o.title = title;
  o.showTooltip = true;
  o.tooltipMessage = tip;
  o.trailing = button;
  return listTile(env_, locked_, std::move(o));
}

ListTile* NetworkTab::disableUdp() {
  const QString key = QStringLiteral("disable-udp");
  auto& core = env_.instance->ffi().bind();
  bool on = false;
  try {
    on = core.mainGetOptionSync(key) == QLatin1String("Y");
  } catch (const std::exception& e) {
    qCWarning(lcNetworkTab) << "reading disable-udp failed:" << e.what();
  }
  std::function<void(bool)> onChanged;
  if (!locked_ && !env_.instance->options().isOptionFixed(key)) {
    QPointer<NetworkTab> self(this);
    onChanged = [self, key](bool value) {
      if (!self) return;
      auto write = self->env_.instance->ffi().bind().mainSetOption(key, value ? QStringLiteral("Y") : QStringLiteral("N"));
      runDetached(self->writeThenRebuild(std::move(write)), "storing disable-udp");
    };
  }
  auto* button = new SwitchButton(on, std::move(onChanged));
  button->setObjectName(key);
  ListTile::Options o;
  o.icon = kNetworkIcon;
  o.title = QStringLiteral("Disable UDP");
  o.showTooltip = true;
  o.tooltipMessage = joinedTip(env_.tr(QStringLiteral("disable-udp-tip")), env_.tr(QStringLiteral("server-oss-not-support-tip")));
  o.trailing = button;
  return listTile(env_, locked_, std::move(o));
}

}  // namespace kestrine::ui::settings
