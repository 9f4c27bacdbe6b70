#include "desktop/pages/server_page.h"

#include <QApplication>
#include <QActionGroup>
#include <QFontMetrics>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLoggingCategory>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QResizeEvent>
#include <QStackedWidget>
#include <QSvgRenderer>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWindow>

#include "common/msg_box.h"
#include "common/overlay_dialogs.h"
#include "utils/text_helpers.h"
#include "common/widgets/address_book/hover_tip.h"
#include "common/widgets/audio_input/audio_input.h"
#include "generated_bridge/kestrine_impl.h"
#include "models/flows/cm_flows.h"
#include "common/widgets/chat_page.h"
#include "desktop/pages/cm_file_log_page.h"
#include "desktop/widgets/tabbar_widget.h"
#include "models/chat_model.h"
#include "models/cm_file_model.h"
#include "models/cm_file_model.h"
#include "models/model/ffi.h"
#include "models/model/ffi_model.h"
#include "models/model/object_registry.h"
#include "utils/native_model.h"
#include "common/widgets/brand_views.h"
#include "common/widgets/remote_block.h"

namespace kestrine::ui::desktop {

Q_LOGGING_CATEGORY(lcCm, "kestrine.ui.cm")

namespace {

const QString kAllowRemoteCmModification = QStringLiteral("allow-remote-cm-modification");
const QString kConfirmClosingTabs = QStringLiteral("enable-confirm-closing-tabs");

QLabel* serverPlainLabel(const QString& text, QWidget* parent = nullptr) {
  auto* l = new QLabel(parent);
  l->setTextFormat(Qt::PlainText);  // names and ids come from the remote side
  l->setText(text);
  l->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);  // the card is 300 wide at most
  return l;
}

QString styleFor(const QColor& color, bool outlined) {
  if (outlined) {
    return QStringLiteral("QToolButton{background:transparent;color:palette(text);border:1px solid #9E9E9E;"
                          "border-radius:4px;padding:6px;}");
  }
  return QStringLiteral("QToolButton{background:%1;color:white;border:none;border-radius:4px;padding:6px;}")
      .arg(color.name(QColor::HexArgb));
}

// The tile's picture: a white pictogram of the permission on its coloured square.
QPixmap tilePicture(const PermissionTile& tile, int size) {
  QPixmap p(size, size);
  p.fill(Qt::transparent);
  QPainter g(&p);
  g.setRenderHint(QPainter::Antialiasing);
  g.setPen(Qt::NoPen);
  g.setBrush(tile.color);
  g.drawRoundedRect(QRectF(0, 0, size, size), 6, 6);
  const double u = size / 50.0;  // drawn on a 50 x 50 grid
  g.scale(u, u);
  QPen pen(Qt::white, 2.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
  g.setPen(pen);
  g.setBrush(Qt::NoBrush);
  const QString& n = tile.name;
  if (n == QLatin1String("keyboard")) {
    g.drawRoundedRect(QRectF(10, 16, 30, 18), 3, 3);
    for (int row = 0; row < 2; ++row)
      for (int col = 0; col < 4; ++col) g.drawPoint(QPointF(16 + col * 6, 21 + row * 5));
    g.drawLine(QPointF(18, 30), QPointF(32, 30));
  } else if (n == QLatin1String("clipboard")) {
    g.drawRoundedRect(QRectF(14, 13, 22, 26), 3, 3);
    g.setBrush(Qt::white);
    g.drawRoundedRect(QRectF(20, 10, 10, 6), 2, 2);
    g.setBrush(Qt::NoBrush);
    g.drawLine(QPointF(19, 24), QPointF(31, 24));
    g.drawLine(QPointF(19, 30), QPointF(28, 30));
  } else if (n == QLatin1String("audio")) {
    g.setBrush(Qt::white);
    g.drawPolygon(QPolygonF({QPointF(12, 21), QPointF(18, 21), QPointF(25, 14), QPointF(25, 36), QPointF(18, 29),
                             QPointF(12, 29)}));
    g.setBrush(Qt::NoBrush);
    g.drawArc(QRectF(23, 19, 8, 12), -60 * 16, 120 * 16);
    g.drawArc(QRectF(23, 14, 14, 22), -60 * 16, 120 * 16);
  } else if (n == QLatin1String("file")) {
    g.drawPolyline(QPolygonF({QPointF(28, 12), QPointF(16, 12), QPointF(16, 38), QPointF(34, 38), QPointF(34, 18),
                              QPointF(28, 12), QPointF(28, 18), QPointF(34, 18)}));
    g.drawLine(QPointF(25, 33), QPointF(25, 22));
    g.drawPolyline(QPolygonF({QPointF(21, 26), QPointF(25, 22), QPointF(29, 26)}));
  } else if (n == QLatin1String("restart")) {
    g.drawArc(QRectF(13, 13, 24, 24), 60 * 16, 300 * 16);
    g.setBrush(Qt::white);
    g.drawPolygon(QPolygonF({QPointF(31, 9), QPointF(33, 17), QPointF(25, 17)}));
  } else if (n == QLatin1String("recording")) {
    g.drawRoundedRect(QRectF(10, 17, 20, 16), 3, 3);
    g.setBrush(Qt::white);
    g.drawPolygon(QPolygonF({QPointF(32, 22), QPointF(40, 18), QPointF(40, 32), QPointF(32, 28)}));
  } else {  // privacy mode: a crossed-out eye
    QPainterPath eye;
    eye.moveTo(10, 25);
    eye.quadTo(25, 10, 40, 25);
    eye.quadTo(25, 40, 10, 25);
    g.drawPath(eye);
    g.drawEllipse(QPointF(25, 25), 4, 4);
    g.drawLine(QPointF(13, 37), QPointF(37, 13));
  }
  return p;
}

// The pictures of the window's buttons, drawn in one colour (24 x 24 outlines).
QString cmIconPath(const QString& name) {
  if (name == QLatin1String("chat")) return QStringLiteral("M4 3h16a1 1 0 0 1 1 1v11a1 1 0 0 1-1 1H8l-5 4V4a1 1 0 0 1 1-1zm3 5v2h10V8zm0 4v2h7v-2z");
  if (name == QLatin1String("file_transfer"))
    return QStringLiteral("M5 2h9l5 5v5h-2V8h-4V4H7v16h5v2H5zm11 12l5 4-5 4v-3h-4v-2h4z");
  if (name == QLatin1String("shield")) return QStringLiteral("M12 2l8 3v6c0 5.2-3.4 9.8-8 11-4.6-1.2-8-5.8-8-11V5z");
  if (name == QLatin1String("phone"))
    return QStringLiteral("M6.6 10.8a15.2 15.2 0 0 0 6.6 6.6l2.2-2.2c.3-.3.7-.4 1-.2 1.1.4 2.3.6 3.6.6.6 0 1 .4 1 1V20c0 .6-.4 1-1 "
                          "1C10.6 21 3 13.4 3 4c0-.6.4-1 1-1h3.5c.6 0 1 .4 1 1 0 1.3.2 2.5.6 3.6.1.3 0 .7-.2 1z");
  if (name == QLatin1String("hang_up"))
    return QStringLiteral("M12 9c-1.6 0-3.2.3-4.6.7v3.1c0 .4-.2.7-.6.9-1 .5-1.9 1.1-2.7 1.8-.4.4-1 .4-1.4 0L.3 13.1c-.4-.4-.4-1 "
                          "0-1.4C3.3 8.8 7.5 7 12 7s8.7 1.8 11.7 4.7c.4.4.4 1 0 1.4l-2.4 2.4c-.4.4-1 .4-1.4 0-.8-.7-1.7-1.3-2.7-1.8"
                          "-.4-.2-.6-.5-.6-.9V9.7C15.2 9.3 13.6 9 12 9z");
  if (name == QLatin1String("reply")) return QStringLiteral("M10 9V5l-7 7 7 7v-4.1c5 0 8.5 1.6 11 5.1-1-5-4-10-11-11z");
  if (name == QLatin1String("link_off"))
    return QStringLiteral("M17 7h-4v1.9h4a3.1 3.1 0 0 1 .9 6.1l1.4 1.4A5 5 0 0 0 17 7zM2 4.3l3.1 3.1A5 5 0 0 0 7 17h4v-1.9H7a3.1 "
                          "3.1 0 0 1-.3-6.2L8.8 11H8v2h2.8l2.2 2.2V17h1.8l4 4 1.4-1.4L3.4 2.9z");
  return {};
}

QIcon cmIcon(const QString& name, const QColor& color, int size) {
  QString path = cmIconPath(name == QLatin1String("phone_off") ? QStringLiteral("phone") : name);
  if (path.isEmpty()) return {};
  QString svg = QStringLiteral(R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24"><path fill="%1" d="%2"/>)")
                    .arg(color.name(QColor::HexRgb), path);
  // The crossed-out phone of Dismiss.
  if (name == QLatin1String("phone_off")) {
    svg += QStringLiteral(R"(<path stroke="%1" stroke-width="2.2" stroke-linecap="round" d="M3 3l18 18"/>)").arg(color.name(QColor::HexRgb));
  }
  svg += QStringLiteral("</svg>");
  QSvgRenderer renderer(svg.toUtf8());
  QPixmap p(size * 2, size * 2);  // drawn at twice the size, sharp on a dense screen
  p.fill(Qt::transparent);
  QPainter g(&p);
  renderer.render(&g);
  g.end();
  p.setDevicePixelRatio(2);
  return QIcon(p);
}

}  // namespace

BorderAllowance borderAllowance(int width) {
  BorderAllowance b;
  int allowance = width > kCmPanelWidth ? kCmWideWidth - width : kCmPanelWidth - width;
  if (allowance < 0 || allowance > 50) allowance = 0;
  b.allowance = allowance;
  b.clientPanel = kCmPanelWidth - allowance;
  if (width > kCmPanelWidth) b.sidePage = width - b.clientPanel;
  return b;
}

std::optional<QImage> inlineAvatar(const QString& avatar) {
  const QString text = avatar.trimmed();
  if (text.size() > kMaxAvatarChars) return std::nullopt;
  static const QStringList kinds = {QStringLiteral("png"), QStringLiteral("jpeg"), QStringLiteral("gif"),
                                    QStringLiteral("webp")};
  for (const QString& kind : kinds) {
    const QString prefix = QStringLiteral("data:image/%1;base64,").arg(kind);
    if (!text.startsWith(prefix, Qt::CaseInsensitive)) continue;
    const auto decoded = QByteArray::fromBase64Encoding(text.mid(prefix.size()).toLatin1(),
                                                        QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded) return std::nullopt;
    QImage image;
    if (!image.loadFromData(*decoded, kind.toUpper().toLatin1().constData()) || image.isNull()) return std::nullopt;
    return image;
  }
  return std::nullopt;
}

QString avatarInitial(const QString& name) {
  if (name.isEmpty()) return QStringLiteral("?");
  const QString first = name.left(name.at(0).isHighSurrogate() ? 2 : 1);
  return first.toUpper();
}

QString statusLine(const Client& client, qint64 seconds, const std::function<QString(const QString&)>& tr) {
  const auto t = [&tr](const char* key) { return tr ? tr(QString::fromLatin1(key)) : QString::fromLatin1(key); };
  if (!client.authorized) return t("Request access to your device") + QStringLiteral("...");
  return (client.disconnected ? t("Disconnected") : t("Connected")) + QLatin1Char(' ') +
         formatDurationToTime(std::chrono::seconds(seconds));
}

bool showsBoard(const Client& client) {
  const ClientType type = client.type_();
  return (type == ClientType::remote || type == ClientType::camera) && !client.disconnected;
}

std::vector<PermissionTile> tilesFor(const Client& client, bool canChange, const QString& privacyImpls,
                                     const std::function<QString(const QString&)>& tr) {
  struct Row {
    const char* label;
    const char* picture;
    const char* name;
    bool camera;
  };
  static const Row rows[] = {
      {"Enable keyboard/mouse", "keyboard", "keyboard", false},
      {"Enable clipboard", "clipboard", "clipboard", false},
      {"Enable audio", "speaker", "audio", true},
      {"Enable file copy and paste", "file upload", "file", false},
      {"Enable remote restart", "restart arrow", "restart", false},
      {"Enable recording session", "video camera", "recording", true},
      {"Enable privacy mode", "crossed-out eye", "privacy_mode", false},
  };
  std::vector<PermissionTile> out;
  if (!showsBoard(client)) return out;
  const bool camera = client.type_() == ClientType::camera;
  Client copy = client;
  for (const Row& r : rows) {
    if (camera && !r.camera) continue;
    const QString name = QString::fromLatin1(r.name);
    if (name == QLatin1String("privacy_mode") && privacyImpls == QLatin1String("[]")) continue;
    PermissionTile t;
    t.label = QString::fromLatin1(r.label);
    t.picture = QString::fromLatin1(r.picture);
    t.name = name;
    t.on = *copy.permission(name);
    t.changeable = canChange;
    QColor c(t.on ? kCmAccent : kCmTileOff);
    if (t.on && !canChange) c.setAlphaF(0.6);
    t.color = c;
    t.tooltip = (tr ? tr(t.label) : t.label) + QStringLiteral(": ") + (t.on ? QStringLiteral("ON") : QStringLiteral("OFF"));
    out.push_back(t);
  }
  return out;
}

std::vector<PanelButton> buttonsFor(const Client& client, const CmButtonContext& c) {
  const QColor accent(kCmAccent);
  const QColor red(0xFFE53935);
  std::vector<PanelButton> out;
  if (!client.authorized) {
    const bool byClick = c.approveMode != QLatin1String("password");
    if (c.canElevate && c.showElevation && client.type_() == ClientType::remote && !c.hideElevateInAccept && byClick) {
      out.push_back({CmAction::acceptAndElevate, QStringLiteral("Accept and Elevate"), QColor(kCmElevateGreen), false, QStringLiteral("shield")});
    }
    if (byClick) out.push_back({CmAction::accept, QStringLiteral("Accept"), accent});
    out.push_back({CmAction::cancel, QStringLiteral("Cancel"), QColor(Qt::transparent), true});
    return out;
  }
  if (client.disconnected) {
    out.push_back({CmAction::close, QStringLiteral("Close"), accent});
    return out;
  }
  if (client.inVoiceCall) {
    out.push_back({CmAction::audioInput, QStringLiteral("Audio input"), accent, false, QStringLiteral("phone")});
    out.push_back({CmAction::stopVoiceCall, QStringLiteral("Stop voice call"), red, false, QStringLiteral("hang_up")});
  }
  if (client.incomingVoiceCall) {
    out.push_back({CmAction::acceptVoiceCall, QStringLiteral("Accept"), accent, false, QStringLiteral("phone")});
    out.push_back({CmAction::dismissVoiceCall, QStringLiteral("Dismiss"), red, false, QStringLiteral("phone_off")});
  }
  if (client.fromSwitch) out.push_back({CmAction::switchSides, QStringLiteral("Switch Sides"), QColor(0xFF9C27B0), false, QStringLiteral("reply")});
  if (c.canElevate && c.showElevation && client.type_() == ClientType::remote) {
    out.push_back({CmAction::elevate, QStringLiteral("Elevate"), accent, false, QStringLiteral("shield")});
  }
  out.push_back({CmAction::disconnect, QStringLiteral("Disconnect"), QColor(0xFFFF4D4F), false, QStringLiteral("link_off")});
  return out;
}

CloseDecision closeDecision(int tabs, const QString& confirmOption) {
  if (tabs < 2) return CloseDecision::closeNow;
  return confirmOption == QLatin1String("N") ? CloseDecision::closeNow : CloseDecision::ask;
}

bool allowRemoteCMModification(PlatformFFI& ffi) {
  try {
    return ffi.bind().mainGetLocalOption(kAllowRemoteCmModification) == QLatin1String("Y");
  } catch (const std::exception&) {
    return false;
  }
}

QCoro::Task<bool> checkClickTime(PlatformFFI& ffi, models::FlowClock& clock, int connId, std::function<void()> action) {
  if (allowRemoteCMModification(ffi)) {
    action();
    co_return true;
  }
  auto guard = models::cmClickGuard(ffi.bind(), clock, connId);
  const bool acts = co_await std::move(guard);
  if (acts) action();
  co_return acts;
}

// ---- the root page ------------------------------------------------------------------------------

DesktopServerPage::DesktopServerPage(model::FFI& global, CmPageHost& host, models::FlowClock& clock, QWidget* parent)
    : QWidget(parent), global_(global), model_(global.serverModel()), host_(host) {
  setObjectName(QStringLiteral("desktopServerPage"));
  global_.ffiModel().updateEventListener(global_.sessionId, QString());
  global_.dialogManager().setOverlayState(this);  // the window's dialogs open over this page
  if (auto* registry = global_.env().registry) registry->put(&model_.tabController());
  model_.attachCmWindow(&host_);
  model_.tabController().onRemoved = [this](int, const QString&) {
    if (model_.tabController().length() == 0) host_.close();
  };
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  body_ = new ConnectionManager(global, host, clock, this);
  layout->addWidget(body_);
}

DesktopServerPage::~DesktopServerPage() {
  global_.dialogManager().setOverlayState(nullptr);
  if (auto* registry = global_.env().registry) registry->remove<DesktopTabController>({}, &model_.tabController());
  model_.tabController().onRemoved = nullptr;
  model_.tabController().onSelected = nullptr;
  model_.cardBuilder = nullptr;
  model_.attachCmWindow(nullptr);
}

QCoro::Task<void> DesktopServerPage::onWindowClose() {
  if (closing_) co_return;
  closing_ = true;
  QPointer<DesktopServerPage> self(this);
  CmPageHost& host = host_;
  // Both run side by side; the host is told to end once both are over.
  auto connections = model_.closeAll();
  auto bundle = global_.close();
  co_await std::move(connections);
  co_await std::move(bundle);
  if (self) self->terminated_ = true;
  auto end = host.terminate();
  co_await std::move(end);
}

// ---- the body -----------------------------------------------------------------------------------

// The tab bar's way to the window: a drag on it moves the window. The window neither maximises (no
// maximise in this bar) nor saves its frame, and its close runs through the page.
class CmBarHost final : public TabWindowHost {
 public:
  explicit CmBarHost(CmPageHost& host) : host_(host) {}
  int windowId() override { return 0; }
  bool isMaximized() override { return false; }
  void maximize() override {}
  void unmaximize() override {}
  bool isFullscreen() override { return false; }
  void setFullscreen(bool) override {}
  void hide() override {}
  void startDragging() override { host_.startDragging(); }
  void setMovable(bool) override {}
  QCoro::Task<void> saveFrame(bool) override { co_return; }
  bool isActiveWindow(int) override { return false; }
  void unregisterActiveWindow(int) override {}
  void callMainWindow(const QString&, const QVariant&) override {}

