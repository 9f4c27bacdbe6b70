#include "common/widgets/my_group/my_group.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>
#include <QStyle>
#include <QTextBoundaryFinder>
#include <QTimer>
#include <QVBoxLayout>

#include "models/shared_state.h"
#include "utils/text_helpers.h"
#include "common/widgets/my_group/my_group_rules.h"
#include "common/widgets/peer_card/peer_card_rules.h"
#include "models/group_model.h"
#include "models/model/ffi.h"
#include "models/user_model.h"
#include "common/widgets/shared_views.h"

namespace kestrine::ui::my_group {

namespace {

constexpr int kPanelWidth = 150;
constexpr QRgb kGroupColor = 0xFF0071FF;
const QString kSearchTag = QStringLiteral("searchUserController");

QString firstGrapheme(const QString& text) {
  QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
  const qsizetype end = finder.toNextBoundary();
  return end > 0 ? text.left(end).toUpper() : QString();
}

// Three small screens: a group of devices.
void paintGroupGlyph(QPainter& p, const QRectF& box) {
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  const QColor c = QColor::fromRgba(kGroupColor);
  p.setPen(QPen(c, 1.4));
  p.setBrush(Qt::NoBrush);
  const qreal s = box.width() / 20.0;
  const QPointF o = box.topLeft();
  p.drawRoundedRect(QRectF(o.x() + 6 * s, o.y() + 2.5 * s, 11 * s, 8 * s), 1.5 * s, 1.5 * s);
  p.setBrush(c);
  p.drawRoundedRect(QRectF(o.x() + 2 * s, o.y() + 8 * s, 10 * s, 7.5 * s), 1.5 * s, 1.5 * s);
  p.drawLine(QPointF(o.x() + 5 * s, o.y() + 18 * s), QPointF(o.x() + 9 * s, o.y() + 18 * s));
  p.restore();
}

// A magnifying glass.
QPixmap searchGlyph() {
  QPixmap pixmap(32, 32);
  pixmap.setDevicePixelRatio(2);
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(QColor(0x80, 0x80, 0x80), 1.5, Qt::SolidLine, Qt::RoundCap));
  p.drawEllipse(QRectF(3, 3, 7.5, 7.5));
  p.drawLine(QPointF(9.5, 9.5), QPointF(13, 13));
  return pixmap;
}

}  // namespace

utils::ObservableText& searchUserController(SharedStateRegistry& registry) {
  if (auto* text = registry.find<utils::ObservableText>(kSearchTag)) return *text;
  registry.put<utils::ObservableText>(kSearchTag, std::make_unique<utils::ObservableText>());
  return *registry.find<utils::ObservableText>(kSearchTag);
}

// ---- MyGroupPeerView --------------------------------------------------------------------------

MyGroupPeerView::MyGroupPeerView(peers_view::PeersViewEnv env, QWidget* parent)
    : BasePeersView(PeerTabIndex::group, peerFilter(env.bundle->groupModel()), peer_card::CardKind::group, env,
                    parent) {
  setObjectName(QStringLiteral("myGroupPeerView"));
}

// ---- AccessibleItem ---------------------------------------------------------------------------

namespace {
// A label that ends in an ellipsis when the narrow panel cannot hold it (the whole text is the
// item's tooltip), instead of being cut off mid-letter.
class ElidingLabel : public QLabel {
 public:
  ElidingLabel(QString text, QWidget* parent) : QLabel(parent), full_(std::move(text)) {
    setTextFormat(Qt::PlainText);
    setText(full_);
  }

 protected:
  void resizeEvent(QResizeEvent* event) override {
    QLabel::resizeEvent(event);
    setText(QFontMetricsF(font()).elidedText(full_, Qt::ElideRight, qreal(contentsRect().width())));
  }

 private:
  QString full_;
};
}  // namespace

