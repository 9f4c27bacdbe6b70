#include "desktop/pages/desktop_home_page/desktop_home_page.h"

#include <QClipboard>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLoggingCategory>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include "utils/formatter/id_formatter.h"
#include "common/overlay_dialogs.h"
#include "utils/state_global.h"
#include "utils/text_helpers.h"
#include "common/theme.h"
#include "common/widgets/animated_rotation_widget.h"
#include "common/widgets/custom_password/password_strength_indicator.h"
#include "common/widgets/custom_password/rule_chips.h"
#include "common/widgets/dialog/password_widget.h"
#include "common/widgets/dialog/text_controller.h"
#include "desktop/pages/connection_page/connection_page.h"
#include "desktop/pages/connection_page/online_status_widget.h"
#include "desktop/pages/desktop_home_page/set_password_dialog_model.h"
#include "desktop/widgets/button.h"
#include "desktop/widgets/update_progress/update_dialogs.h"
#include "generated_bridge/kestrine_impl.h"
#include "models/model/ffi.h"
#include "models/server_model.h"
#include "ui_instance.h"
#include "common/widgets/brand_views.h"
#include "common/widgets/remote_block.h"
#include "common/widgets/shared_views.h"

Q_DECLARE_LOGGING_CATEGORY(lcHomePage)

namespace kestrine::ui::home {

namespace {

const QColor kAccentBlue{0xFF0071FF};
const QColor kIconGrey{0xFFB0B0B0};

QLabel* label(const QString& text, int points, QWidget* parent, bool bold = false) {
  auto* l = new QLabel(text, parent);
  l->setTextFormat(Qt::PlainText);
  // Sizes are logical pixels, as the rest of the window's type.
  QFont f = l->font();
  f.setPixelSize(points);
  f.setBold(bold);
  l->setFont(f);
  return l;
}

// A thin accent bar in front of a board's column.
QWidget* withAccentBar(QWidget* column, QWidget* parent) {
  auto* board = new QWidget(parent);
  auto* row = new QHBoxLayout(board);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(8);
  auto* bar = new QFrame(board);
  bar->setFixedWidth(2);
  bar->setStyleSheet(QStringLiteral("background: #0071FF;"));
  row->addWidget(bar);
  row->addWidget(column, 1);
  return board;
}

QToolButton* iconButton(const QString& glyph, const QString& tooltip, QWidget* parent) {
  auto* b = new QToolButton(parent);
  b->setText(glyph);
  b->setToolTip(tooltip);
  b->setAutoRaise(true);
  QFont f = b->font();
  f.setPixelSize(18);
  b->setFont(f);
  // Light grey, the title colour while the pointer is over it.
  b->setStyleSheet(QStringLiteral("QToolButton { color: #B0B0B0; border: none; } QToolButton:hover { color: palette(text); }"));
  return b;
}

// The prompt card: a pink-to-coral diagonal gradient under white text.
class CardFrame : public QFrame {
 public:
  using QFrame::QFrame;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient g(rect().topLeft(), rect().bottomRight());
    g.setColorAt(0, QColor(0xFFE242BC));
    g.setColorAt(1, QColor(0xFFF4727C));
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), 8, 8);
    p.fillPath(path, g);
  }
};

}  // namespace

bool oneTimePasswordLive(const QString& approveMode, const QString& verificationMethod) {
  return approveMode != QLatin1String("click") && verificationMethod != QLatin1String("use-permanent-password");
}

std::optional<QSize> incomingOnlyWindowSize(QSize measured, QSize& stored) {
  if (measured == stored) return std::nullopt;
  stored = measured;
  return QSize(stored.width() + 2, stored.height() + 38);
}

void CopyField::mouseDoubleClickEvent(QMouseEvent* event) {
  event->accept();
  if (onDoubleClick) onDoubleClick();
}