 private:
  CmPageHost& host_;
};

ConnectionManager::ConnectionManager(model::FFI& global, CmPageHost& host, models::FlowClock& clock, QWidget* parent)
    : QWidget(parent), global_(global), model_(global.serverModel()), host_(host), clock_(clock) {
  setObjectName(QStringLiteral("connectionManager"));
  model_.tabController().onSelected = [this](const QString& key) { onTabSelected(key); };
  model_.cardBuilder = [this](const ClientPtr& client) -> QWidget* {
    return new ConnectionCard(global_, client, host_, clock_);
  };
  model_.showError = [this](const QString& text) { showToast(window(), text); };
  global_.chatModel().setConnectionManager();

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);

  // The empty window: the title row and "Waiting".
  waiting_ = new QWidget(this);
  waiting_->setObjectName(QStringLiteral("cmWaiting"));
  auto* wl = new QVBoxLayout(waiting_);
  wl->setContentsMargins(0, 0, 0, 0);
  auto* row = new QWidget(waiting_);
  row->setFixedHeight(kCmTitleRowHeight);
  auto* rl = new QHBoxLayout(row);
  rl->setContentsMargins(4, 0, 4, 0);
  rl->setSpacing(0);
  if (isMacOS) rl->addSpacing(kMacWindowButtonsWidth);  // the system's window buttons sit there
  auto* icon = new QLabel(row);
  icon->setTextFormat(Qt::PlainText);
  icon->setFixedSize(30, 30);
  icon->setPixmap(utils::loadIcon(30));
  rl->addWidget(icon);
  auto* drag = new QWidget(row);
  drag->setObjectName(QStringLiteral("cmDragArea"));
  drag->installEventFilter(this);
  rl->addWidget(drag, 1);
  rl->addSpacing(4);
  auto* close = new QToolButton(row);
  close->setObjectName(QStringLiteral("cmCloseButton"));
  close->setText(QStringLiteral("\u2715"));
  close->setAutoRaise(true);
  connect(close, &QToolButton::clicked, this, [this] { host_.close(); });
  rl->addWidget(close);
  wl->addWidget(row);
  auto* text = serverPlainLabel(translate(global_.platform(), QStringLiteral("Waiting")), waiting_);
  text->setObjectName(QStringLiteral("cmWaitingText"));
  text->setAlignment(Qt::AlignCenter);
  wl->addWidget(text, 1);
  layout->addWidget(waiting_);