AccessibleItem::AccessibleItem(bool isDeviceGroup, QString name, QString label, QColor avatar, bool me, bool picked,
                               std::function<void()> onTap, QWidget* parent)
    : QWidget(parent),
      group_(isDeviceGroup),
      name_(std::move(name)),
      label_(std::move(label)),
      me_(me),
      picked_(picked),
      onTap_(std::move(onTap)) {
  setObjectName(group_ ? QStringLiteral("accessibleGroup") : QStringLiteral("accessibleUser"));
  setFixedHeight(32);
  setCursor(Qt::PointingHandCursor);
  setToolTip(plainToolTip(label_));
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(28, 0, 4, 0);
  row->setSpacing(4);
  auto* text = new ElidingLabel(label_, this);
  text->setObjectName(QStringLiteral("accessibleLabel"));
  text->setMinimumWidth(0);
  text->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  text->setStyleSheet(QStringLiteral("background: transparent;"));
  row->addWidget(text, 1);
  if (me_) {
    auto* badge = new QLabel(this);
    badge->setTextFormat(Qt::PlainText);
    badge->setObjectName(QStringLiteral("accessibleMe"));
    badge->setStyleSheet(QStringLiteral("QLabel { color: rgba(0,113,255,200); background: rgba(0,113,255,20);"
                                        " border: 1px solid rgba(0,113,255,100); border-radius: 2px;"
                                        " font-size: 10px; padding: 0 3px; }"));
    badge->setFixedHeight(16);
    row->addWidget(badge, 0, Qt::AlignVCenter);
  }
  setProperty("avatarColor", avatar);
}

void AccessibleItem::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  if (picked_) p.fillRect(rect(), palette().color(QPalette::Highlight).lighter(170));
  const QRectF box(4, (height() - 20) / 2.0, 20, 20);
  if (group_) {
    paintGroupGlyph(p, box.adjusted(0.5, 0.5, -0.5, -0.5));
  } else {
    p.setPen(Qt::NoPen);
    p.setBrush(property("avatarColor").value<QColor>());
    p.drawEllipse(box);
    p.setPen(Qt::white);
    QFont f = font();
    f.setPixelSize(11);
    p.setFont(f);
    p.drawText(box, Qt::AlignCenter, firstGrapheme(label_));
  }
  QColor line = palette().color(QPalette::WindowText);
  line.setAlphaF(0.1);
  p.setPen(QPen(line, 0.7));
  p.drawLine(QPointF(0, height() - 0.35), QPointF(width(), height() - 0.35));
}

void AccessibleItem::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && onTap_) onTap_();
}

// ---- MyGroup ----------------------------------------------------------------------------------

MyGroup::MyGroup(address_book::AccountTabEnv env, QWidget* parent)
    : AccountTabBody(std::move(env), parent), model_(env_.peers.bundle->groupModel()) {
  setObjectName(QStringLiteral("myGroup"));
  auto* content = new QWidget(this);
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  banner_ = new utils::ErrorBanner(*env_.peers.ffi, theme(), error_, loading_, [this] {
    model_.pullError.clear();
    emit model_.changed();
  }, content);
  banner_->setObjectName(QStringLiteral("groupPullErrorBanner"));
  column->addWidget(banner_);

  auto* main = new QWidget(content);
  auto* row = new QHBoxLayout(main);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);
  column->addWidget(main, 1);

  panel_ = new QFrame(main);
  panel_->setObjectName(QStringLiteral("groupSidePanel"));
  panel_->setFixedWidth(kPanelWidth);
  panel_->setStyleSheet(QStringLiteral("QFrame#groupSidePanel { border: 1px solid rgba(128,128,128,60); border-radius: 6px; }"));
  auto* side = new QVBoxLayout(panel_);
  side->setContentsMargins(2, 2, 2, 2);
  side->setSpacing(0);
  search_ = new QLineEdit(panel_);
  search_->setObjectName(QStringLiteral("groupSearch"));
  search_->setFrame(false);
  search_->setStyleSheet(QStringLiteral("QLineEdit { border: none; background: transparent; padding: 4px; }"));
  search_->setPlaceholderText(tr(QStringLiteral("Search")));
  search_->addAction(QIcon(searchGlyph()), QLineEdit::LeadingPosition);
  utils::ObservableText& controller = searchUserController(*env_.peers.states);
  search_->setText(controller.value());
  connect(search_, &QLineEdit::textEdited, this, [this, &controller](const QString& text) {
    controller.set(text);
    setPick(model_, typed(pickOf(model_), text));
  });
  side->addWidget(search_);

  auto* scroll = new QScrollArea(panel_);
  scroll->setObjectName(QStringLiteral("groupListScroll"));
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  list_ = new QWidget(scroll);
  list_->setObjectName(QStringLiteral("groupList"));
  rows_ = new QVBoxLayout(list_);
  rows_->setContentsMargins(0, 0, 0, 0);
  rows_->setSpacing(0);
  rows_->addStretch();
  scroll->setWidget(list_);
  side->addWidget(scroll, 1);
  row->addWidget(panel_);
  row->addSpacing(12);

  peers_ = new MyGroupPeerView(env_.peers, main);
  row->addWidget(peers_, 1);

  connect(&model_, &GroupModel::changed, this, &MyGroup::scheduleRefresh);
  setContent(content);
  refresh();
}

