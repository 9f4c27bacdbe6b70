#include "common/widgets/peers_view/peers_view.h"

#include <QLabel>
#include <QPainter>
#include <QScrollBar>
#include <QShowEvent>
#include <QStackedLayout>
#include <QTimer>
#include <QVBoxLayout>

#include "models/shared_state.h"
#include "common/theme.h"
#include "common/widgets/peer_card/peer_card_actions.h"
#include "common/widgets/peer_card/peer_card_view.h"
#include "common/widgets/peers_view/peers_view_state.h"
#include "common/widgets/remote_page_support.h"
#include "generated_bridge/kestrine_impl.h"
#include "models/ab_model.h"
#include "models/group_model.h"
#include "models/model/ffi.h"
#include "utils/native_model.h"
#include "models/peer_tab_model.h"
#include "utils/ui_clock.h"
#include "common/widgets/turning_arc.h"

namespace kestrine::ui::peers_view {

namespace {


class SadFace : public QWidget {
 public:
  explicit SadFace(QWidget* parent) : QWidget(parent) { setFixedSize(96, 96); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QColor c = palette().color(QPalette::WindowText);
    c.setAlphaF(0.4);
    p.setPen(QPen(c, 5));
    p.setBrush(Qt::NoBrush);
    const QRectF face = QRectF(rect()).adjusted(6, 6, -6, -6);
    p.drawEllipse(face);
    p.setPen(Qt::NoPen);
    p.setBrush(c);
    p.drawEllipse(QPointF(face.left() + face.width() * 0.34, face.top() + face.height() * 0.38), 5, 5);
    p.drawEllipse(QPointF(face.left() + face.width() * 0.66, face.top() + face.height() * 0.38), 5, 5);
    p.setPen(QPen(c, 5, Qt::SolidLine, Qt::RoundCap));
    p.setBrush(Qt::NoBrush);
    const QRectF mouth(face.left() + face.width() * 0.28, face.top() + face.height() * 0.62, face.width() * 0.44,
                       face.height() * 0.3);
    p.drawArc(mouth, 20 * 16, 140 * 16);
  }
};

Peers& modelFor(PeerTabIndex index, const PeersViewEnv& env) {
  model::FFI& b = *env.bundle;
  switch (index) {
    case PeerTabIndex::recent:
      return b.recentPeersModel();
    case PeerTabIndex::fav:
      return b.favoritePeersModel();
    case PeerTabIndex::lan:
      return b.lanPeersModel();
    case PeerTabIndex::ab:
      return b.abModel().peersModel();
    case PeerTabIndex::group:
      break;
  }
  return b.groupModel().peersModel();
}

QStringList idsOf(const PeerList& peers) {
  QStringList ids;
  ids.reserve(peers.size());
  for (const auto& p : peers) ids.append(p->id);
  return ids;
}

bool sameRecords(const PeerList& a, const PeerList& b) {
  if (a.size() != b.size()) return false;
  for (qsizetype i = 0; i < a.size(); ++i)
    if (a[i] != b[i]) return false;
  return true;
}

peer_card::CardLook cardLookOf(PeerTabIndex tab, const PeersViewEnv& env, const PeersViewState& state) {
  peer_card::CardLook look;
  look.tab = tab;
  look.look = state.look();
  look.hideUsername = env.ffi->isBound() && peer_card::hideUsernameOnCard(*env.ffi, *env.states);
  QPointer<model::PeerTabModel> tabs(&env.bundle->peerTabModel());
  QPointer<AbModel> ab(&env.bundle->abModel());
  look.currentTab = [tabs] { return tabs ? tabs->currentTab() : -1; };
  look.currentBookPersonal = [ab] { return !ab || ab->current().isPersonal(); };
  look.tagColor = [ab](const QString& tag) {
    return ab ? QColor::fromRgba(ab->getCurrentAbTagColor(tag)) : QColor::fromRgba(peer_card::kAccent);
  };
  look.multiSelection = [tabs] { return tabs && tabs->multiSelectionMode(); };
  look.isSelected = [tabs](const QString& id) { return tabs && tabs->isPeerSelected(id); };
  look.isShiftAnchor = [tabs](const QString& id) {
    return tabs && tabs->isShiftDown() && tabs->lastSelectedId() == id;
  };
  look.translate = env.translate;
  // The window's own look: a dark window draws dark cards, not the light default.
  if (MyTheme* theme = env.bundle->env().theme) look.theme = theme->toolkit();
  return look;
}

}  // namespace

PeersView::PeersView(PeerTabIndex tab, Peers& model, Filter filter, peer_card::CardKind kind, PeersViewEnv env,
                     QWidget* parent)
    : QWidget(parent),
      tab_(tab),
      model_(&model),
      filter_(std::move(filter)),
      env_(std::move(env)),
      state_(PeersViewState::of(*env_.states, PeersViewState::coreOptions(*env_.ffi))) {
  setObjectName(QStringLiteral("peersView"));
  pages_ = new QStackedLayout(this);
  // A turning arc while the first match is not there yet.
  spinner_ = new TurningArc([] { return QColor::fromRgba(peer_card::kAccent); }, this);
  spinner_->setObjectName(QStringLiteral("peersViewSpinner"));
  pages_->addWidget(spinner_);

  tip_ = new QWidget(this);
  tip_->setObjectName(QStringLiteral("peersViewEmptyTip"));
  auto* tipColumn = new QVBoxLayout(tip_);
  tipColumn->addStretch();
  tipColumn->addWidget(new SadFace(tip_), 0, Qt::AlignHCenter);
  tipLabel_ = new QLabel(tip_);
  tipLabel_->setTextFormat(Qt::PlainText);
  tipLabel_->setAlignment(Qt::AlignCenter);
  tipLabel_->setWordWrap(true);
  tipColumn->addWidget(tipLabel_);
  tipColumn->addStretch();
  pages_->addWidget(tip_);

  peer_card::PeerCardView::Gestures gestures;
  if (env_.actions) gestures = peer_card::cardGestures(*env_.actions, tab_, kind, this);
  if (env_.cardMenu) gestures.menu = env_.cardMenu;
  cards_ = new peer_card::PeerCardView(cardLookOf(tab_, env_, state_), std::move(gestures), this);
  pages_->addWidget(cards_);

  QPointer<PlatformFFI> ffi(env_.ffi);
  OnlineCheckScheduler::Core core;
  core.queryOnlines = [ffi](const QStringList& ids) {
    if (!ffi || !ffi->isBound()) return;
    auto sent = ffi->bind().queryOnlines(ids);
    Q_UNUSED(sent);  // answered by "callback_query_onlines"
  };
  // The capture is read before the first suspension only: the scheduler may go while it waits.
  core.usingPublicServer = [ffi]() -> QCoro::Task<bool> {
    if (!ffi || !ffi->isBound()) co_return true;
    auto asking = ffi->bind().mainIsUsingPublicServer();
    co_return co_await std::move(asking);
  };
  scheduler_ = new OnlineCheckScheduler(std::move(core), env_.clock ? *env_.clock : utils::UiClock::system(), this);

  connect(model_, &Peers::changed, this, &PeersView::scheduleRebuild);
  connect(&state_.searchText, &utils::ObservableText::changed, this, &PeersView::scheduleRebuild);
  connect(&state_.sort, &utils::ObservableText::changed, this, &PeersView::scheduleRebuild);
  connect(&state_.cardUiType, &utils::ObservableCount::changed, this, [this] {
    cards_->setLook(state_.look());
    reportVisible(false);
  });
  connect(&env_.bundle->peerTabModel(), &model::PeerTabModel::changed, cards_->viewport(),
          qOverload<>(&QWidget::update));
  connect(cards_->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { reportVisible(true); });

  desktop::WindowEventSource* events = env_.windowEvents;
  if (!events) events = new desktop::QtWindowEventSource(this);
  connect(events, &desktop::WindowEventSource::focus, scheduler_, &OnlineCheckScheduler::focus);
  connect(events, &desktop::WindowEventSource::blur, scheduler_, &OnlineCheckScheduler::blur);

  scheduler_->start();
  if (!model_->peers() || model_->peers()->isEmpty()) {
    rebuild();
  } else {
    pages_->setCurrentWidget(spinner_);
    scheduleRebuild();
  }
}

PeersView::~PeersView() { scheduler_->dispose(); }

QString PeersView::tr(const QString& key) const { return env_.translate ? env_.translate(key) : key; }

bool PeersView::showsTip() const { return pages_->currentWidget() == tip_; }
bool PeersView::showsSpinner() const { return pages_->currentWidget() == spinner_; }
QString PeersView::tipText() const { return tipLabel_->text(); }

void PeersView::scheduleRebuild() {
  if (rebuildPending_) return;
  rebuildPending_ = true;
  QTimer::singleShot(0, this, [this] {
    if (rebuildPending_) rebuild();
  });
}

void PeersView::showTip() {
  shown_.clear();
  cards_->cards().setPeers({});
  env_.bundle->peerTabModel().setCurrentTabCachedPeers({});
  tipLabel_->setText(tr(emptyTipKey(model_ ? model_->loadEventName() : QString())));
  pages_->setCurrentWidget(tip_);
}

void PeersView::rebuild() {
  rebuildPending_ = false;
  if (!model_) return;
  const PeerListPtr& all = model_->peers();
  if (!all || all->isEmpty()) {
    showTip();
    return;
  }
  MatchContext context;
  context.tab = tab_;
  context.loadEventName = model_->loadEventName();
  context.filter = filter_;
  context.writeOption = state_.options().write;
  PeerList matched = matchPeers(state_.searchText.value(), state_.sort.value(), *all, context);
  if (matched.size() > kMaxPeerCards) matched.resize(kMaxPeerCards);
  if (sameRecords(matched, shown_)) {
    cards_->viewport()->update();  // only online marks changed: keep the scroll position
  } else {
    shown_ = matched;
    cards_->cards().setPeers(shown_);
  }
  env_.bundle->peerTabModel().setCurrentTabCachedPeers(shown_);
  pages_->setCurrentWidget(cards_);
  if (model_->lastEvent() == UpdateEvent::load) scheduler_->loaded(idsOf(shown_));
  reportVisible(false);
}

QStringList PeersView::idsOnScreen() const {
  QStringList ids;
  if (pages_->currentWidget() != cards_ || !cards_->isVisible()) return ids;
  const QRect viewport = cards_->viewport()->rect();
  const auto& model = cards_->cards();
  for (int row = 0; row < model.rowCount(); ++row) {
    if (cards_->visualRect(model.index(row)).intersects(viewport)) ids.append(model.peerAt(row)->id);
  }
  return ids;
}

void PeersView::reportVisible(bool always) {
  const QStringList ids = idsOnScreen();
  if (!always && ids == scheduler_->visibleIds()) return;
  scheduler_->setVisibleIds(ids);
}

void PeersView::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() != QEvent::PaletteChange || !cards_ || !env_.bundle) return;
  if (MyTheme* theme = env_.bundle->env().theme) {
    cards_->delegate().look().theme = theme->toolkit();
    cards_->viewport()->update();
  }
}