  // With clients: the desktop tab bar (the window's title bar: a drag on it moves the window) over
  // the selected client's card, the side page left of it.
  barHost_ = std::make_unique<CmBarHost>(host_);
  DesktopTabOptions options;
  options.showMaximize = false;
  options.maxLabelWidth = kCmMaxTabLabelWidth;
  options.selectedBorderColor = QColor::fromRgba(kCmAccent);
  options.onWindowCloseButton = [this](bool) -> QCoro::Task<std::optional<bool>> {
    auto ask = handleWindowCloseButton();
    const bool yes = co_await std::move(ask);
    co_return yes;
  };
  // A tab: its label and, 4 to its right, the unread mark of its client.
  options.tabBuilder = [this](const QString& key, QWidget*, QWidget* label, TabThemeConf) -> QWidget* {
    auto* row = new QWidget;
    auto* rl = new QHBoxLayout(row);
    rl->setContentsMargins(0, 0, 0, 0);
    rl->setSpacing(4);
    rl->addWidget(label);
    auto* badge = new QLabel(row);
    badge->setTextFormat(Qt::PlainText);
    badge->setObjectName(QStringLiteral("cmUnreadBadge"));
    badge->setAlignment(Qt::AlignCenter);
    badge->setMinimumWidth(16);
    badge->setFixedHeight(16);
    badge->setStyleSheet(
        QStringLiteral("QLabel{background:#F44336;color:white;border-radius:8px;font-size:10px;padding:0 4px;}"));
    badge->hide();
    rl->addWidget(badge);
    badges_[key] = badge;
    return row;
  };
  options.pageViewBuilder = [this](QWidget* pageView) -> QWidget* {
    pages_ = static_cast<QStackedWidget*>(pageView);
    auto* body = new QWidget;
    auto* bl = new QHBoxLayout(body);
    bl->setContentsMargins(0, 0, 0, 0);
    bl->setSpacing(0);
    side_ = new QStackedWidget(body);
    side_->setObjectName(QStringLiteral("cmSidePage"));
    chatPage_ = new ChatPage(global_.chatModel(), model::ChatPageType::desktopCM, [this] {
      const ClientPtr c = model_.clientById(global_.chatModel().currentKey().connId);
      return c && c->disconnected;
    }, side_);
    fileLog_ = new FileTransferLogPage(global_.cmFileModel(), side_);
    side_->addWidget(chatPage_);
    side_->addWidget(fileLog_);
    // The side page stands to the left of the client panel. Input that came through the remote
    // side's control reaches neither: the card and the chat each sit in a block of their own.
    if (allowRemoteCMModification(global_.platform())) {
      sideHolder_ = side_;
      bl->addWidget(side_, 1);
      bl->addWidget(pages_, 0);
    } else {
      pages_->setFocusPolicy(Qt::NoFocus);
      sideHolder_ = new utils::RemoteBlock(global_.platform(), sidePageBlocked_, side_, true, {}, global_.clock(), body);
      sideHolder_->setObjectName(QStringLiteral("cmSideBlock"));
      bl->addWidget(sideHolder_, 1);
      auto* cardBlock = new utils::RemoteBlock(global_.platform(), tabPageBlocked_, pages_, false, {}, global_.clock(), body);
      cardBlock->setObjectName(QStringLiteral("cmCardBlock"));
      bl->addWidget(cardBlock, 0);
    }
    sideHolder_->setVisible(false);
    return body;
  };
  tabBar_ = new DesktopTab(model_.tabController(), host_.instance(), host_.windowState(), *barHost_, global_.clock(),
                           std::move(options), this);
  tabBar_->setObjectName(QStringLiteral("cmTabBar"));
  tabs_ = tabBar_;
  connect(&global_.chatModel(), &model::ChatModel::changed, this, [this] { rebuild(); });
  connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
    if (state == Qt::ApplicationActive && !allowRemoteCMModification(global_.platform())) {
      utils::shouldBeBlocked(global_.platform(), global_.clock(), tabPageBlocked_);
      utils::shouldBeBlocked(global_.platform(), global_.clock(), sidePageBlocked_);
    }
  });
  layout->addWidget(tabs_);

  connect(&model_, &ServerModel::changed, this, [this] { rebuild(); });
  connect(&model_.tabController(), &DesktopTabController::changed, this, [this] { rebuild(); });
  qApp->installEventFilter(this);
  rebuild();
  // The page starts with the core's list.
  model_.updateClientState();
}

