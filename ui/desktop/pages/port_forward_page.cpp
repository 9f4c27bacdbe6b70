#include "desktop/pages/port_forward_page.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QLoggingCategory>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include "common/overlay_dialogs.h"
#include "utils/text_helpers.h"
#include "models/tab_controller.h"
#include "generated_bridge/kestrine_impl.h"
#include "models/model/ffi.h"
#include "models/model/object_registry.h"
#include "models/model/store_refusal.h"
#include "utils/native_model.h"

namespace kestrine::ui::desktop {

Q_LOGGING_CATEGORY(lcPortForward, "kestrine.ui.port_forward")

namespace {

constexpr int kHeaderHeight = 25;
constexpr int kRowHeight = 60;
constexpr int kActionWidth = 100;

QString registryTag(const QString& peerId) { return QStringLiteral("pf_") + peerId; }

// Text from outside (a host, a peer id) is never read as markup.
QLabel* plainLabel(const QString& text, QWidget* parent = nullptr) {
  auto* label = new QLabel(parent);
  label->setTextFormat(Qt::PlainText);
  label->setText(text);
  return label;
}

QLabel* arrow() {
  auto* label = plainLabel(QStringLiteral("\u2192"));
  label->setAlignment(Qt::AlignCenter);
  label->setFixedWidth(24);
  return label;
}

}  // namespace

std::optional<QList<Tunnel>> parseTunnels(const QString& peerRecordJson) {
  QJsonParseError error;
  const QJsonDocument doc = QJsonDocument::fromJson(peerRecordJson.toUtf8(), &error);
  if (error.error != QJsonParseError::NoError || !doc.isObject()) return std::nullopt;
  const QJsonValue list = doc.object().value(QStringLiteral("port_forwards"));
  if (!list.isArray()) return std::nullopt;
  QList<Tunnel> out;
  const auto integer = [](const QJsonValue& v) -> std::optional<int> {
    if (!v.isDouble()) return std::nullopt;
    const double d = v.toDouble();
    if (d != static_cast<double>(static_cast<int>(d))) return std::nullopt;
    return static_cast<int>(d);
  };
  for (const QJsonValue& element : list.toArray()) {
    const QJsonArray t = element.toArray();
    if (!element.isArray() || t.size() != 3 || !t[1].isString()) return std::nullopt;
    const std::optional<int> local = integer(t[0]);
    const std::optional<int> remote = integer(t[2]);
    if (!local || !remote) return std::nullopt;
    out.append(Tunnel{*local, t[1].toString(), *remote});
  }
  return out;
}

QString filterPort(const QString& text) {
  // Anchored at the very end: "$" alone would also take a text ending in a line break.
  static const QRegularExpression port(QRegularExpression::anchoredPattern(QStringLiteral(
      R"(([0-9]|[1-9]\d|[1-9]\d{2}|[1-9]\d{3}|[1-5]\d{4}|6[0-4]\d{3}|65[0-4]\d{2}|655[0-2]\d|6553[0-5]))")));
  return port.match(text).hasMatch() ? text : QString();
}

std::optional<Tunnel> tunnelToAdd(const QString& localPort, const QString& remoteHost, const QString& remotePort) {
  // The fields are filtered as typed; a text set another way is held to the same rule.
  const QString local = filterPort(localPort);
  const QString remote = filterPort(remotePort);
  if (local.isEmpty() || remote.isEmpty()) return std::nullopt;
  const QString host = remoteHost.trimmed();
  if (!remoteHost.isEmpty() && host.isEmpty()) return std::nullopt;
  return Tunnel{local.toInt(), host.isEmpty() ? QStringLiteral("localhost") : host, remote.toInt()};
}

PortForwardPageArgs PortForwardPageArgs::fromWindowArguments(const QJsonObject& a) {
  PortForwardPageArgs out;
  out.id = a.value(QStringLiteral("id")).toString();
  const auto text = [&a](const char* key) -> std::optional<QString> {
    const QJsonValue v = a.value(QLatin1String(key));
    return v.isString() ? std::optional<QString>(v.toString()) : std::nullopt;
  };
  const auto flag = [&a](const char* key) -> std::optional<bool> {
    const QJsonValue v = a.value(QLatin1String(key));
    return v.isBool() ? std::optional<bool>(v.toBool()) : std::nullopt;
  };
  out.password = text("password");
  out.loginMethod = text("loginMethod").value_or(QString());
  out.isSharedPassword = flag("isSharedPassword");
  out.forceRelay = flag("forceRelay");
  out.connToken = text("connToken");
  out.isRDP = flag("isRDP").value_or(false);
  return out;
}

PortForwardPage::PortForwardPage(PortForwardPageArgs args, Services services, QWidget* parent)
    : QWidget(parent), args_(std::move(args)), services_(std::move(services)) {
  bundle_ = services_.makeBundle();
  // Every dialog of this session (connecting, its prompts, its errors, a refused tunnel) opens over
  // this tab only.
  bundle_->dialogManager().setOverlayState(this);
  model::StartArgs start;
  start.id = args_.id;
  start.password = args_.password.value_or(QString());
  start.isSharedPassword = args_.isSharedPassword.value_or(false);
  start.loginMethod = args_.loginMethod;
  start.forceRelay = args_.forceRelay.value_or(false);
  start.connToken = args_.connToken;
  start.isPortForward = true;
  start.isRdp = args_.isRDP;
  bundle_->start(std::move(start));
  if (model::ObjectRegistry* objects = bundle_->env().registry) objects->put(bundle_.get(), registryTag(args_.id));
  qCInfo(lcPortForward).noquote() << QStringLiteral("Port forward page init success with id ") + args_.id;

  if (!args_.isRDP) refreshTunnelConfig();
  buildTable();

  // "Connecting..." until the peer's information dismisses it. Shown now, before any of the
  // session's events can arrive: a prompt of the peer then takes its place, where one shown after
  // the first frame would cover a prompt that came first.
  QPointer<model::FFI> b(bundle_.get());
  b->dialogManager().showLoading(b->dialogManager().translate(QStringLiteral("Connecting...")), [b] {
    if (!b) return;
    b->dialogManager().dismissAll();
    if (b->env().closeConnection) b->env().closeConnection(b->id);
  });

  QPointer<PortForwardPage> self(this);
  QTimer::singleShot(0, this, [self] {
    if (self && !self->disposed_ && self->services_.tabs && self->services_.tabs->onSelected) {
      self->services_.tabs->onSelected(self->args_.id);
    }
  });
}

PortForwardPage::~PortForwardPage() {
  if (!disposed_ && bundle_) {
    if (model::ObjectRegistry* objects = bundle_->env().registry) objects->remove(registryTag(args_.id), bundle_.get());
  }
}

QString PortForwardPage::translated(const QString& key) const {
  return bundle_ ? translate(bundle_->platform(), key) : key;
}

bool PortForwardPage::refreshTunnelConfig() {
  if (!bundle_) return false;
  const QString record = bundle_->platform().bind().mainGetPeerSync(args_.id);
  const std::optional<QList<Tunnel>> read = parseTunnels(record);
  if (!read) {
    qCWarning(lcPortForward).noquote() << QStringLiteral("Failed to read the tunnels of ") + args_.id;
    return false;
  }
  tunnels_ = *read;
  rebuildRows();
  emit tunnelsChanged();
  return true;
}

void PortForwardPage::buildTable() {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);

