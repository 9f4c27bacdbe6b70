#include "common/widgets/peers_view/peer_dropdowns.h"

#include <QActionGroup>
#include <QKeyEvent>
#include <QMouseEvent>

#include "common/widgets/peers_view/peer_glyphs.h"

namespace kestrine::ui {

namespace {

const QString kCardUiTypeKey = QStringLiteral("peer-card-ui-type");
const QString kSortKey = QStringLiteral("peer-sorting");

bool keepsOpen(const QAction* a) { return a && a->isEnabled() && a->property("keepOpen").toBool(); }

PeerGlyph glyphOf(peer_card::PeerUiType t) {
  switch (t) {
    case peer_card::PeerUiType::grid:
      return PeerGlyph::bigTiles;
    case peer_card::PeerUiType::tile:
      return PeerGlyph::smallTiles;
    case peer_card::PeerUiType::list:
      break;
  }
  return PeerGlyph::list;
}

QAction* heading(QMenu* menu, const QString& text) {
  QAction* a = menu->addAction(text);
  a->setEnabled(false);
  menu->addSeparator();
  return a;
}

}  // namespace

void StayOpenMenu::mouseReleaseEvent(QMouseEvent* event) {
  QAction* a = actionAt(event->position().toPoint());
  if (event->button() == Qt::LeftButton && keepsOpen(a)) {
    a->trigger();
    return;
  }
  QMenu::mouseReleaseEvent(event);
}

void StayOpenMenu::keyPressEvent(QKeyEvent* event) {
  if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || event->key() == Qt::Key_Space) &&
      keepsOpen(activeAction())) {
    activeAction()->trigger();
    return;
  }
  QMenu::keyPressEvent(event);
}

const QStringList& peerSortKeys() {
  static const QStringList keys{QStringLiteral("Remote ID"), QStringLiteral("Remote Host"), QStringLiteral("Username"),
                                QStringLiteral("Status")};
  return keys;
}

PeerViewDropdown::PeerViewDropdown(PeersViewState& state, bool fixed, std::function<QString(const QString&)> translate,
                                   QWidget* parent)
    : HoverIconButton(QIcon(), QString(), {}, parent), state_(&state), fixed_(fixed), tr_(std::move(translate)) {
  if (!tr_) tr_ = [](const QString& t) { return t; };
  setObjectName(QStringLiteral("peerViewDropdown"));
  setInkFollowsText(true);
  setToolTip(tr_(QStringLiteral("Change view")));
  onPress_ = [this](QPoint at) { openAt(at); };
  connect(&state.cardUiType, &utils::ObservableCount::changed, this, [this] { updateIcon(); });
  updateIcon();
}

void PeerViewDropdown::updateIcon() {
  if (state_) setIcon(peerGlyph(glyphOf(state_->look()), palette().color(QPalette::WindowText)));
}

void PeerViewDropdown::openAt(const QPoint& global) {
  if (!state_ || menu_) return;
  auto* menu = new QMenu(this);
  menu->setObjectName(QStringLiteral("peerViewMenu"));
  menu->setAttribute(Qt::WA_DeleteOnClose);
  heading(menu, tr_(QStringLiteral("Change view")));
  auto* group = new QActionGroup(menu);
  const std::pair<peer_card::PeerUiType, const char*> types[] = {{peer_card::PeerUiType::grid, "Big tiles"},
                                                                  {peer_card::PeerUiType::tile, "Small tiles"},
                                                                  {peer_card::PeerUiType::list, "List"}};
  for (const auto& entry : types) {
    // A named copy: clang 14 cannot capture a structured binding in the lambda below.
    const peer_card::PeerUiType type = entry.first;
    QAction* a = menu->addAction(tr_(QString::fromLatin1(entry.second)));
    a->setCheckable(true);
    a->setChecked(state_->look() == type);
    a->setEnabled(!fixed_);
    group->addAction(a);
    QPointer<PeersViewState> st = state_;
    connect(a, &QAction::triggered, this, [st, type] {
      if (!st) return;
      st->setLook(type);
      if (st->options().write) st->options().write(kCardUiTypeKey, QString::number(static_cast<int>(type)));
    });
  }
  menu_ = menu;
  menu->popup(global);
}

PeerSortDropdown::PeerSortDropdown(PeersViewState& state, std::function<QString(const QString&)> translate,
                                   QWidget* parent)
    : HoverIconButton(peerGlyph(PeerGlyph::sort, parent ? parent->palette().color(QPalette::WindowText) : Qt::black),
                      QString(), {}, parent),
      state_(&state),
      tr_(std::move(translate)) {
  if (!tr_) tr_ = [](const QString& t) { return t; };
  setObjectName(QStringLiteral("peerSortDropdown"));
  setInkFollowsText(true);
  setToolTip(tr_(QStringLiteral("Sort by")));
  onPress_ = [this](QPoint at) { openAt(at); };
  // A stale or foreign stored sort (an empty one too) is replaced once, here.
  if (!peerSortKeys().contains(state.sort.value())) {
    state.sort.set(peerSortKeys().first());
    if (state.options().write) state.options().write(kSortKey, peerSortKeys().first());
  }
}

void PeerSortDropdown::openAt(const QPoint& global) {
  if (!state_ || menu_) return;
  auto* menu = new StayOpenMenu(this);
  menu->setObjectName(QStringLiteral("peerSortMenu"));
  menu->setAttribute(Qt::WA_DeleteOnClose);
  heading(menu, tr_(QStringLiteral("Sort by")));
  auto* group = new QActionGroup(menu);
  for (const QString& key : peerSortKeys()) {
    QAction* a = menu->addAction(tr_(key));
    a->setCheckable(true);
    a->setChecked(state_->sort.value() == key);
    StayOpenMenu::keepOpen(a);
    group->addAction(a);
    QPointer<PeersViewState> st = state_;
    connect(a, &QAction::triggered, this, [st, key] {
      if (!st) return;
      st->sort.set(key);
      if (st->options().write) st->options().write(kSortKey, key);
    });
  }
  menu_ = menu;
  menu->popup(global);
}

}  // namespace kestrine::ui