ConnectionManager::~ConnectionManager() {
  qApp->removeEventFilter(this);
  delete tabBar_;  // before the host it drags the window through
  tabBar_ = nullptr;
  tabs_ = nullptr;
  if (model_.showError) model_.showError = nullptr;
}

ConnectionCard* ConnectionManager::card(int connId) const {
  for (int i = 0; i < pages_->count(); ++i) {
    auto* c = qobject_cast<ConnectionCard*>(pages_->widget(i));
    if (c && c->client()->id == connId) return c;
  }
  return nullptr;
}

void ConnectionManager::rebuild() {
  const bool empty = model_.clients().isEmpty();
  waiting_->setVisible(empty);
  tabs_->setVisible(!empty);
  syncTabs();
}

void ConnectionManager::syncTabs() {
  DesktopTabController& tc = model_.tabController();
  badges_.removeIf([](const auto& b) { return b.value().isNull(); });
  for (DesktopTabItem* item : tabBar_->tabItems()) {
    // A tab's connection id shows once the pointer has rested on the tab for a second.
    if (!item->findChild<address_book::HoverTip*>()) {
      const QString key = item->key();
      new address_book::HoverTip(item, kCmTabTipDelay, global_.env().clock, [key](QPoint) { return key; });
    }
  }
  for (const TabInfo& tab : tc.tabs()) {
    // The unread mark stands right of the label, never cut off with it.
    QLabel* badge = badges_.value(tab.key);
    if (!badge) continue;
    bool ok = false;
    const ClientPtr client = model_.clientById(tab.key.toInt(&ok));
    const int unread = ok && client ? client->unreadChatMessageCount : 0;
    badge->setText(QString::number(unread));
    badge->setVisible(unread > 0);
  }
  const int selected = tc.selected();
  // The client panel takes 300 less the border's allowance; the side page takes the rest.
  const BorderAllowance allowance = borderAllowance(width() > 0 ? width() : kCmPanelWidth);
  pages_->setFixedWidth(allowance.clientPanel);
  const bool sideOpen = global_.chatModel().isShowCMSidePage();
  ClientPtr selectedClient;
  if (selected >= 0 && selected < tc.length()) selectedClient = model_.clientById(tc.tabs()[selected].key.toInt());
  side_->setCurrentWidget(selectedClient && selectedClient->isFileTransfer ? static_cast<QWidget*>(fileLog_)
                                                                          : static_cast<QWidget*>(chatPage_));
  sideHolder_->setVisible(sideOpen);
}