  promptBar_ = new QWidget(this);
  promptBar_->setObjectName(QStringLiteral("promptBar"));
  auto* prompt = new QVBoxLayout(promptBar_);
  prompt->setContentsMargins(0, 0, 0, 0);
  prompt->setSpacing(4);
  auto* listening = plainLabel(translated(QStringLiteral("Listening ...")));
  listening->setObjectName(QStringLiteral("listening"));
  listening->setAlignment(Qt::AlignCenter);
  listening->setFixedHeight(45);
  listening->setAutoFillBackground(true);
  listening->setStyleSheet(QStringLiteral("background-color: #2e9e4f; color: white;"));
  prompt->addWidget(listening);
  auto* tip = plainLabel(translated(QStringLiteral("not_close_tcp_tip")));
  tip->setObjectName(QStringLiteral("tip"));
  tip->setWordWrap(true);
  tip->setContentsMargins(8, 4, 8, 8);
  prompt->addWidget(tip);
  layout->addWidget(promptBar_);

  auto* frame = new QFrame(this);
  frame->setFrameShape(QFrame::Box);
  auto* frameLayout = new QVBoxLayout(frame);
  frameLayout->setContentsMargins(1, 1, 1, 1);
  auto* scroll = new QScrollArea(frame);
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  auto* content = new QWidget;
  list_ = new QVBoxLayout(content);
  list_->setContentsMargins(0, 0, 0, 0);
  list_->setSpacing(0);
  list_->addStretch(1);
  scroll->setWidget(content);
  frameLayout->addWidget(scroll);
  layout->addWidget(frame, 1);

