#include "desktop/pages/connection_page/connection_page.h"

#include <QDateTime>
#include <QEvent>
#include <QFrame>
#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QListView>
#include <QLoggingCategory>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <coroutine>
#include <exception>
#include <map>

#include "common/overlay_dialogs.h"
#include "common/widgets/turning_arc.h"
#include "common/widgets/address_book/address_book.h"
#include "common/widgets/my_group/my_group.h"
#include "common/widgets/peer_card/peer_card_actions.h"
#include "common/widgets/peer_tab_page/peer_tab_page.h"
#include "common/widgets/peers_view/peers_view.h"
#include "models/shared_state.h"
#include "utils/state_global.h"
#include "desktop/pages/connection_page/online_status_widget.h"
#include "common/widgets/remote_page_support.h"
#include "models/ab_model.h"
#include "models/model/ffi.h"
#include "models/model/object_registry.h"
#include "utils/native_model.h"

Q_LOGGING_CATEGORY(lcConnectionPage, "kestrine.connection-page")

namespace kestrine::ui::connection {

namespace {

const QString kTerminalLabel = QStringLiteral("Terminal");


// The "more" glyph, drawn turned by half a turn while the menu is open.
class MoreButton : public QToolButton {
 public:
  explicit MoreButton(QWidget* parent) : QToolButton(parent) { setFixedSize(28, 28); }
  bool turned = false;

 protected:
  void paintEvent(QPaintEvent* e) override {
    QToolButton::paintEvent(e);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.translate(width() / 2.0, height() / 2.0);
    if (turned) p.rotate(180);
    QPen pen(palette().color(QPalette::ButtonText), 2);
    pen.setCapStyle(Qt::RoundCap);
    p.setPen(pen);
    p.drawPolyline(QPolygonF({QPointF(-5, -2), QPointF(0, 3), QPointF(5, -2)}));
  }
};

}  // namespace

// Real time for the peer lists' online checks; whatever still waits on it when the page goes ends
// then, so no check loop stays suspended on a timer after its view and the page are gone.
class ConnectionPage::ListsClock final : public utils::UiClock {
 public:
  ~ListsClock() override {
    while (!pending_.empty()) {
      const auto it = pending_.begin();
      const std::coroutine_handle<> h = it->second;
      pending_.erase(it);
      h.resume();
    }
  }
  QCoro::Task<> sleep(std::chrono::milliseconds duration) override { co_await Wait{this, duration}; }
  qint64 nowMs() const override { return QDateTime::currentMSecsSinceEpoch(); }

 private:
  struct Wait {
    ListsClock* clock;
    std::chrono::milliseconds duration;
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> h) { clock->arm(h, duration); }
    void await_resume() const noexcept {}
  };
  void arm(std::coroutine_handle<> h, std::chrono::milliseconds duration) {
    auto* timer = new QTimer(&timers_);
    timer->setSingleShot(true);
    pending_[timer] = h;
    QObject::connect(timer, &QTimer::timeout, &timers_, [this, timer] {
      const auto it = pending_.find(timer);
      timer->deleteLater();
      if (it == pending_.end()) return;
      const std::coroutine_handle<> waiting = it->second;
      pending_.erase(it);
      waiting.resume();
    });
    timer->start(duration);
  }

  QObject timers_;
  std::map<QTimer*, std::coroutine_handle<>> pending_;
};

QList<SessionKindEntry> sessionKindMenu() {
  const QString approval = QStringLiteral("request-approval");
  QList<SessionKindEntry> out = {
      {QStringLiteral("Transfer file"), true, false, false, false, {}},
      {QStringLiteral("View camera"), false, true, false, false, {}},
      {kTerminalLabel, false, false, true, false, {}},
      {QStringLiteral("TCP tunneling"), false, false, false, true, {}},
      {QStringLiteral("Connect"), false, false, false, false, approval},
  };
  for (int i = 0; i < 4; ++i) {
    SessionKindEntry e = out[i];
    e.loginMethod = approval;
    out.append(e);
  }
  return out;
}