void PeersView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // The list lays its rows out again on the next turn: count what it shows then.
  QTimer::singleShot(0, this, [this] { reportVisible(false); });
}

BasePeersView::BasePeersView(PeerTabIndex index, Filter filter, peer_card::CardKind builder, PeersViewEnv env,
                             QWidget* parent)
    : PeersView(index, modelFor(index, env), std::move(filter), builder, env, parent) {}

void BasePeersView::showEvent(QShowEvent* event) {
  PeersView::showEvent(event);
  if (!event->spontaneous()) startLoad();  // a window coming back from the dock loads nothing
  QTimer::singleShot(0, this, [this] { reportVisible(false); });
}

RecentPeersView::RecentPeersView(PeersViewEnv env, QWidget* parent)
    : BasePeersView(PeerTabIndex::recent, {}, peer_card::CardKind::recent, std::move(env), parent) {}

void RecentPeersView::startLoad() {
  if (!env().ffi->isBound()) return;
  auto loading = env().ffi->bind().mainLoadRecentPeers();
  Q_UNUSED(loading);  // the list comes back as "load_recent_peers"
}

FavoritePeersView::FavoritePeersView(PeersViewEnv env, QWidget* parent)
    : BasePeersView(PeerTabIndex::fav, {}, peer_card::CardKind::fav, std::move(env), parent) {}

void FavoritePeersView::startLoad() {
  if (!env().ffi->isBound()) return;
  auto loading = env().ffi->bind().mainLoadFavPeers();
  Q_UNUSED(loading);
}

DiscoveredPeersView::DiscoveredPeersView(PeersViewEnv env, QWidget* parent)
    : BasePeersView(PeerTabIndex::lan, {}, peer_card::CardKind::lan, std::move(env), parent) {}

void DiscoveredPeersView::startLoad() {
  if (!env().ffi->isBound()) return;
  auto& core = env().ffi->bind();
  auto loading = core.mainLoadLanPeers();
  auto discovering = core.mainDiscover();
  Q_UNUSED(loading);
  Q_UNUSED(discovering);
}

QWidget* makePeersView(int tabIndex, PeersViewEnv env, QWidget* parent) {
  switch (tabIndex) {
    case static_cast<int>(PeerTabIndex::recent):
      return new RecentPeersView(std::move(env), parent);
    case static_cast<int>(PeerTabIndex::fav):
      return new FavoritePeersView(std::move(env), parent);
    case static_cast<int>(PeerTabIndex::lan):
      return new DiscoveredPeersView(std::move(env), parent);
    default:
      return nullptr;
  }
}

}  // namespace kestrine::ui::peers_view
