#include "common/widgets/peer_tab_page/peer_tab_page.h"

#include <QDesktopServices>
#include <QHBoxLayout>
#include <QLabel>
#include <QLoggingCategory>
#include <QMouseEvent>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

#include "utils/option_helpers.h"
#include "common/overlay_dialogs.h"
#include "utils/text_helpers.h"
#include "common/widgets/dialog/peer_selection_dialogs.h"
#include "common/widgets/peer_card/peer_card_actions.h"
#include "common/widgets/peer_tab_page/peer_tab_bar.h"
#include "common/widgets/peer_tab_page/selection_bar.h"
#include "common/widgets/peers_view/peer_dropdowns.h"
#include "common/widgets/peers_view/peer_search_bar.h"
#include "common/widgets/peers_view/peers_view_state.h"
#include "common/widgets/peers_view/refresh_button.h"
#include "generated_bridge/kestrine_impl.h"
#include "models/ab_model.h"
#include "models/group_model.h"
#include "models/model/ffi.h"
#include "utils/native_model.h"
#include "models/peer_tab_model.h"
#include "models/user_model.h"

Q_DECLARE_LOGGING_CATEGORY(lcPeerTabPage)

namespace kestrine::ui::peer_tab {

namespace {

const QString kTabIndexKey = QStringLiteral("peer-tab-index");
const QString kTabVisibleKey = QStringLiteral("peer-tab-visible");
const QString kCardUiTypeKey = QStringLiteral("peer-card-ui-type");
const QString kHideTagsPanelKey = QStringLiteral("hideAbTagsPanel");

constexpr int kRowHeight = 32;
constexpr int kRowRightMargin = 12;
constexpr int kBodyGap = 12;

QStringList idsOf(const PeerList& peers) {
  QStringList ids;
  for (const auto& p : peers) ids << p->id;
  return ids;
}

}  // namespace

QWidget* placeholderBody(int tabIndex, const std::function<QString(const QString&)>& translate, QWidget* parent) {
  const QString& name = peerTabEntries()[std::clamp(tabIndex, 0, 4)].name;
  auto* label = new QLabel(translate ? translate(name) : name, parent);
  label->setTextFormat(Qt::PlainText);
  label->setObjectName(QStringLiteral("peerTabPlaceholder"));
  label->setAlignment(Qt::AlignCenter);
  label->setEnabled(false);
  return label;
}

PeerTabPage::PeerTabPage(PeerTabPageEnv env, QWidget* parent) : QWidget(parent), env_(std::move(env)) {
  setObjectName(QStringLiteral("peerTabPage"));
  if (!env_.translate) {
    QPointer<PlatformFFI> ffi(env_.ffi);
    env_.translate = [ffi](const QString& t) { return ffi && ffi->isBound() ? ui::translate(*ffi, t) : t; };
  }
  if (!env_.toast) {
    QPointer<model::FFI> b(env_.bundle);
    env_.toast = [b](const QString& text, bool red) {
      if (!b || !b->dialogManager().overlay()) return;
      QWidget* toast = ui::showToast(b->dialogManager().overlay(), text, b->dialogManager().theme());
      if (toast && red) {
        toast->setStyleSheet(QStringLiteral("QLabel#toast { background: #F44336; color: white; border-radius: 8px;"
                                            " padding: 10px 16px; font-size: 18px; font-weight: 300; }"));
      }
    };
  }
  if (!env_.openUrl) env_.openUrl = [](const QUrl& url) { QDesktopServices::openUrl(url); };
  if (!env_.nextFrame) {
    env_.nextFrame = [this](std::function<void()> run) { QTimer::singleShot(0, this, std::move(run)); };
  }
  auto& tabs = env_.bundle->peerTabModel();

  // Construction: the locks, then the looks the user chose earlier.
  visibilityLock_ = fixed(kTabVisibleKey);
  indexFixed_ = fixed(kTabIndexKey);
  views_ = &PeersViewState::of(*env_.registry, PeersViewState::coreOptions(*env_.ffi));
  hideTagsPanel_ = &hideAbTagsPanelFlag(*env_.registry);
  if (env_.ffi->isBound()) {
    auto& core = env_.ffi->bind();
    const PageOptions o = readPageOptions(core.getLocalOvrinOption(kCardUiTypeKey), core.mainGetLocalOption(kHideTagsPanelKey));
    if (o.cardUiType) views_->setLook(*o.cardUiType);
    hideTagsPanel_->set(o.hideAbTagsPanel);
  }

  const QColor ink = palette().color(QPalette::WindowText);
  auto* page = new QVBoxLayout(this);
  page->setContentsMargins(0, 0, 0, kBodyGap);
  page->setSpacing(kBodyGap);
  auto* rowBox = new QHBoxLayout;
  rowBox->setContentsMargins(0, 0, kRowRightMargin, 0);
  row_ = new QStackedWidget(this);
  row_->setFixedHeight(kRowHeight);
  rowBox->addWidget(row_);
  page->addLayout(rowBox);

  toolbarRow_ = new QWidget(row_);
  toolbarRow_->setObjectName(QStringLiteral("peerTabToolbar"));
  auto* bar = new QHBoxLayout(toolbarRow_);
  bar->setContentsMargins(0, 0, 0, 0);
  bar->setSpacing(4);
  QPointer<PeerTabPage> self(this);
  tabBar_ = new PeerTabBar(tabs,
                           {[this](int tab) { tabClicked(tab); }, [this](QPoint at) { openVisibilityMenu(at); }},
                           toolbarRow_);
  bar->addWidget(tabBar_, 1);
  search_ = new PeerSearchBar(*views_, env_.translate, toolbarRow_);
  bar->addWidget(search_);
  abRefresh_ = new RefreshButton(&abLoading_, [this] { refresh(); }, peerGlyph(PeerGlyph::refresh, ink),
                                 tr(QStringLiteral("Refresh")), toolbarRow_);
  abRefresh_->setObjectName(QStringLiteral("abRefreshButton"));
  bar->addWidget(abRefresh_);
  groupRefresh_ = new RefreshButton(&groupLoading_, [this] { refresh(); }, peerGlyph(PeerGlyph::refresh, ink),
                                    tr(QStringLiteral("Refresh")), toolbarRow_);
  groupRefresh_->setObjectName(QStringLiteral("groupRefreshButton"));
  bar->addWidget(groupRefresh_);
  select_ = new HoverIconButton(peerGlyph(PeerGlyph::checkbox, ink), tr(QStringLiteral("Select")), [self](QPoint) {
    if (self) self->env_.bundle->peerTabModel().setMultiSelectionMode(true);
  }, toolbarRow_);
  select_->setObjectName(QStringLiteral("selectButton"));
  bar->addWidget(select_);
  view_ = new PeerViewDropdown(*views_, fixed(kCardUiTypeKey), env_.translate, toolbarRow_);
  bar->addWidget(view_);
  sort_ = new PeerSortDropdown(*views_, env_.translate, toolbarRow_);
  bar->addWidget(sort_);
  webConsole_ = new HoverIconButton(peerGlyph(PeerGlyph::web, ink), tr(QStringLiteral("ab_web_console_tip")),
                                    [self](QPoint) {
                                      if (self) peer_card::runDetached(self->openWebConsole(), "web console");
                                    },
                                    toolbarRow_);
  webConsole_->setObjectName(QStringLiteral("webConsoleButton"));
  bar->addWidget(webConsole_);
  toggleTags_ = new HoverIconButton(peerGlyph(PeerGlyph::tag, ink), tr(QStringLiteral("Toggle Tags")), [self](QPoint) {
    if (self) peer_card::runDetached(self->toggleTags(), "toggle tags");
  }, toolbarRow_);
  toggleTags_->setObjectName(QStringLiteral("toggleTagsButton"));
  toggleTags_->highlightWhenFalse(hideTagsPanel_);
  bar->addWidget(toggleTags_);
  // Their ink was taken before the window's theme reached them: they follow its text colour.
  for (HoverIconButton* b : {static_cast<HoverIconButton*>(abRefresh_), static_cast<HoverIconButton*>(groupRefresh_),
                             select_, webConsole_, toggleTags_}) {
    if (b) b->setInkFollowsText(true);
  }
  row_->addWidget(toolbarRow_);

  SelectionBar::Hooks sh;
  sh.translate = env_.translate;
  sh.remove = [this] { deleteSelected(); };
  sh.addFav = [this] { addSelectedToFavorites(); };
  sh.addToAb = [this] { addSelectedToAb(); };
  sh.editTag = [this] { editSelectedTags(); };
  sh.selectAll = [this] { env_.bundle->peerTabModel().selectAll(); };
  sh.close = [this] { env_.bundle->peerTabModel().setMultiSelectionMode(false); };
  selectionBar_ = new SelectionBar(std::move(sh), row_);
  row_->addWidget(selectionBar_);

  bodyLayout_ = new QVBoxLayout;
  bodyLayout_->setContentsMargins(0, 0, 0, 0);
  page->addLayout(bodyLayout_, 1);

  connect(&tabs, &model::PeerTabModel::changed, this, [this] { rebuild(); });
  connect(&env_.bundle->abModel(), &AbModel::changed, this, [this] {
    updateLoading();
    rebuild();
  });
  connect(&env_.bundle->abModel(), &AbModel::booksChanged, this, [this] {
    updateLoading();
    rebuild();
  });
  connect(&env_.bundle->groupModel(), &GroupModel::changed, this, [this] { updateLoading(); });
  connect(&env_.bundle->userModel(), &UserModel::changed, this, [this] { rebuild(); });
  updateLoading();
  rebuild();
}

PeerTabPage::~PeerTabPage() {
  if (menu_) menu_->close();
}

QString PeerTabPage::tr(const QString& key) const { return env_.translate(key); }

bool PeerTabPage::fixed(const QString& key) const { return env_.options && env_.options->isOptionFixed(key); }

void PeerTabPage::updateLoading() {
  // A book tells its own loading; follow whichever book is current.
  BaseAb* book = &env_.bundle->abModel().current();
  if (book != book_) {
    disconnect(bookChanged_);
    book_ = book;
    bookChanged_ = connect(book, &BaseAb::changed, this, [this] {
      updateLoading();
      rebuild();
    });
  }
  abLoading_.set(env_.bundle->abModel().currentAbLoading());
  groupLoading_.set(env_.bundle->groupModel().isPulling);
}

ToolbarPlan PeerTabPage::toolbarPlanNow() const {
  auto& tabs = env_.bundle->peerTabModel();
  auto& ab = env_.bundle->abModel();
  BaseAb& book = ab.current();
  ToolbarInputs in;
  in.currentTab = tabs.currentTab();
  in.hasCachedPeers = !tabs.currentTabCachedPeers().isEmpty();
  in.loggedIn = env_.bundle->userModel().isLogin();
  in.legacyMode = ab.legacyMode;
  in.dummyBook = dynamic_cast<DummyAb*>(&book) != nullptr;
  in.personalBook = book.isPersonal();
  if (auto* shared = dynamic_cast<Ab*>(&book)) in.bookRule = shared->profile().rule;
  return toolbarPlan(in);
}

SelectionPlan PeerTabPage::selectionPlanNow() const {
  auto& tabs = env_.bundle->peerTabModel();
  auto& ab = env_.bundle->abModel();
  SelectionInputs in;
  in.currentTab = tabs.currentTab();
  in.selected = static_cast<int>(tabs.selectedPeers().size());
  in.shown = static_cast<int>(tabs.currentTabCachedPeers().size());
  in.loggedIn = env_.bundle->userModel().isLogin();
  in.canWrite = ab.addressBooksCanWrite();
  in.currentBook = ab.currentName;
  in.currentBookHasTags = !ab.currentAbTags().isEmpty();
  return selectionPlan(in);
}

void PeerTabPage::rebuild() {
  auto& tabs = env_.bundle->peerTabModel();
  tabBar_->rebuild();
  row_->setCurrentWidget(tabs.multiSelectionMode() ? static_cast<QWidget*>(selectionBar_) : toolbarRow_);
  updateToolbar();
  updateSelectionBar();
  const QList<int> shown = tabs.visibleEnabledOrderedIndexs();
  if (shown.isEmpty()) {
    showBody(-1);
    return;
  }
  if (!shown.contains(tabs.currentTab())) {
    // The model moves the current tab off a hidden one; this is the last guard.
    showBody(static_cast<int>(PeerTabIndex::recent));
    if (!repairPending_) {
      qCWarning(lcPeerTabPage) << "should not happen! currentTab not in visibleIndexs";
      repairPending_ = true;
      QPointer<PeerTabPage> self(this);
      env_.nextFrame([self] {
        if (!self) return;
        self->repairPending_ = false;
        auto& t = self->env_.bundle->peerTabModel();
        const QList<int> now = t.visibleEnabledOrderedIndexs();
        if (!now.isEmpty() && !now.contains(t.currentTab())) t.setCurrentTab(now.first());
      });
    }
    return;
  }
  showBody(tabs.currentTab());
}

void PeerTabPage::updateToolbar() {
  const ToolbarPlan p = toolbarPlanNow();
  const int tab = env_.bundle->peerTabModel().currentTab();
  abRefresh_->setVisible(p.refresh && tab == static_cast<int>(PeerTabIndex::ab));
  groupRefresh_->setVisible(p.refresh && tab == static_cast<int>(PeerTabIndex::group));
  select_->setVisible(p.select);
  sort_->setVisible(p.sort);
  webConsole_->setVisible(p.webConsole);
  toggleTags_->setVisible(p.toggleTags);
}

void PeerTabPage::updateSelectionBar() {
  selectionBar_->apply(selectionPlanNow(), static_cast<int>(env_.bundle->peerTabModel().selectedPeers().size()));
}

void PeerTabPage::showBody(int tab) {
  if (tab == bodyTab_ && body_) return;
  // A list's state lives only while its tab is current.
  if (body_) {
    body_->hide();
    body_->removeEventFilter(this);
    body_->deleteLater();
  }
  bodyTab_ = tab;
  QWidget* made = nullptr;
  if (tab < 0) {
    made = new QWidget(this);
    made->setObjectName(QStringLiteral("peerTabEmptyBody"));
    made->installEventFilter(this);
  } else if (env_.makeBody) {
    made = env_.makeBody(tab, this);
  }
  if (!made) made = placeholderBody(tab, env_.translate, this);
  body_ = made;
  bodyLayout_->addWidget(made);
  made->show();
}

bool PeerTabPage::eventFilter(QObject* watched, QEvent* event) {
  if (watched == body_ && bodyTab_ < 0 && event->type() == QEvent::MouseButtonPress) {
    auto* e = static_cast<QMouseEvent*>(event);
    if (e->button() == Qt::RightButton) {
      openVisibilityMenu(e->globalPosition().toPoint());
      return true;
    }
  }
  return QWidget::eventFilter(watched, event);
}

void PeerTabPage::handleTabSelection(int index) {
  if (index < 0 || index >= model::kPeerTabCount) return;
  auto& tabs = env_.bundle->peerTabModel();
  if (index != tabs.currentTab()) tabs.setCurrentTabCachedPeers({});
  tabs.setCurrentTab(index);
  peer_card::runDetached(runLoadAction(index, false, &env_.bundle->abModel(), &env_.bundle->groupModel()), "tab load");
}

void PeerTabPage::tabClicked(int index) {
  if (indexFixed_) return;
  handleTabSelection(index);
  if (!env_.ffi->isBound()) return;
  auto storing = env_.ffi->bind().setLocalOvrinOption(kTabIndexKey, QString::number(index));
  peer_card::runDetached(std::move(storing), "store the tab");
}

void PeerTabPage::refresh() {
  const int tab = env_.bundle->peerTabModel().currentTab();
  peer_card::runDetached(runLoadAction(tab, std::nullopt, &env_.bundle->abModel(), &env_.bundle->groupModel()),
                         "refresh");
}

void PeerTabPage::openVisibilityMenu(const QPoint& global) {
  if (menu_) menu_->close();
  auto& tabs = env_.bundle->peerTabModel();
  auto* menu = new StayOpenMenu(this);
  menu->setObjectName(QStringLiteral("peerTabVisibilityMenu"));
  menu->setAttribute(Qt::WA_DeleteOnClose);
  QPointer<model::PeerTabModel> model(&tabs);
  for (const VisibilityEntry& e :
       visibilityEntries(tabs.tabOrder(), tabs.tabEnabled(), tabs.tabVisible(), visibilityLock_, env_.translate)) {
    QAction* a = menu->addAction(e.label);
    a->setCheckable(true);
    a->setChecked(e.checked);
    a->setEnabled(e.enabled);
    a->setData(e.index);
    StayOpenMenu::keepOpen(a);
    connect(a, &QAction::toggled, menu, [model, index = e.index](bool on) {
      if (model) model->setTabVisible(index, on);
    });
  }
  menu_ = menu;
  menu->popup(global);
}

QCoro::Task<void> PeerTabPage::openWebConsole() {
  if (!env_.ffi->isBound()) co_return;
  QPointer<PeerTabPage> self(this);
  auto reading = env_.ffi->bind().mainGetApiServer();
  const QString address = co_await reading;
  if (!self) co_return;
  const QUrl url(address.trimmed());
  // Only a web address is handed to the browser.
  if (!url.isValid() || url.host().isEmpty() ||
      (url.scheme() != QLatin1String("https") && url.scheme() != QLatin1String("http"))) {
    qCWarning(lcPeerTabPage) << "no web console at" << address;
    co_return;
  }
  env_.openUrl(url);
}

QCoro::Task<void> PeerTabPage::toggleTags() {
  if (!env_.ffi->isBound()) co_return;
  QPointer<PeerTabPage> self(this);
  const bool hide = !hideTagsPanel_->value();
  const bool custom = env_.options && env_.options->isCustomClient();
  auto storing = env_.ffi->bind().mainSetLocalOption(kHideTagsPanelKey, toggledTagsPanelValue(hide, custom));
  co_await storing;
  if (!self) co_return;
  hideTagsPanel_->set(hide);
}

SelectionEnv PeerTabPage::selectionEnv() const {
  SelectionEnv e;
  e.ffi = env_.ffi;
  e.ab = &env_.bundle->abModel();
  e.tabs = &env_.bundle->peerTabModel();
  e.toast = env_.toast;
  e.translate = env_.translate;
  return e;
}

void PeerTabPage::deleteSelected() {
  auto& tabs = env_.bundle->peerTabModel();
  const int tab = tabs.currentTab();
  const QStringList ids = idsOf(tabs.selectedPeers());
  if (ids.isEmpty()) return;
  const SelectionEnv env = selectionEnv();
  dialog::deleteConfirmDialog(
      env_.bundle->dialogManager(),
      [env, tab, ids]() -> QCoro::Task<void> {
        auto deleting = deleteSelection(env, tab, ids);
        co_await deleting;
      },
      tr(QStringLiteral("Delete")));
}

void PeerTabPage::addSelectedToFavorites() {
  const QStringList ids = idsOf(env_.bundle->peerTabModel().selectedPeers());
  if (ids.isEmpty()) return;
  peer_card::runDetached(
      [](SelectionEnv env, QStringList ids) -> QCoro::Task<void> {
        auto adding = addSelectionToFavorites(env, ids);
        co_await adding;
      }(selectionEnv(), ids),
      "add to favourites");
}

void PeerTabPage::addSelectedToAb() {
  auto& tabs = env_.bundle->peerTabModel();
  PeerList copies;
  for (const auto& p : tabs.selectedPeers()) copies << Peer::copy(*p);
  if (copies.isEmpty()) return;
  dialog::addPeersToAbDialog(env_.bundle->dialogManager(),
                             dialog::abBookEnv(env_.bundle->abModel(), &tabs, env_.toast, env_.translate), copies);
  tabs.setMultiSelectionMode(false);
}

void PeerTabPage::editSelectedTags() {
  auto& ab = env_.bundle->abModel();
  const QStringList ids = idsOf(env_.bundle->peerTabModel().selectedPeers());
  if (ids.isEmpty()) return;
  QPointer<AbModel> book(&ab);
  const SelectionEnv env = selectionEnv();
  dialog::editAbTagDialog(
      env_.bundle->dialogManager(), ab.currentAbTags(), {},
      [book](const QString& tag) { return book ? QColor::fromRgba(book->getCurrentAbTagColor(tag)) : QColor(); },
      [env, ids](QStringList tags) -> QCoro::Task<void> {
        auto changing = changeSelectionTags(env, ids, tags);
        co_await changing;
      });
}

}  // namespace kestrine::ui::peer_tab