ConnectRequest connectRequestFor(const SessionKindEntry& entry, const QString& fieldText) {
  ConnectRequest r;
  r.id = trimID(fieldText);
  r.isFileTransfer = entry.isFileTransfer;
  r.isViewCamera = entry.isViewCamera;
  r.isTerminal = entry.isTerminal;
  r.isTcpTunneling = entry.isTcpTunneling;
  r.loginMethod = entry.loginMethod;
  return r;
}

Suggestions suggestionsFor(const QString& text, const PeerList& loaded, bool loaderHasLoaded) {
  Suggestions s;
  if (text.isEmpty()) return s;
  if (loaded.isEmpty() && !loaderHasLoaded) {
    s.open = s.spinner = true;
    s.peers = {Peer::empty()};
    return s;
  }
  s.peers = autocomplete::filterAutocompletePeers(loaded, autocomplete::autocompleteNeedle(text));
  s.open = !s.peers.isEmpty();
  return s;
}

ConnectionPage::ConnectionPage(ConnectionPageEnv env, QWidget* parent) : QWidget(parent), env_(std::move(env)) {
  setObjectName(QStringLiteral("connectionPage"));
  if (!env_.translate) env_.translate = [](const QString& t) { return t; };
  bool outgoingOnly = false;
  if (env_.ffi && env_.ffi->isBound()) {
    try {
      outgoingOnly = env_.ffi->bind().isOutgoingOnly();
    } catch (const std::exception& e) {
      qCWarning(lcConnectionPage) << "build switches:" << e.what();
    }
  }
  // The main window's close request reaches the core (not waited for) for as long as the page lives.
  if (env_.state) {
    connect(env_.state, &StateGlobal::windowCloseRequested, this, [this] {
      if (!env_.ffi || !env_.ffi->isBound()) return;
      try {
        auto tell = env_.ffi->bind().mainOnMainWindowClose();
        (void)tell;
      } catch (const std::exception& e) {
        qCWarning(lcConnectionPage) << "main_on_main_window_close:" << e.what();
      }
    });
  }

  // The ID panel.
  auto* panel = new QFrame(this);
  panel->setObjectName(QStringLiteral("idPanel"));
  panel->setFixedWidth(kIdPanelWidth);
  panel->setStyleSheet(QStringLiteral("QFrame#idPanel { border: 1px solid palette(mid); border-radius: 13px; }"));
  auto* pl = new QVBoxLayout(panel);
  pl->setContentsMargins(20, 16, 20, 16);
  pl->setSpacing(0);
  auto* titleRow = new QHBoxLayout;
  auto* title = new QLabel(tr(QStringLiteral("Control Remote Desktop")), panel);
  title->setTextFormat(Qt::PlainText);
  title->setObjectName(QStringLiteral("connectionPageTitle"));
  QFont tf = title->font();
  tf.setPointSize(18);
  title->setFont(tf);
  titleRow->addWidget(title);
  auto* help = new QLabel(QStringLiteral("?"), panel);
  help->setTextFormat(Qt::PlainText);
  help->setObjectName(QStringLiteral("idInputHelp"));
  help->setToolTip(tr(QStringLiteral("id_input_tip")));
  help->setToolTipDuration(-1);
  help->setStyleSheet(QStringLiteral("border: 1px solid palette(mid); border-radius: 8px; padding: 0 5px;"));
  titleRow->addWidget(help);
  titleRow->addStretch(1);
  pl->addLayout(titleRow);
  pl->addSpacing(15);

  field_ = new QLineEdit(panel);
  field_->setObjectName(QStringLiteral("remoteIdField"));
  // WorkSans is asked for; where it is not installed the system's fallback shows.
  QFont ff(QStringLiteral("WorkSans"));
  ff.setPointSize(22);
  field_->setFont(ff);
  field_->setStyleSheet(QStringLiteral("QLineEdit#remoteIdField { font-family: \"WorkSans\"; font-size: 22pt; }"));
  field_->setPlaceholderText(tr(QStringLiteral("Enter Remote ID")));
  field_->setFrame(false);
  field_->setAttribute(Qt::WA_InputMethodEnabled, true);
  field_->installEventFilter(this);
  pl->addWidget(field_);
  holder_ = IDTextEditingController(field_);
  formatter_ = std::make_unique<IDTextInputFormatter>(field_);
  // The formatter regroups on textEdited; the list follows the field's text once it settled.
  QObject::connect(field_, &QLineEdit::textChanged, this, [this] { updateSuggestions(); });
  QObject::connect(field_, &QLineEdit::returnPressed, this, [this] { onConnect(); });
  pl->addSpacing(13);

  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  auto* connectButton = new QPushButton(tr(QStringLiteral("Connect")), panel);
  connectButton->setObjectName(QStringLiteral("connectButton"));
  connectButton->setFixedHeight(28);
  QObject::connect(connectButton, &QPushButton::clicked, this, [this] { onConnect(); });
  buttons->addWidget(connectButton);
  buttons->addSpacing(8);
  auto* more = new MoreButton(panel);
  menuButton_ = more;
  menuButton_->setObjectName(QStringLiteral("sessionKindButton"));
  buttons->addWidget(menuButton_);
  pl->addLayout(buttons);

  menu_ = new QMenu(this);
  menu_->setObjectName(QStringLiteral("sessionKindMenu"));
  const QList<SessionKindEntry> entries = sessionKindMenu();
  auto label = [this](const SessionKindEntry& e) {
    return e.label == kTerminalLabel ? tr(e.label) + QStringLiteral(" (beta)") : tr(e.label);
  };
  QMenu* approval = nullptr;
  for (const SessionKindEntry& e : entries) {
    if (!e.loginMethod.isEmpty() && !approval) {
      menu_->addSeparator();
      approval = menu_->addMenu(tr(QStringLiteral("Request approval")));
      approval->setObjectName(QStringLiteral("requestApprovalMenu"));
    }
    QAction* a = (approval ? approval : menu_)->addAction(label(e));
    QObject::connect(a, &QAction::triggered, this, [this, e] { onConnect(e); });
  }
  QObject::connect(menu_, &QMenu::aboutToHide, this, [this, more] {
    menuOpen_ = false;
    more->turned = false;
    more->update();
  });
  QObject::connect(menuButton_, &QToolButton::clicked, this, [this, more] {
    menuOpen_ = true;
    more->turned = true;
    more->update();
    menu_->popup(menuButton_->mapToGlobal(QPoint(0, menuButton_->height())));
  });

  auto* page = new QVBoxLayout(this);
  page->setContentsMargins(12, 22, 12, 0);
  page->setSpacing(0);
  page->addWidget(panel, 0, Qt::AlignLeft);
  page->addSpacing(12);
  auto* divider = new QFrame(this);
  divider->setFrameShape(QFrame::HLine);
  page->addWidget(divider);
  if (env_.ffi) {
    ctx_ = std::make_unique<ConnectContext>(ConnectContext{*env_.ffi, DesktopType::main, nullptr, &holder_, field_});
  }
  if (env_.ffi && env_.bundle && env_.registry) {
    if (!env_.toast) {
      QPointer<model::FFI> b(env_.bundle);
      QPointer<OverlayDialogManager> dialogs(env_.dialogs);
      env_.toast = [b, dialogs](const QString& text, bool red) {
        OverlayDialogManager* d = dialogs ? dialogs.data() : (b ? &b->dialogManager() : nullptr);
        if (!d || !d->overlay()) return;
        QWidget* toast = ui::showToast(d->overlay(), text, d->theme());
        if (toast && red) {
          toast->setStyleSheet(QStringLiteral("QLabel#toast { background: #F44336; color: white; border-radius: 8px;"
                                              " padding: 10px 16px; font-size: 18px; font-weight: 300; }"));
        }
      };
    }
    if (!env_.peerTabBody) {
      makeCardActions();
      windowEvents_ = env_.windowEvents;
      if (!windowEvents_) windowEvents_ = new desktop::QtWindowEventSource(this);
    }
    peer_tab::PeerTabPageEnv te;
    te.ffi = env_.ffi;
    te.options = env_.options;
    te.bundle = env_.bundle;
    te.registry = env_.registry;
    te.translate = env_.translate;
    te.openUrl = env_.openUrl;
    te.toast = env_.toast;
    if (env_.peerTabBody) {
      te.makeBody = env_.peerTabBody;
    } else {
      // The bodies live in the tab page, which the destructor removes before the card actions.
      te.makeBody = [this](int tabIndex, QWidget* parent) { return makePeerTabBody(tabIndex, parent); };
    }
    peerTabs_ = new peer_tab::PeerTabPage(std::move(te), this);
    page->addWidget(peerTabs_, 1);
  } else {
    // Without the window's models there are no peer lists to show.
    auto* peersPlace = new QWidget(this);
    peersPlace->setObjectName(QStringLiteral("peerTabPlace"));
    page->addWidget(peersPlace, 1);
  }
  if (!outgoingOnly) {
    auto* foot = new QFrame(this);
    foot->setFrameShape(QFrame::HLine);
    page->addWidget(foot);
    OnlineStatusEnv se;
    se.ffi = env_.ffi;
    se.options = env_.options;
    se.state = env_.state;
    se.registry = env_.registry;
    se.translate = env_.translate;
    se.openUrl = env_.openUrl;
    se.ticker = env_.statusTicker;
    status_ = new OnlineStatusWidget(std::move(se), {}, this);
    page->addWidget(status_);
  }

  // The suggestion popup: a child raised over the page, so typing keeps the field's focus.
  popup_ = new QFrame(this);
  popup_->setObjectName(QStringLiteral("suggestionPopup"));
  popup_->setStyleSheet(QStringLiteral("QFrame#suggestionPopup { background: palette(base); border-radius: 5px; }"));
  auto* shadow = new QGraphicsDropShadowEffect(popup_);
  shadow->setBlurRadius(12);
  shadow->setOffset(0, 2);
  shadow->setColor(QColor(0, 0, 0, 80));
  popup_->setGraphicsEffect(shadow);
  auto* popupLayout = new QVBoxLayout(popup_);
  popupLayout->setContentsMargins(0, 5, 0, 0);
  list_ = new QListView(popup_);
  list_->setObjectName(QStringLiteral("suggestionList"));
  list_->setFocusPolicy(Qt::NoFocus);
  list_->setFrameShape(QFrame::NoFrame);
  list_->setMouseTracking(true);
  list_->setUniformItemSizes(true);
  list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  model_ = new autocomplete::AutocompleteListModel(list_);
  model_->translate = env_.translate;
  auto* tile = new autocomplete::AutocompletePeerTile(list_);
  tile->translate = env_.translate;
  if (env_.bundle) {
    QPointer<model::FFI> b(env_.bundle);
    auto color = [b](const QString& tag) { return b ? QColor::fromRgba(b->abModel().getCurrentAbTagColor(tag)) : QColor(); };
    model_->tagColor = tile->tagColor = color;
  }
  list_->setModel(model_);
  list_->setItemDelegate(tile);
  QObject::connect(list_, &QListView::clicked, this, [this](const QModelIndex& i) { chooseSuggestion(i.row()); });
  popupLayout->addWidget(list_);
  spinner_ = new TurningArc([list = QPointer<QWidget>(popup_)] { return list ? list->palette().color(QPalette::Highlight) : QColor(); }, popup_);
  spinner_->setFixedHeight(80);
  popupLayout->addWidget(spinner_);
  popup_->hide();

  autocomplete::AllPeersSources sources;
  if (env_.sources) sources = *env_.sources;
  else if (env_.bundle && env_.ffi) sources = autocomplete::AllPeersSources::fromBundle(*env_.bundle, *env_.ffi);
  loader_ = std::make_unique<autocomplete::AllPeersLoader>(std::move(sources),
                                                           env_.clock ? *env_.clock : utils::UiClock::system());
  QPointer<ConnectionPage> self(this);
  loader_->init([self](const std::function<void()>& change) {
    change();
    if (self) self->rebuild();
  });

  if (env_.objects) env_.objects->put<QLineEdit>(field_, kIdFieldTag);
  if (holder_.id().isEmpty()) {
    QTimer::singleShot(0, this, [self] {
      if (self) self->fillLastRemoteId();
    });
  }
}