void ConnectionManager::onTabSelected(const QString& key) {
  bool ok = false;
  const int id = key.toInt(&ok);
  const ClientPtr client = ok ? model_.clientById(id) : nullptr;
  if (!client) return;
  global_.chatModel().changeCurrentKey(client->peerId, client->id);
  if (client->unreadChatMessageCount > 0) {
    QPointer<ConnectionManager> self(this);
    QTimer::singleShot(0, this, [self, client] {
      if (!self) return;
      client->unreadChatMessageCount = 0;
      self->global_.chatModel().showChatPage(client->peerId, client->id);
      self->rebuild();
    });
  }
  host_.setTitle(host_.windowNameWithId(client->peerId));
  global_.cmFileModel().updateCurrentClientId(client->id);
}

QCoro::Task<bool> ConnectionManager::handleWindowCloseButton() {
  // One question at a time: a second press while it is open leaves the first to answer.
  if (askingClose_) co_return false;
  QPointer<ConnectionManager> self(this);
  CmPageHost& host = host_;
  QString option;
  try {
    option = global_.platform().bind().mainGetLocalOption(kConfirmClosingTabs);
  } catch (const std::exception&) {
  }
  bool yes = true;
  if (closeDecision(model_.tabController().length(), option) == CloseDecision::ask) {
    askingClose_ = true;
    auto ask = host.confirmClose();
    yes = co_await std::move(ask);
    if (self) self->askingClose_ = false;
  }
  if (yes) host.close();
  co_return yes;
}