DesktopHomePage::DesktopHomePage(HomePageEnv env, QWidget* parent) : QWidget(parent), env_(std::move(env)) {
  setObjectName(QStringLiteral("home"));
  PlatformFFI& ffi = env_.instance->ffi();
  try {
    incomingOnly_ = ffi.bind().isIncomingOnly();
    outgoingOnly_ = ffi.bind().isOutgoingOnly();
  } catch (const std::exception& e) {
    qCWarning(lcHomePage) << "build switches:" << e.what();
  }
  if (!env_.handleUpdate) {
    // The update's poll and count-down run on real time: `clock` may step by itself at each wait.
    update::UpdateEnv updateEnv;
    updateEnv.ffi = &ffi;
    updateEnv.dialogs = env_.dialogs;
    updateEnv.openUrl = env_.openUrl;
    env_.handleUpdate = [updateEnv](const QString& url) { update::handleUpdate(updateEnv, url); };
  }
  HomePageModel::Env me;
  me.ffi = &ffi;
  me.options = &env_.instance->options();
  me.server = env_.server;
  me.registry = &env_.instance->states();
  me.state = env_.state;
  me.ticker = env_.ticker;
  model_ = std::make_unique<HomePageModel>(std::move(me));

  // The row: left pane, and unless incoming-only a 1-pixel divider and the right pane.
  auto* rowHost = new QWidget;
  auto* row = new QHBoxLayout(rowHost);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);
  auto* scroll = new QScrollArea(rowHost);
  scroll->setObjectName(QStringLiteral("homeLeftPane"));
  scroll->setFixedWidth(incomingOnly_ ? kIncomingOnlyLeftPaneWidth : kLeftPaneWidth);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setWidgetResizable(true);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  column_ = new QWidget;
  column_->setObjectName(QStringLiteral("homeLeftColumn"));
  buildLeftPane(column_);
  scroll->setWidget(column_);
  row->addWidget(scroll, 0, Qt::AlignTop);
  row->setAlignment(scroll, Qt::Alignment());
  if (!incomingOnly_) {
    auto* divider = new QFrame(rowHost);
    divider->setObjectName(QStringLiteral("homeDivider"));
    divider->setFixedWidth(1);
    divider->setStyleSheet(QStringLiteral("background: palette(mid);"));
    row->addWidget(divider);
    // The connection page comes in once the model has registered the service-stopped flag.
    auto* right = new QWidget(rowHost);
    right->setObjectName(QStringLiteral("homeRightPane"));
    rightSlot_ = new QVBoxLayout(right);
    rightSlot_->setContentsMargins(0, 0, 0, 0);
    row->addWidget(right, 1);
  }
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  auto* block = new utils::RemoteBlock(
      ffi, remoteBlockFlag(), rowHost, true, [&ffi] { return utils::canBeBlocked(ffi); },
      env_.clock ? *env_.clock : utils::UiClock::system(), this);
  outer->addWidget(block);
  if (!incomingOnly_) setMinimumSize(720, 480);

  model_->start();  // before watching the flag: starting registers the one others read
  // The status line looks the flag up when it is made, so both come after the start.
  if (rightSlot_) {
    connection::ConnectionPageEnv ce;
    ce.ffi = &ffi;
    ce.options = &env_.instance->options();
    ce.bundle = env_.instance->globalBundle();
    ce.state = env_.state;
    ce.registry = &env_.instance->states();
    ce.objects = &env_.instance->objects();
    ce.windows = env_.sessionWindows;
    ce.translate = [this](const QString& key) { return tr(key); };
    ce.openUrl = env_.openUrl;
    ce.clock = env_.clock;
    ce.onlineClock = env_.onlineClock;
    ce.statusTicker = env_.statusTicker;
    ce.dialogs = env_.dialogs;
    // Plain toasts go where the window shows its own; red ones (a refused action) over the dialogs.
    QPointer<OverlayDialogManager> dialogs(env_.dialogs);
    ce.toast = [dialogs, plain = env_.toast](const QString& text, bool red) {
      if (!red && plain) {
        plain(text);
        return;
      }
      if (!dialogs || !dialogs->overlay()) return;
      QWidget* toast = showToast(dialogs->overlay(), text, dialogs->theme());
      if (toast && red) {
        toast->setStyleSheet(QStringLiteral("QLabel#toast { background: #F44336; color: white; border-radius: 8px;"
                                            " padding: 10px 16px; font-size: 18px; font-weight: 300; }"));
      }
    };
    auto* page = new connection::ConnectionPage(std::move(ce));
    connectionPage_ = page;
    rightSlot_->addWidget(page);
  }
  if (footSlot_) {
    connection::OnlineStatusEnv se;
    se.ffi = &ffi;
    se.options = &env_.instance->options();
    se.state = env_.state;
    se.registry = &env_.instance->states();
    se.translate = [this](const QString& key) { return tr(key); };
    se.openUrl = env_.openUrl;
    se.ticker = env_.statusTicker;
    footStatusLine_ = new connection::OnlineStatusWidget(std::move(se), [this] { onStatusLineRebuilt(); });
    footSlot_->addWidget(footStatusLine_);
  }
  connect(model_.get(), &HomePageModel::rebuild, this, [this] { rebuildHelpCards(); });
  connect(&model_->serviceStopped(), &utils::ObservableFlag::changed, this, [this] { rebuildHelpCards(); });
  if (env_.state) connect(env_.state, &StateGlobal::updateUrlChanged, this, [this] { rebuildHelpCards(); });
  if (env_.server) connect(env_.server, &ServerModel::changed, this, [this] { refreshBoards(); });
  if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
    connect(app, &QGuiApplication::applicationStateChanged, this, [block](Qt::ApplicationState s) {
      if (s == Qt::ApplicationActive) block->recheck();
    });
  }
  // The card area is empty on the first frame and shows its card from the next one on.
  QPointer<DesktopHomePage> self(this);
  QTimer::singleShot(0, this, [self] {
    if (!self) return;
    self->firstFrameDone_ = true;
    if (self->incomingOnly_) self->updateWindowSize();
    self->rebuildHelpCards();  // measured again 300 ms later, with the card laid out
  });
}