ConnectionPage::~ConnectionPage() {
  delete peerTabs_;  // its cards hold the page's actions and window events
  peerTabs_ = nullptr;
  loader_->clear();
  if (env_.objects) env_.objects->remove<QLineEdit>(kIdFieldTag, field_);
  field_->removeEventFilter(this);
}

QString ConnectionPage::tr(const QString& key) const { return env_.translate(key); }

void ConnectionPage::fillLastRemoteId() {
  if (!env_.ffi || !env_.ffi->isBound()) return;
  QPointer<ConnectionPage> self(this);
  auto run = [](QPointer<ConnectionPage> self, PlatformFFI* ffi) -> QCoro::Task<void> {
    try {
      auto read = ffi->bind().mainGetLastRemoteId();
      const QString id = co_await std::move(read);
      // Compared with the field as it is now. No last ID never empties what was typed meanwhile.
      if (!self || id.isEmpty() || id == self->holder_.id()) co_return;
      self->holder_.setId(id);
      self->rebuild();
    } catch (const std::exception& e) {
      qCDebug(lcConnectionPage) << "last remote id:" << e.what();
    }
  }(self, env_.ffi);
  Q_UNUSED(run);
}

void ConnectionPage::onConnect(const SessionKindEntry& entry) {
  if (!ctx_) return;
  ctx_->windows = env_.windows ? env_.windows() : nullptr;
  // The request owns its copy of the context: the page may go while the core answers.
  auto run = [](ConnectContext ctx, QPointer<QWidget> page, ConnectRequest r) -> QCoro::Task<void> {
    try {
      auto connecting = ui::connect(ctx, page, std::move(r));
      co_await std::move(connecting);
    } catch (const std::exception& e) {
      qCWarning(lcConnectionPage) << "connect:" << e.what();
    }
  }(*ctx_, QPointer<QWidget>(this), connectRequestFor(entry, field_->text()));
  Q_UNUSED(run);
}