void ConnectionManager::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  if (event->oldSize().width() <= event->size().width()) return;
  // The window narrowed (the side page closed): the selected tab stays whole in the shorter strip,
  // once the strip has its new width.
  QTimer::singleShot(0, this, [self = QPointer<ConnectionManager>(this)] {
    if (!self) return;
    DesktopTabController& tabs = self->model_.tabController();
    const int selected = tabs.selected();
    if (selected >= 0 && selected < tabs.length()) emit tabs.scrollIntoView(selected);
  });
}

bool ConnectionManager::eventFilter(QObject* watched, QEvent* event) {
  const QEvent::Type type = event->type();
  if (type == QEvent::MouseButtonPress || type == QEvent::MouseMove) {
    auto* w = qobject_cast<QWidget*>(watched);
    // Moves without a button reach widgets only with tracking on; the window itself sees them all.
    const bool overWindow = tabs_->isVisible() && watched == tabs_->window()->windowHandle();
    const bool overTabs = overWindow || (w && (w == tabs_ || tabs_->isAncestorOf(w)));
    if (overTabs && model_.cancelMinimiseTimer()) {
      qCInfo(lcCm) << "CM hidden timer has been canceled";
    }
    if (type == QEvent::MouseButtonPress && w && w->objectName() == QLatin1String("cmDragArea")) host_.startDragging();
  }
  return QWidget::eventFilter(watched, event);
}

// ---- the card -----------------------------------------------------------------------------------

ConnectionCard::ConnectionCard(model::FFI& global, ClientPtr client, CmPageHost& host, models::FlowClock& clock,
                               QWidget* parent)
    : QWidget(parent), global_(global), model_(global.serverModel()), client_(std::move(client)), host_(host), clock_(clock) {
  setObjectName(QStringLiteral("cmCard%1").arg(client_->id));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  second_ = new QTimer(this);
  second_->setInterval(1000);
  connect(second_, &QTimer::timeout, this, [this] { refreshStatus(); });
  second_->start();
  connect(&model_, &ServerModel::changed, this, [this] { rebuild(); });
  rebuild();
  // A new card that is the selected tab makes its conversation the current one. A card built
  // behind another tab (a resync rebuilding several) takes nothing from the selected client.
  QPointer<ConnectionCard> self(this);
  QTimer::singleShot(0, this, [self] {
    if (!self) return;
    DesktopTabController& tabs = self->model_.tabController();
    const int i = tabs.selected();
    const QString key = QString::number(self->client_->id);
    if (tabs.onSelected && i >= 0 && i < tabs.length() && tabs.tabs()[i].key == key) tabs.onSelected(key);
  });
}

QString ConnectionCard::tr(const QString& key) const { return translate(global_.platform(), key); }

void ConnectionCard::refreshStatus() {
  if (status_) status_->setText(statusLine(*client_, model_.connectedSeconds(*client_), [this](const QString& k) { return tr(k); }));
}