DesktopHomePage::~DesktopHomePage() { model_->end(); }

utils::ObservableFlag& DesktopHomePage::remoteBlockFlag() {
  // The remote-input check still waits on the core after a rebuilt window dropped this page, so
  // its flag lives with the instance's bundle, one for every home page of the window.
  QObject* owner = env_.instance->globalBundle();
  const QString kName = QStringLiteral("homeRemoteBlock");
  auto* flag = owner->findChild<utils::ObservableFlag*>(kName, Qt::FindDirectChildrenOnly);
  if (!flag) {
    flag = new utils::ObservableFlag(false, owner);
    flag->setObjectName(kName);
  }
  flag->set(false);
  return *flag;
}

QString DesktopHomePage::tr(const QString& key) const { return translate(env_.instance->ffi(), key); }

void DesktopHomePage::copy(const QString& text) {
  if (auto* clip = QGuiApplication::clipboard()) clip->setText(text);
  if (env_.toast) env_.toast(tr(QStringLiteral("Copied")));
}

void DesktopHomePage::buildLeftPane(QWidget* pane) {
  PlatformFFI& ffi = env_.instance->ffi();
  auto* col = new QVBoxLayout(pane);
  col->setContentsMargins(12, 12, 12, 12);
  col->setSpacing(8);
  if (!outgoingOnly_) col->addWidget(new utils::PresetPasswordWarning(ffi, pane));
  if (env_.instance->options().isCustomClient()) {
    if (QWidget* powered = utils::loadPowered(ffi, env_.openUrl)) col->addWidget(powered);
  }
  auto* logo = new utils::LogoView(env_.assets ? env_.assets : utils::resourceAssets(), pane);
  logo->setObjectName(QStringLiteral("homeLogo"));
  col->addWidget(logo);
  if (!outgoingOnly_) {
    auto* heading = label(tr(QStringLiteral("Your Desktop")), 16, pane, true);
    heading->setObjectName(QStringLiteral("homeTipTitle"));
    col->addWidget(heading);
  }
  auto* tip = label(tr(outgoingOnly_ ? QStringLiteral("outgoing_only_desk_tip") : QStringLiteral("desk_tip")), 9, pane);
  tip->setObjectName(QStringLiteral("homeTip"));
  tip->setWordWrap(true);
  col->addWidget(tip);
  if (!outgoingOnly_) {
    col->addSpacing(8);
    col->addWidget(buildIDBoard());
    col->addSpacing(8);
    col->addWidget(buildPasswordBoard());
    refreshBoards();
  }
  helpArea_ = new QWidget(pane);
  helpArea_->setObjectName(QStringLiteral("homeHelpArea"));
  helpLayout_ = new QVBoxLayout(helpArea_);
  helpLayout_->setContentsMargins(0, 0, 0, 0);
  col->addWidget(helpArea_);
  if (incomingOnly_) {
    auto* line = new QFrame(pane);
    line->setFrameShape(QFrame::HLine);
    col->addWidget(line);
    footSlot_ = new QVBoxLayout;
    footSlot_->setContentsMargins(0, 0, 0, 0);
    col->addLayout(footSlot_);
  }
  col->addStretch(1);
  if (outgoingOnly_) {
    // The settings gear at the bottom-left corner: the first visible settings tab.
    auto* gear = iconButton(QStringLiteral("\u2699"), tr(QStringLiteral("Settings")), pane);
    gear->setObjectName(QStringLiteral("homeSettingsGear"));
    gear->setFixedSize(22, 22);
    connect(gear, &QToolButton::clicked, this, [this] {
      auto& registry = env_.instance->states();
      const auto& keys = settings::TabKeys::of(registry, env_.instance->ffi());
      if (keys.isEmpty() || !env_.addSettingAt) return;
      settings::switch2page(registry, keys, keys.first(), env_.addSettingAt);
    });
    col->addWidget(gear, 0, Qt::AlignLeft);
  }
}