void ConnectionPage::makeCardActions() {
  peer_card::CardEnv ce = peer_card::windowCardEnv(*env_.bundle, *ctx_);
  ce.ffi = env_.ffi;
  if (env_.dialogs) ce.dialogs = env_.dialogs;
  ce.translate = env_.translate;
  ce.toast = env_.toast;
  // Like Connect: each request holds its own copy of the context, as the page may go meanwhile.
  QPointer<ConnectionPage> self(this);
  ce.connect = [self](ConnectRequest r) -> QCoro::Task<void> {
    if (!self || !self->ctx_) return []() -> QCoro::Task<void> { co_return; }();
    self->ctx_->windows = self->env_.windows ? self->env_.windows() : nullptr;
    return [](ConnectContext ctx, QPointer<QWidget> page, ConnectRequest r) -> QCoro::Task<void> {
      auto connecting = ui::connect(ctx, page, std::move(r));
      co_await std::move(connecting);
    }(*self->ctx_, QPointer<QWidget>(self.data()), std::move(r));
  };
  cardActions_ = new peer_card::PeerCardActions(std::move(ce), this);
}

QWidget* ConnectionPage::makePeerTabBody(int tabIndex, QWidget* parent) {
  peers_view::PeersViewEnv ve;
  ve.ffi = env_.ffi;
  ve.bundle = env_.bundle;
  ve.states = env_.registry;
  ve.translate = env_.translate;
  if (!env_.onlineClock && !listsClock_) listsClock_ = std::make_unique<ListsClock>();
  ve.clock = env_.onlineClock ? env_.onlineClock : listsClock_.get();
  ve.actions = cardActions_;
  ve.windowEvents = windowEvents_;
  if (tabIndex == int(PeerTabIndex::ab) || tabIndex == int(PeerTabIndex::group)) {
    address_book::AccountTabEnv account;
    account.peers = std::move(ve);
    account.options = env_.options;
    account.openUrl = env_.openUrl;
    account.toast = env_.toast;
    if (tabIndex == int(PeerTabIndex::ab)) return address_book::makeAddressBookView({std::move(account)}, parent);
    return my_group::makeMyGroupView(std::move(account), parent);
  }
  return peers_view::makePeersView(tabIndex, std::move(ve), parent);
}