void ConnectionCard::rebuild() {
  // The old content may hold the button whose click brought this change: it goes later.
  if (content_) {
    content_->setParent(nullptr);
    content_->deleteLater();
  }
  content_ = new QWidget(this);
  layout()->addWidget(content_);
  auto* column = new QVBoxLayout(content_);
  column->setContentsMargins(10, 10, 10, 10);
  column->setSpacing(6);
  const Client& c = *client_;
  const auto tr = [this](const QString& k) { return this->tr(k); };
  const bool allowRemote = allowRemoteCMModification(global_.platform());

  // Header: avatar, who, the kind lines and the status line.
  auto* header = new QWidget(content_);
  auto* hl = new QHBoxLayout(header);
  hl->setContentsMargins(0, 0, 0, 0);
  hl->setSpacing(0);
  auto* avatar = new QLabel(header);
  avatar->setObjectName(QStringLiteral("cmAvatar"));
  avatar->setFixedSize(kCmAvatarSize, kCmAvatarSize);
  if (const auto image = inlineAvatar(c.avatar)) {
    avatar->setPixmap(QPixmap::fromImage(image->scaled(kCmAvatarSize, kCmAvatarSize, Qt::KeepAspectRatioByExpanding,
                                                       Qt::SmoothTransformation)
                                             .copy(0, 0, kCmAvatarSize, kCmAvatarSize)));
  } else {
    avatar->setTextFormat(Qt::PlainText);
    avatar->setText(avatarInitial(c.name));
    avatar->setAlignment(Qt::AlignCenter);
    avatar->setStyleSheet(QStringLiteral("QLabel{background:%1;color:white;font-size:32px;border-radius:6px;}")
                              .arg(str2color(c.name).name(QColor::HexRgb)));
  }
  hl->addWidget(avatar, 0, Qt::AlignTop);
  hl->addSpacing(10);
  auto* who = new QVBoxLayout;
  who->setSpacing(2);
  auto* name = serverPlainLabel(QString(), header);
  name->setObjectName(QStringLiteral("cmName"));
  QFont bold = name->font();
  bold.setBold(true);
  name->setFont(bold);
  name->setText(QFontMetrics(bold).elidedText(c.name, Qt::ElideRight, kCmPanelWidth - kCmAvatarSize - 40));
  who->addWidget(name);
  who->addWidget(serverPlainLabel(QStringLiteral("(") + c.peerId + QStringLiteral(")"), header));
  QStringList kinds;
  if (c.isTerminal) kinds << tr(QStringLiteral("Terminal"));
  if (c.isFileTransfer) kinds << tr(QStringLiteral("Transfer file"));
  if (c.isViewCamera) kinds << tr(QStringLiteral("View camera"));
  if (!c.portForward.isEmpty()) kinds << QStringLiteral("Port Forward: ") + c.portForward;
  for (const QString& k : kinds) {
    auto* l = serverPlainLabel(k, header);
    l->setStyleSheet(QStringLiteral("color:#888888;"));
    who->addWidget(l);
  }
  who->addSpacing(10);
  status_ = serverPlainLabel(QString(), header);
  status_->setObjectName(QStringLiteral("cmStatus"));
  // "Disconnected 00:00:09" stays on one line; only the longer request text wraps.
  status_->setWordWrap(!c.authorized);
  who->addWidget(status_);
  refreshStatus();
  who->addStretch(1);
  hl->addLayout(who, 1);
  if (showsSidePageButton(c)) {
    // Opens and closes the chat (the file log for a file transfer) beside the card.
    auto* side = new QToolButton(header);
    side->setObjectName(QStringLiteral("cmSidePageButton"));
    side->setIcon(cmIcon(c.isFileTransfer ? QStringLiteral("file_transfer") : QStringLiteral("chat"), QColor(kCmAccent), 24));
    side->setIconSize(QSize(24, 24));
    side->setAutoRaise(true);
    side->setToolTip(tr(c.isFileTransfer ? QStringLiteral("File Transfer") : QStringLiteral("Chat")));
    if (!allowRemote) side->setFocusPolicy(Qt::NoFocus);
    connect(side, &QToolButton::clicked, this, [this] { toggleSidePage(); });
    hl->addWidget(side, 0, Qt::AlignTop);
  }
  column->addWidget(header);

  // The permission board.
  if (showsBoard(c)) {
    QString buildin;
    QString privacy;
    try {
      buildin = global_.platform().bind().mainGetBuildinOption(QStringLiteral("enable-perm-change-in-accept-window"));
      privacy = global_.platform().bind().mainSupportedPrivacyModeImpls();
    } catch (const std::exception&) {
    }
    const bool canChange = buildin != QLatin1String("N");
    auto* board = new QWidget(content_);
    board->setObjectName(QStringLiteral("cmPermissions"));
    auto* bl = new QVBoxLayout(board);
    bl->setContentsMargins(0, 0, 0, 0);
    auto* title = serverPlainLabel(tr(QStringLiteral("Permissions")), board);
    title->setObjectName(QStringLiteral("cmPermissionsTitle"));
    bl->addWidget(title);
    auto* box = new QWidget(board);
    box->setFixedHeight(160);
    auto* grid = new QGridLayout(box);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(10);
    // Four equal columns whether or not a row fills them (a camera's two tiles stand side by
    // side), and the rows packed at the top, 10 apart.
    for (int col = 0; col < 4; ++col) {
      grid->setColumnMinimumWidth(col, kCmTileSize);
      grid->setColumnStretch(col, 1);
    }
    grid->setAlignment(Qt::AlignTop);
    int i = 0;
    for (const PermissionTile& t : tilesFor(c, canChange, privacy, tr)) {
      auto* tile = new QToolButton(box);
      tile->setObjectName(QStringLiteral("tile_") + t.name);
      tile->setIcon(tilePicture(t, kCmTileSize));
      tile->setIconSize(QSize(kCmTileSize, kCmTileSize));
      tile->setFixedSize(kCmTileSize, kCmTileSize);  // the picture is the whole tile
      tile->setStyleSheet(QStringLiteral("QToolButton{border:none;padding:0;margin:0;background:transparent;}"));
      tile->setAutoRaise(true);
      if (!allowRemote) tile->setFocusPolicy(Qt::NoFocus);
      tile->setToolTip(t.tooltip);
      new address_book::HoverTip(tile, std::chrono::milliseconds(0), global_.env().clock);  // at once
      tile->setEnabled(true);
      if (t.changeable) {
        connect(tile, &QToolButton::clicked, this, [this, n = t.name] { tapTile(n); });
      }
      grid->addWidget(tile, i / 4, i % 4, Qt::AlignLeft | Qt::AlignTop);
      ++i;
    }
    // The rest of the last row holds empty cells: a column without a tile would give its width
    // to the others.
    for (; i % 4 != 0; ++i) grid->addWidget(new QWidget(box), i / 4, i % 4);
    bl->addWidget(box);
    column->addWidget(board);
  }
  column->addStretch(1);

  // The buttons, at the bottom.
  CmButtonContext context;
  try {
    auto& core = global_.platform().bind();
    context.canElevate = core.cmCanElevate();
    context.hideElevateInAccept =
        core.mainGetBuildinOption(QStringLiteral("hide-elevate-button-in-accept-window")) == QLatin1String("Y");
  } catch (const std::exception&) {
  }
  context.showElevation = model_.showElevation();
  context.approveMode = model_.approveMode();
  const std::vector<PanelButton> buttons = buttonsFor(c, context);
  QHBoxLayout* pair = nullptr;
  for (size_t i = 0; i < buttons.size(); ++i) {
    const PanelButton& b = buttons[i];
    auto* button = new QToolButton(content_);
    button->setObjectName(QStringLiteral("cmButton_") + b.text);
    button->setText(tr(b.text));
    if (b.icon.isEmpty()) {
      button->setToolButtonStyle(Qt::ToolButtonTextOnly);
    } else {
      button->setIcon(cmIcon(b.icon, Qt::white, 16));
      button->setIconSize(QSize(16, 16));
      button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    }
    button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    button->setMinimumHeight(32);
    if (!allowRemote) button->setFocusPolicy(Qt::NoFocus);
    button->setStyleSheet(styleFor(b.color, b.outlined));
    if (b.action == CmAction::acceptAndElevate) button->setToolTip(tr(QStringLiteral("accept_and_elevate_btn_tooltip")));
    if (b.action == CmAction::audioInput) {
      // Opens on tap-down, at the tap.
      connect(button, &QToolButton::pressed, this, [this] { press(CmAction::audioInput, QCursor::pos()); });
    } else {
      connect(button, &QToolButton::clicked, this, [this, a = b.action] { press(a); });
    }
    // Pairs that stand in one row: Accept with Cancel, Audio input with Stop, Accept with Dismiss.
    const bool startsPair = i + 1 < buttons.size() &&
                            ((b.action == CmAction::accept && buttons[i + 1].action == CmAction::cancel) ||
                             b.action == CmAction::audioInput || b.action == CmAction::acceptVoiceCall);
    if (startsPair) {
      pair = new QHBoxLayout;
      pair->setSpacing(8);
      pair->addWidget(button);
    } else if (pair) {
      pair->addWidget(button);
      column->addLayout(pair);
      pair = nullptr;
    } else {
      column->addWidget(button);
    }
  }
}