QWidget* DesktopHomePage::buildIDBoard() {
  auto* column = new QWidget;
  auto* col = new QVBoxLayout(column);
  col->setContentsMargins(0, 0, 0, 0);
  col->setSpacing(2);
  auto* header = new QWidget(column);
  header->setFixedHeight(25);
  auto* hr = new QHBoxLayout(header);
  hr->setContentsMargins(0, 0, 0, 0);
  auto* title = label(tr(QStringLiteral("ID")), 11, header);
  title->setStyleSheet(QStringLiteral("color: rgba(128, 128, 128, 200);"));
  hr->addWidget(title);
  hr->addStretch(1);
  auto* menu = iconButton(QStringLiteral("\u22EE"), tr(QStringLiteral("Settings")), header);
  menu->setObjectName(QStringLiteral("homeIdMenu"));
  connect(menu, &QToolButton::clicked, this, [this] {
    if (env_.onAddSetting) env_.onAddSetting(QStringLiteral("general"));
  });
  hr->addWidget(menu);
  col->addWidget(header);
  idField_ = new CopyField(column);
  idField_->setObjectName(QStringLiteral("homeIdField"));
  idField_->setReadOnly(true);
  idField_->setFrame(false);
  // The window's style sheet sets the fields' font: the size goes through it too.
  idField_->setStyleSheet(QStringLiteral("background: transparent; font-size: 22px;"));
  idField_->onDoubleClick = [this] { copy(idField_->text()); };
  col->addWidget(idField_);
  return withAccentBar(column, nullptr);
}