void ConnectionPage::updateSuggestions() {
  const Suggestions s = suggestionsFor(field_->text(), loader_->peers(), loader_->loaded());
  suggestions_ = s.peers;
  if (!s.open) {
    model_->setPeers({});
    hidePopup();
    return;
  }
  if (s.spinner) {
    model_->setPeers({});
    list_->hide();
    spinner_->show();
    popup_->setFixedSize(kSuggestionListMaxWidth, 85);
  } else {
    model_->setPeers(s.peers);
    spinner_->hide();
    list_->show();
    // The height holds the 5 px above the rows; up to four rows fit without scrolling.
    const int n = static_cast<int>(s.peers.size());
    list_->setVerticalScrollBarPolicy(n <= 4 ? Qt::ScrollBarAlwaysOff : Qt::ScrollBarAsNeeded);
    popup_->setFixedSize(std::min(kSuggestionListMaxWidth, field_->width()), autocomplete::autocompleteListHeight(n));
    loader_->queryOnlines(s.peers);
  }
  if (fieldFocused_ || field_->hasFocus()) showPopup();
}

void ConnectionPage::showPopup() {
  const QPoint at = field_->mapTo(this, QPoint(0, field_->height()));
  popup_->move(at);
  popup_->show();
  popup_->raise();
}