  const auto cell = [](QLayout* row, QWidget* w, int stretch = 1) {
    static_cast<QHBoxLayout*>(row)->addWidget(w, stretch);
  };
  auto* header = new QWidget;
  header->setObjectName(QStringLiteral("header"));
  header->setFixedHeight(kHeaderHeight);
  auto* h = new QHBoxLayout(header);
  h->setContentsMargins(8, 0, 8, 0);
  cell(h, plainLabel(translated(QStringLiteral("Local Port"))));
  h->addSpacing(24);  // over the rows' arrow
  cell(h, plainLabel(translated(QStringLiteral("Remote Host"))));
  cell(h, plainLabel(translated(QStringLiteral("Remote Port"))));
  if (!args_.isRDP) {
    auto* action = plainLabel(translated(QStringLiteral("Action")));
    action->setFixedWidth(kActionWidth);
    h->addWidget(action);
  }
  list_->insertWidget(0, header);

  auto* row = new QWidget;
  row->setFixedHeight(kRowHeight);
  auto* r = new QHBoxLayout(row);
  r->setContentsMargins(8, 0, 8, 0);
  if (args_.isRDP) {
    row->setObjectName(QStringLiteral("rdpRow"));
    auto* button = new QPushButton(translated(QStringLiteral("New RDP")));
    button->setObjectName(QStringLiteral("newRdp"));
    button->setFixedWidth(120);
    connect(button, &QPushButton::clicked, this, [this] { newRdp(); });
    auto* left = new QWidget;
    auto* l = new QHBoxLayout(left);
    l->setContentsMargins(0, 0, 0, 0);
    l->addWidget(button);
    l->addStretch(1);
    cell(r, left);
    r->addWidget(arrow());
    cell(r, plainLabel(QStringLiteral("localhost")));
    cell(r, plainLabel(QStringLiteral("RDP")));
  } else {
    row->setObjectName(QStringLiteral("addRow"));
    localPort_ = new QLineEdit;
    localPort_->setObjectName(QStringLiteral("localPort"));
    remoteHost_ = new QLineEdit;
    remoteHost_->setObjectName(QStringLiteral("remoteHost"));
    remoteHost_->setPlaceholderText(QStringLiteral("localhost"));
    remotePort_ = new QLineEdit;
    remotePort_->setObjectName(QStringLiteral("remotePort"));
    // Applied after the keystroke, so a text outside the range empties the field rather than
    // the keystroke being refused.
    for (QLineEdit* port : {localPort_, remotePort_}) {
      connect(port, &QLineEdit::textEdited, port, [port](const QString& text) {
        const QString kept = filterPort(text);
        if (kept != text) port->setText(kept);
      });
    }
    cell(r, localPort_);
    r->addWidget(arrow());
    cell(r, remoteHost_);
    cell(r, remotePort_);
    auto* add = new QPushButton(translated(QStringLiteral("Add")));
    add->setObjectName(QStringLiteral("add"));
    add->setFixedWidth(kActionWidth - 10);
    connect(add, &QPushButton::clicked, this, [this] { (void)addTunnel(); });
    // Enter in any of the row's fields adds the tunnel, as the button does.
    for (QLineEdit* field : {localPort_, remoteHost_, remotePort_})
      connect(field, &QLineEdit::returnPressed, this, [this] { (void)addTunnel(); });
    auto* actions = new QWidget;
    actions->setFixedWidth(kActionWidth);
    auto* a = new QHBoxLayout(actions);
    a->setContentsMargins(5, 0, 5, 0);
    a->addWidget(add);
    r->addWidget(actions);
  }
  list_->insertWidget(1, row);
  rebuildRows();
}

QWidget* PortForwardPage::makeTunnelRow(const Tunnel& tunnel, int index) {
  auto* row = new QWidget;
  row->setObjectName(QStringLiteral("tunnel"));
  row->setFixedHeight(kRowHeight);
  // Style sheets, as the window's theme styles widgets with them: rows alternate two shades.
  row->setAttribute(Qt::WA_StyledBackground, true);
  row->setStyleSheet(index % 2 == 0 ? QStringLiteral("QWidget#tunnel { background-color: rgba(128, 128, 128, 18); }")
                                    : QStringLiteral("QWidget#tunnel { background-color: rgba(128, 128, 128, 46); }"));
  auto* r = new QHBoxLayout(row);
  r->setContentsMargins(8, 0, 8, 0);
  const auto big = [](const QString& text) {
    QLabel* label = plainLabel(text);
    label->setStyleSheet(QStringLiteral("font-size: 20pt; background: transparent;"));
    return label;
  };
  r->addWidget(big(QString::number(tunnel.localPort)), 1);
  r->addSpacing(24);
  QLabel* host = big(tunnel.remoteHost);
  host->setObjectName(QStringLiteral("host"));
  r->addWidget(host, 1);
  r->addWidget(big(QString::number(tunnel.remotePort)), 1);
  auto* close = new QToolButton;
  close->setObjectName(QStringLiteral("remove"));
  close->setText(QStringLiteral("\u2715"));
  close->setToolTip(translated(QStringLiteral("Close")));
  const int local = tunnel.localPort;
  connect(close, &QToolButton::clicked, this, [this, local] { (void)removeTunnel(local); });
  auto* action = new QWidget;
  action->setObjectName(QStringLiteral("action"));
  action->setStyleSheet(QStringLiteral("QWidget#action { background: transparent; }"));
  action->setFixedWidth(kActionWidth);
  auto* a = new QHBoxLayout(action);
  a->setContentsMargins(0, 0, 0, 0);
  a->addWidget(close, 0, Qt::AlignCenter);
  r->addWidget(action);
  return row;
}