QWidget* DesktopHomePage::buildPasswordBoard() {
  auto* column = new QWidget;
  auto* col = new QVBoxLayout(column);
  col->setContentsMargins(0, 0, 0, 0);
  col->setSpacing(2);
  auto* title = label(tr(QStringLiteral("One-time Password")), 14, column);
  title->setObjectName(QStringLiteral("homePasswordTitle"));
  title->setStyleSheet(QStringLiteral("color: rgba(128, 128, 128, 200);"));
  // One line: shrunk down to 12 points rather than wrapped.
  for (int pt = 14; pt > 12 && title->sizeHint().width() > kLeftPaneWidth - 40; --pt) {
    QFont tf = title->font();
    tf.setPixelSize(pt - 1);
    title->setFont(tf);
  }
  col->addWidget(title);
  auto* row = new QWidget(column);
  auto* r = new QHBoxLayout(row);
  r->setContentsMargins(0, 0, 0, 0);
  r->setSpacing(2);
  passwordField_ = new CopyField(row);
  passwordField_->setObjectName(QStringLiteral("homePasswordField"));
  passwordField_->setReadOnly(true);
  passwordField_->setFrame(false);
  passwordField_->setStyleSheet(QStringLiteral("background: transparent; font-size: 15px;"));
  passwordField_->onDoubleClick = [this] {
    if (!env_.server || !oneTimePasswordLive(env_.server->approveMode(), env_.server->verificationMethod())) return;
    copy(passwordField_->text());
  };
  r->addWidget(passwordField_, 1);
  auto* refreshIcon = label(QStringLiteral("\u21BB"), 16, nullptr);
  refreshIcon->setStyleSheet(QStringLiteral("color: #B0B0B0;"));
  auto* refresh = new AnimatedRotationWidget(
      [this] {
        PlatformFFI& ffi = env_.instance->ffi();
        if (!ffi.isBound()) return;
        try {
          ffi.bind().mainUpdateTemporaryPassword();  // the new one arrives with the model's next refresh
        } catch (const std::exception& e) {
          qCWarning(lcHomePage) << "main_update_temporary_password:" << e.what();
        }
      },
      [refreshIcon](bool hover) {
        refreshIcon->setStyleSheet(hover ? QStringLiteral("color: palette(text);") : QStringLiteral("color: #B0B0B0;"));
      },
      refreshIcon, row);
  refresh->setObjectName(QStringLiteral("homePasswordRefresh"));
  refresh->setToolTip(tr(QStringLiteral("Refresh Password")));
  refreshButton_ = refresh;
  r->addWidget(refresh);
  bool disableSettings = false;
  try {
    disableSettings = env_.instance->ffi().bind().isDisableSettings();
  } catch (const std::exception&) {
  }
  if (!disableSettings) {
    auto* edit = iconButton(QStringLiteral("\u270E"), tr(QStringLiteral("Change Password")), row);
    edit->setObjectName(QStringLiteral("homePasswordEdit"));
    connect(edit, &QToolButton::clicked, this, [this] {
      auto& registry = env_.instance->states();
      const auto& keys = settings::TabKeys::of(registry, env_.instance->ffi());
      if (env_.addSettingAt) settings::switch2page(registry, keys, settings::SettingsTabKey::safety, env_.addSettingAt);
    });
    editButton_ = edit;
    r->addWidget(edit);
  }
  col->addWidget(row);
  return withAccentBar(column, nullptr);
}

void DesktopHomePage::refreshBoards() {
  if (!env_.server) return;
  if (idField_) {
    const QString id = formatID(env_.server->serverId());
    if (idField_->text() != id) {
      idField_->setText(id);
      idField_->setCursorPosition(0);  // the start of the id shows when it is wider than the field
    }
  }
  if (passwordField_) {
    if (passwordField_->text() != env_.server->serverPasswd()) {
      passwordField_->setText(env_.server->serverPasswd());
      passwordField_->setCursorPosition(0);
    }
    const bool live = oneTimePasswordLive(env_.server->approveMode(), env_.server->verificationMethod());
    if (refreshButton_) refreshButton_->setVisible(live);
  }
}

void DesktopHomePage::rebuildHelpCards() {
  if (!firstFrameDone_ || !helpLayout_) return;
  HelpArea area;
  try {
    area = model_->helpArea();
  } catch (const std::exception& e) {
    qCWarning(lcHomePage) << "help cards:" << e.what();
    return;
  }
  if (area == shown_ && helpLayout_->count() > 0) return;
  while (QLayoutItem* item = helpLayout_->takeAt(0)) {
    // Later: the press that rebuilds the area may come from the card's own button.
    if (QWidget* w = item->widget()) {
      w->hide();
      w->deleteLater();
    }
    delete item;
  }
  shown_ = area;
  if (area.kind == HelpAreaKind::card) {
    helpLayout_->addWidget(buildInstallCard(area.card));
  } else if (area.kind == HelpAreaKind::quit) {
    auto* quit = new QPushButton(tr(QStringLiteral("Quit")), helpArea_);
    quit->setObjectName(QStringLiteral("homeQuit"));
    quit->setFlat(false);
    quit->setStyleSheet(QStringLiteral("QPushButton { background: transparent; color: palette(text); border: 1px solid palette(mid); "
                                       "border-radius: 4px; padding: 4px 12px; }"));
    connect(quit, &QPushButton::clicked, this, [this] {
      if (env_.quit) env_.quit();
    });
    auto* holder = new QWidget(helpArea_);
    auto* hl = new QHBoxLayout(holder);
    hl->setContentsMargins(0, 20, 0, 20);
    hl->addStretch(1);
    hl->addWidget(quit);
    helpLayout_->addWidget(holder);
  } else {
    helpLayout_->addWidget(new QWidget(helpArea_));  // keeps the area's "built" state
  }
  remeasureLater();
}