void ConnectionPage::hidePopup() { popup_->hide(); }

void ConnectionPage::rebuild() {
  // The ID holder writes into the field itself, so the text is already in sync.
  if (!popup_->isVisible()) return;
  // The spinner gives way to the list once the first merge is done.
  if (spinner_->isVisible() && (loader_->loaded() || !loader_->peers().isEmpty())) updateSuggestions();
  else list_->viewport()->update();
}

void ConnectionPage::chooseSuggestion(int row) {
  if (row < 0 || row >= model_->peers().size()) return;
  const QString id = model_->peers().at(row)->id;
  holder_.setId(id);
  hidePopup();
  field_->clearFocus();
}

void ConnectionPage::onFocusChanged(bool focused) {
  fieldFocused_ = focused;
  field_->setPlaceholderText(focused ? QString() : tr(QStringLiteral("Enter Remote ID")));
  if (!focused) {
    hidePopup();
    return;
  }
  if (!loader_->loaded() && !loader_->loading()) {
    auto load = loader_->getAllPeers();
    Q_UNUSED(load);
  }
  // After the click that gave the focus has placed the caret.
  QPointer<ConnectionPage> self(this);
  QTimer::singleShot(0, this, [self] {
    if (self && self->fieldFocused_) self->field_->setSelection(0, static_cast<int>(self->field_->text().size()));
  });
}

bool ConnectionPage::eventFilter(QObject* watched, QEvent* event) {
  if (watched == field_) {
    if (event->type() == QEvent::FocusIn) onFocusChanged(true);
    else if (event->type() == QEvent::FocusOut) onFocusChanged(false);
    else if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) hidePopup();
  }
  return QWidget::eventFilter(watched, event);
}

}  // namespace kestrine::ui::connection