QCoro::Task<void> ConnectionCard::press(CmAction action, QPoint globalPos) {
  QPointer<ConnectionCard> self(this);
  PlatformFFI& ffi = global_.platform();
  std::optional<QCoro::Task<void>> work;
  auto guard = checkClickTime(ffi, clock_, client_->id, [&work, self, action, globalPos] {
    if (self) work.emplace(self->run(action, globalPos));
  });
  co_await std::move(guard);
  if (work) co_await std::move(*work);
}

QCoro::Task<void> ConnectionCard::tapTile(QString name) {
  QPointer<ConnectionCard> self(this);
  ServerModel& model = model_;
  ClientPtr client = client_;
  bool run = false;
  auto guard = checkClickTime(global_.platform(), clock_, client->id, [&run] { run = true; });
  co_await std::move(guard);
  if (!run) co_return;
  bool* field = client->permission(name);
  if (!field) co_return;
  auto change = model.switchPermission(client, name, !*field);
  co_await std::move(change);
}

QCoro::Task<void> ConnectionCard::toggleSidePage() {
  QPointer<ConnectionCard> self(this);
  model::ChatModel& chat = global_.chatModel();
  const ClientPtr client = client_;
  bool run = false;
  auto guard = checkClickTime(global_.platform(), clock_, client->id, [&run] { run = true; });
  co_await std::move(guard);
  if (!run) co_return;
  if (client->isFileTransfer) {
    auto toggle = chat.toggleCMFilePage();
    co_await std::move(toggle);
  } else {
    auto toggle = chat.toggleCMChatPage(model::MessageKey{client->peerId, client->id});
    co_await std::move(toggle);
  }
}

bool showsSidePageButton(const Client& client) {
  const ClientType t = client.type_();
  return client.authorized && (t == ClientType::remote || t == ClientType::file || t == ClientType::camera);
}

QCoro::Task<void> ConnectionCard::run(CmAction action, QPoint globalPos) {
  QPointer<ConnectionCard> self(this);
  auto& core = global_.platform().bind();
  const ClientPtr client = client_;
  ServerModel& model = model_;
  CmPageHost& host = host_;
  const auto elevate = [&] {
    model.setShowElevation(false);
    core.cmElevatePortable(client->id);  // not awaited
  };
  switch (action) {
    case CmAction::acceptAndElevate:
      model.sendLoginResponse(client, true);
      elevate();
      host.minimize();
      break;
    case CmAction::accept:
      model.sendLoginResponse(client, true);
      host.minimize();
      break;
    case CmAction::cancel:
    case CmAction::disconnect:
      core.cmCloseConnection(client->id);  // the core's events change the list
      break;
    case CmAction::elevate:
      elevate();
      host.minimize();
      break;
    case CmAction::stopVoiceCall:
      core.cmCloseVoiceCall(client->id);
      break;
    case CmAction::acceptVoiceCall:
      core.cmHandleIncomingVoiceCall(client->id, true);
      break;
    case CmAction::dismissVoiceCall:
      core.cmHandleIncomingVoiceCall(client->id, false);
      break;
    case CmAction::switchSides:
      core.cmSwitchBack(client->id);
      break;
    case CmAction::audioInput: {
      auto menu = audioInputMenu(globalPos);
      co_await std::move(menu);
      break;
    }
    case CmAction::close: {
      auto close = closeEnded();
      co_await std::move(close);
      break;
    }
  }
}

QCoro::Task<void> ConnectionCard::audioInputMenu(QPoint globalPos) {
  QPointer<ConnectionCard> self(this);
  model::FFI& global = global_;
  auto info = audio_input::getDevicesInfo(global.platform(), true, true);
  const audio_input::DevicesInfo devices = co_await std::move(info);
  if (!self) co_return;
  if (devices.devices.isEmpty()) {
    msgBox(global.sessionId, QStringLiteral("custom-nocancel-info"), QStringLiteral("Prompt"),
           QStringLiteral("no_audio_input_device_tip"), QString(), global.dialogManager(), MsgBoxEnv{});
    co_return;
  }
  auto* menu = new QMenu(this);
  menu->setObjectName(QStringLiteral("cmAudioInputMenu"));
  menu->setAttribute(Qt::WA_DeleteOnClose);
  menu->setStyleSheet(QStringLiteral("QMenu::item{height:18px;max-width:220px;padding:0 4px;}"));
  auto* group = new QActionGroup(menu);
  group->setExclusive(true);
  const QFontMetrics fm(menu->font());
  for (const QString& d : devices.devices) {
    QAction* a = menu->addAction(fm.elidedText(d, Qt::ElideRight, 220));
    a->setCheckable(true);
    a->setChecked(d == devices.current);
    group->addAction(a);
    connect(a, &QAction::triggered, this, [this, d] { audio_input::setDevice(global_.platform(), d, true, true); });
  }
  menu->popup(globalPos);
}

QCoro::Task<void> ConnectionCard::closeEnded() {
  auto& core = global_.platform().bind();
  CmPageHost& host = host_;
  auto remove = models::tryCall(core.cmRemoveDisconnectedConnection(client_->id));
  co_await std::move(remove);
  auto count = models::tryCall(core.cmGetClientsLength());
  const auto left = co_await std::move(count);
  if (left && *left == 0) host.close();
}

}  // namespace kestrine::ui::desktop