QWidget* DesktopHomePage::buildInstallCard(const HelpCard& card) {
  auto* holder = new QWidget(helpArea_);
  auto* hl = new QVBoxLayout(holder);
  hl->setContentsMargins(0, 20, 0, incomingOnly_ ? 20 : 0);
  auto* frame = new CardFrame(holder);
  frame->setObjectName(QStringLiteral("homeHelpCard"));
  frame->setStyleSheet(QStringLiteral("QLabel, QToolButton, QPushButton { color: white; background: transparent; }"));
  auto* col = new QVBoxLayout(frame);
  col->setContentsMargins(8, 12, 8, 12);
  col->setSpacing(8);
  if (card.closable) {
    auto* close = new QToolButton(frame);
    close->setObjectName(QStringLiteral("homeHelpCardClose"));
    close->setText(QStringLiteral("\u2715"));
    close->setAutoRaise(true);
    close->setStyleSheet(QStringLiteral("QToolButton { color: white; border: none; }"));
    connect(close, &QToolButton::clicked, this, [this] { model_->closeUpdateCard(); });
    col->addWidget(close, 0, Qt::AlignRight);
  }
  if (!card.title.isEmpty()) {
    auto* t = label(tr(card.title), 15, frame, true);
    t->setAlignment(Qt::AlignHCenter);
    col->addWidget(t);
  }
  if (!card.text.isEmpty()) {
    auto* body = new QLabel(frame);
    body->setObjectName(QStringLiteral("homeHelpCardText"));
    body->setWordWrap(true);
    body->setTextFormat(Qt::PlainText);
    QFont f = body->font();
    f.setPixelSize(13);
    body->setFont(f);
    body->setText(tr(card.text) + card.textSuffix);
    col->addWidget(body);
  }
  if (!card.button.isEmpty()) {
    auto* button = new desktop::FixedWidthButton(env_.instance->ffi(), card.button, [this, card] { pressCard(card); },
                                                 frame);
    button->setObjectName(QStringLiteral("homeHelpCardButton"));
    col->addWidget(button, 0, Qt::AlignHCenter);
  }
  if (!card.helpText.isEmpty()) {
    auto* help = new QPushButton(tr(card.helpText), frame);
    help->setObjectName(QStringLiteral("homeHelpCardLink"));
    help->setFlat(true);
    help->setCursor(Qt::PointingHandCursor);
    help->setStyleSheet(QStringLiteral("QPushButton { color: white; text-decoration: underline; border: none; font-size: 12px; }"));
    const QString link = card.link == kPermissionDocKey ? tr(kPermissionDocKey) : card.link;
    connect(help, &QPushButton::clicked, this, [this, link] {
      if (env_.openUrl) env_.openUrl(QUrl(link));
    });
    col->addWidget(help, 0, Qt::AlignHCenter);
  }
  hl->addWidget(frame);
  return holder;
}

void DesktopHomePage::pressCard(const HelpCard& card) {
  switch (card.action) {
    case CardAction::none: break;
    case CardAction::update:
      if (env_.state) env_.handleUpdate(env_.state->updateUrl());
      break;
    case CardAction::download:
      if (env_.openUrl) env_.openUrl(QUrl(downloadPageUrl()));
      break;
    case CardAction::screenRecording:
      model_->onPermissionPressed(Permission::screenRecording);
      if (env_.openUrl) env_.openUrl(QUrl(kScreenCapturePane));
      break;
    case CardAction::accessibility: model_->onPermissionPressed(Permission::accessibility); break;
    case CardAction::inputMonitoring: model_->onPermissionPressed(Permission::inputMonitoring); break;
    case CardAction::installDaemon: model_->onInstallDaemonPressed(); break;
  }
}