QList<AccessibleItem*> MyGroup::items() const {
  QList<AccessibleItem*> out;
  for (int i = 0; i < rows_->count(); ++i)
    if (auto* item = qobject_cast<AccessibleItem*>(rows_->itemAt(i)->widget())) out << item;
  return out;
}

bool MyGroup::spinnerOnly() const {
  return model_.isPulling && model_.deviceGroups.isEmpty() && model_.users.isEmpty() &&
         (!model_.peers || model_.peers->isEmpty());
}

void MyGroup::scheduleRefresh() {
  if (refreshPending_) return;
  refreshPending_ = true;
  QTimer::singleShot(0, this, [this] {
    if (refreshPending_) refresh();
  });
}

void MyGroup::tap(bool isDeviceGroup, const QString& name) {
  setPick(model_, tapped(pickOf(model_), isDeviceGroup, name));
  refresh();
}

void MyGroup::refresh() {
  refreshPending_ = false;
  choose();
  loading_.set(model_.isPulling);
  error_.set(model_.pullError);
  const Pick pick = pickOf(model_);
  if (search_->text() != pick.search && !search_->hasFocus()) search_->setText(pick.search);

  const auto groups = visibleGroups(model_.deviceGroups, pick.search);
  const auto users = visibleUsers(model_.users, pick.search);
  const QStringList labels = userLabels(users);
  const QString me = env_.peers.bundle->userModel().userName();

  // The rows are made again only when what they show changed.
  QString key = QString::number(pick.isDeviceGroup) + QLatin1Char('\n') + pick.name + QLatin1Char('\n') + me;
  for (const auto& g : groups) key += QStringLiteral("\ng:") + g.name;
  for (qsizetype i = 0; i < users.size(); ++i) key += QStringLiteral("\nu:") + users[i].name + QLatin1Char('\t') + labels[i];
  if (key != shownKey_) {
    shownKey_ = key;
    for (AccessibleItem* item : items()) delete item;
    int at = 0;
    for (const auto& g : groups) {
      const QString name = g.name;
      rows_->insertWidget(at++, new AccessibleItem(true, name, name, {}, false, pick.isDeviceGroup && pick.name == name,
                                                   [this, name] { tap(true, name); }, list_));
    }
    for (qsizetype i = 0; i < users.size(); ++i) {
      const QString login = users[i].name;
      auto* item = new AccessibleItem(false, login, labels[i], str2color(login, 0xAF), !me.isEmpty() && login == me,
                                      !pick.isDeviceGroup && pick.name == login, [this, login] { tap(false, login); },
                                      list_);
      if (auto* badge = item->findChild<QLabel*>(QStringLiteral("accessibleMe"))) badge->setText(tr(QStringLiteral("Me")));
      rows_->insertWidget(at++, item);
    }
  }
  peers_->refilter();
}

QWidget* makeMyGroupView(address_book::AccountTabEnv env, QWidget* parent) { return new MyGroup(std::move(env), parent); }

}  // namespace kestrine::ui::my_group