void PortForwardPage::rebuildRows() {
  if (promptBar_) promptBar_->setVisible(args_.isRDP || !tunnels_.isEmpty());
  if (!list_ || args_.isRDP) return;
  for (const QPointer<QWidget>& row : rows_) delete row.data();
  rows_.clear();
  // Below the header and the add row, above the closing stretch.
  for (int i = 0; i < tunnels_.size(); ++i) {
    QWidget* row = makeTunnelRow(tunnels_[i], i);
    list_->insertWidget(2 + i, row);
    // At once, not on a later turn as a layout shows a new child of a shown widget.
    row->show();
    rows_.append(row);
  }
}

bool PortForwardPage::promptBarShown() const { return promptBar_ && !promptBar_->isHidden(); }

QList<QWidget*> PortForwardPage::listItems() const {
  QList<QWidget*> out;
  if (!list_) return out;
  for (int i = 0; i < list_->count(); ++i) {
    if (QWidget* w = list_->itemAt(i)->widget()) out.append(w);
  }
  return out;
}

QCoro::Task<void> PortForwardPage::addTunnel() {
  if (disposed_ || !bundle_ || !localPort_) co_return;
  const std::optional<Tunnel> tunnel = tunnelToAdd(localPort_->text(), remoteHost_->text(), remotePort_->text());
  if (!tunnel) co_return;
  QPointer<PortForwardPage> self(this);
  try {
    auto added = bundle_->platform().bind().sessionAddPortForward(bundle_->sessionId, tunnel->localPort,
                                                                   tunnel->remoteHost, tunnel->remotePort);
    co_await std::move(added);
  } catch (const std::exception& e) {
    // The inputs stay as typed and the rows as they were; a refused store says why over the page.
    if (!self || self->disposed_ || !self->bundle_ || !reportStoreRefusal(&self->bundle_->dialogs(), e))
      qCWarning(lcPortForward).noquote() << QStringLiteral("Failed to add the tunnel: ") + QString::fromUtf8(e.what());
    co_return;
  }
  if (!self || self->disposed_) co_return;
  self->localPort_->clear();
  self->remoteHost_->clear();
  self->remotePort_->clear();
  self->refreshTunnelConfig();
}

QCoro::Task<void> PortForwardPage::removeTunnel(int localPort) {
  if (disposed_ || !bundle_) co_return;
  QPointer<PortForwardPage> self(this);
  try {
    auto removed = bundle_->platform().bind().sessionRemovePortForward(bundle_->sessionId, localPort);
    co_await std::move(removed);
  } catch (const std::exception& e) {
    // The rows then show the tunnel still stored.
    if (!self || self->disposed_ || !self->bundle_ || !reportStoreRefusal(&self->bundle_->dialogs(), e))
      qCWarning(lcPortForward).noquote() << QStringLiteral("Failed to remove the tunnel: ") + QString::fromUtf8(e.what());
  }
  if (self && !self->disposed_) self->refreshTunnelConfig();
}

void PortForwardPage::newRdp() {
  if (disposed_ || !bundle_) return;
  [](QCoro::Task<void> call) -> QCoro::Task<void> {
    try {
      co_await std::move(call);
    } catch (const std::exception& e) {
      qCWarning(lcPortForward).noquote() << QStringLiteral("Failed to open RDP: ") + QString::fromUtf8(e.what());
    }
  }(bundle_->platform().bind().sessionNewRdp(bundle_->sessionId));
}

QCoro::Task<void> PortForwardPage::dispose() {
  if (disposed_) co_return;
  disposed_ = true;
  // The page's widget may go before the end is done: the end owns the bundle.
  std::shared_ptr<model::FFI> bundle(bundle_.release());
  const QString tag = registryTag(args_.id);
  auto close = bundle->close();
  co_await std::move(close);
  bundle->dialogManager().dismissAll();
  if (model::ObjectRegistry* objects = bundle->env().registry) objects->remove(tag, bundle.get());
}

}  // namespace kestrine::ui::desktop