void DesktopHomePage::remeasureLater() {
  if (!incomingOnly_) return;
  if (env_.isInHomePage && !env_.isInHomePage()) return;
  QPointer<DesktopHomePage> self(this);
  QTimer::singleShot(kRemeasureDelay, this, [self] {
    if (self) self->updateWindowSize();
  });
}

void DesktopHomePage::updateWindowSize() {
  if (!incomingOnly_ || !column_ || !env_.incomingOnlyHomeSize) return;
  // Not laid out yet: nothing to measure.
  if (!column_->testAttribute(Qt::WA_WState_Created) || !column_->layout()) return;
  column_->layout()->activate();
  const QSize measured(kIncomingOnlyLeftPaneWidth, column_->layout()->sizeHint().height());
  if (measured.height() <= 0) return;
  if (auto window = incomingOnlyWindowSize(measured, *env_.incomingOnlyHomeSize)) {
    if (env_.setWindowSize) env_.setWindowSize(*window);
  }
}

QCoro::Task<void> setPasswordDialog(OverlayDialogManager& dialogs, PlatformFFI& ffi,
                                    std::function<void()> notEmptyCallback) {
  QPointer<OverlayDialogManager> manager(&dialogs);
  auto tr = [&ffi](const QString& t) { return translate(ffi, t); };
  std::unique_ptr<SetPasswordDialogModel> opened;
  try {
    auto open = SetPasswordDialogModel::open(ffi, tr, std::move(notEmptyCallback));
    opened = co_await std::move(open);
  } catch (const std::exception& e) {
    qCWarning(lcHomePage) << "permanent password dialog not opened:" << e.what();
    co_return;
  }
  if (!manager) co_return;
  if (!manager->overlay()) {
    qCWarning(lcHomePage) << "permanent password dialog: the window has no overlay";
    co_return;
  }
  // The dialog's state goes with the dialog's view; a dialog that is never built drops it here.
  auto pending = std::make_shared<std::unique_ptr<SetPasswordDialogModel>>(std::move(opened));
  DialogBuilder build = [pending, &ffi, tr, manager](DialogClose close, QWidget*) -> QWidget* {
    auto* content = new QWidget;
    // The frame's content box is at most 500 wide, its padding included: the content fills it.
    const QMargins padding = dialogContentPadding(true);
    content->setMinimumWidth(500 - padding.left() - padding.right());
    SetPasswordDialogModel* model = pending->release();
    if (!model) return content;
    model->setParent(content);
    auto* col = new QVBoxLayout(content);
    col->setContentsMargins(0, 0, 0, 0);
    auto* passwordText = new dialog::TextController({}, content);
    auto* confirmText = new dialog::TextController({}, content);
    const auto maxLength = static_cast<int>(std::min<uint64_t>(model->maxLength(), 1u << 20));
    dialog::PasswordWidget::Options po;
    po.autoFocus = true;
    po.title = QStringLiteral("Password");
    po.hint = QString();
    po.maxLength = maxLength;
    auto* password = new dialog::PasswordWidget(*passwordText, po, tr, manager->theme(), content);
    password->setObjectName(QStringLiteral("setPasswordField"));
    col->addWidget(password);
    col->addWidget(new custom_password::PasswordStrengthIndicator(model->trimmedPassword(), tr,
                                                                 custom_password::zxcvbnScore,
                                                                 custom_password::kWeakBelow,
                                                                 custom_password::kStrongFrom, content));
    dialog::PasswordWidget::Options co;
    co.title = QStringLiteral("Confirmation");
    co.hint = QString();
    co.maxLength = maxLength;
    auto* confirm = new dialog::PasswordWidget(*confirmText, co, tr, manager->theme(), content);
    confirm->setObjectName(QStringLiteral("setPasswordConfirmation"));
    col->addWidget(confirm);
    if (const QString tip = model->tip(); !tip.isEmpty()) {
      auto* row = new QWidget(content);
      auto* rl = new QHBoxLayout(row);
      rl->setContentsMargins(0, 4, 0, 4);
      auto* icon = label(QStringLiteral("\u24D8"), 13, row);
      icon->setStyleSheet(QStringLiteral("color: #FFB300;"));
      rl->addWidget(icon);
      auto* text = label(tip, 13, row);
      text->setObjectName(QStringLiteral("setPasswordTip"));
      text->setWordWrap(true);
      rl->addWidget(text, 1);
      col->addWidget(row);
    }
    auto* chips = new custom_password::RuleChips(model->rules(), content);
    chips->setObjectName(QStringLiteral("setPasswordRules"));
    chips->check(model->trimmedPassword().value());
    col->addWidget(chips);
    QObject::connect(&model->trimmedPassword(), &utils::ObservableText::changed, chips,
                     [chips, model] { chips->check(model->trimmedPassword().value()); });

    std::vector<QWidget*> actions;
    actions.push_back(dialogButton(*manager, QStringLiteral("Cancel"), [close] { close(QVariant()); }, true));
    QPushButton* remove = nullptr;
    if (model->locallySet()) {
      remove = dialogButton(*manager, QStringLiteral("Remove"), [model, close] {
        QPointer<SetPasswordDialogModel> m(model);
        [](QPointer<SetPasswordDialogModel> m, DialogClose close) -> QCoro::Task<void> {
          auto task = m->remove();
          const bool done = co_await std::move(task);
          if (m && done) close(QVariant(false));
        }(m, close);
      });
      remove->setObjectName(QStringLiteral("setPasswordRemove"));
      remove->setStyleSheet(QStringLiteral("QPushButton { background: #E53935; color: white; }"));
      actions.push_back(remove);
    }
    auto submit = [model, close] {
      if (!model->canSubmit()) return;
      QPointer<SetPasswordDialogModel> m(model);
      [](QPointer<SetPasswordDialogModel> m, DialogClose close) -> QCoro::Task<void> {
        auto task = m->submit();
        const bool done = co_await std::move(task);
        if (m && done) close(QVariant(true));
      }(m, close);
    };
    QPushButton* ok = dialogButton(*manager, QStringLiteral("OK"), submit);
    ok->setObjectName(QStringLiteral("setPasswordOk"));
    actions.push_back(ok);

    auto sync = [model, password, confirm, ok] {
      ok->setEnabled(model->canSubmit() && !model->busy());
      password->setErrorText(model->passwordError().isEmpty() ? std::nullopt
                                                              : std::optional<QString>(model->passwordError()));
      confirm->setErrorText(model->confirmationError().isEmpty()
                                ? std::nullopt
                                : std::optional<QString>(model->confirmationError()));
    };
    QObject::connect(passwordText, &dialog::TextController::changed, model,
                     [model, passwordText] { model->setPasswordText(passwordText->text()); });
    QObject::connect(confirmText, &dialog::TextController::changed, model,
                     [model, confirmText] { model->setConfirmationText(confirmText->text()); });
    QObject::connect(model, &SetPasswordDialogModel::changed, ok, sync);
    sync();

    // The frame takes its height once, when it is built: keep room for the two error lines so an
    // error never pushes the fields out of view.
    col->activate();
    content->setMinimumHeight(col->sizeHint().height() + 2 * 20);
    CustomAlertDialog::Options o;
    o.title = translate(ffi, QStringLiteral("Set Password"));
    o.content = content;
    o.actions = std::move(actions);
    o.onSubmit = submit;
    o.onCancel = [close] { close(QVariant()); };
    auto* frame = new CustomAlertDialog(std::move(o));
    frame->setObjectName(QStringLiteral("setPasswordDialog"));
    return frame;
  };
  auto shown = dialogs.show(std::move(build), kSetPasswordDialogTag);
  (void)shown;  // finishes when the dialog closes; the caller does not wait for that
  co_return;
}

}  // namespace kestrine::ui::home
