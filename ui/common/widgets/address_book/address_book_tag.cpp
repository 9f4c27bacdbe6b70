/*
 * Paints a peer's row of tag dots and runs the clickable tag chip. A tap on the chip calls the
 * callback it was given, while a right click or a long press opens a menu that renames, recolours
 * or deletes the tag through the book model. The chip keeps no selected state of its own: it asks
 * the TagSelection while painting and repaints on that object's changed signal. Picking a colour
 * waits in a coroutine, so the chip is looked up again through a guarded pointer before it is
 * used.
 */
#include "common/widgets/address_book/address_book_tag.h"

#include <QColorDialog>
#include <QGuiApplication>
#include <QStyleHints>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <qcoro/qcorosignal.h>

#include <algorithm>
#include <cmath>

#include "common/widgets/dialog/rename_dialog.h"
#include "models/ab_model.h"

namespace kestrine::ui::address_book {

TagPainter::TagPainter(const QList<QColor>& colors, double radius) : colors_(colors), radius_(radius) {
  // paint() walks from the right end leftwards, so reversing puts the first colour given at the
  // last, leftmost place, the one drawn as a full disc.
  std::reverse(colors_.begin(), colors_.end());
}

void TagPainter::paint(QPainter& painter) const {
  const double r = radius_;
  painter.save();
  painter.setPen(Qt::NoPen);
  const qsizetype n = colors_.size();
  for (qsizetype k = 0; k < n; ++k) {
    // With r = 4 and three colours the centres lie at x = -5, -10 and -15. The last disc reaches
    // to -19, which matches the 19 that width() returns.
    const QPointF centre(-(k + 1) * (r + 1), r);
    painter.setBrush(colors_[k]);
    if (k == n - 1) {
      painter.drawEllipse(centre, r, r);
      continue;
    }
    // Qt's angles turn counter-clockwise on screen, so the clockwise angles go in negated.
    QPainterPath path;
    // The path holds two segments that share a chord: the right part of the own disc and the
    // smaller right part of the cutting disc. Both run the same way round, so a winding fill would
    // paint them together; odd-even leaves the inner one out, and a crescent remains.
    path.setFillRule(Qt::OddEvenFill);
    const QRectF own(centre.x() - r, centre.y() - r, 2 * r, 2 * r);
    // The cutting disc sits r to the left, while the neighbour's centre is r + 1 away. That
    // difference is the free pixel.
    const QRectF cut = own.translated(-r, 0);
    path.arcMoveTo(own, -240);
    path.arcTo(own, -240, -240);
    path.arcTo(cut, -300, -120);
    path.closeSubpath();
    painter.drawPath(path);
  }
  painter.restore();
}

std::optional<QString> validateTagRename(const QString& oldName, const QString& text, const QStringList& tags) {
  const QString name = text.trimmed();
  if (name.isEmpty()) return QStringLiteral("Can not be empty");
  // The tag's own name is in the list too, so it has to pass: renaming "home" to " home " trims to
  // "home" and is accepted.
  if (name != oldName && tags.contains(name)) return QStringLiteral("Already exists");
  return std::nullopt;
}

void TagSelection::toggle(const QString& name) {
  // removeAll returns how many entries it took out, so zero means the name was absent and gets
  // added. Duplicates put in by set() go together in one toggle.
  if (!names_.removeAll(name)) names_.append(name);
  emit changed();
}

void TagSelection::set(QStringList names) {
  names_ = std::move(names);
  emit changed();
}

namespace {
constexpr int kChipRadius = 4;
constexpr int kChipDot = 8;
constexpr int kChipPadding = 6;
}  // namespace

AddressBookTag::AddressBookTag(QString name, TagSelection* selection, std::function<void()> onTap,
                               bool showActionMenu, TagChipEnv env, QWidget* parent)
    : QWidget(parent),
      name_(std::move(name)),
      selection_(selection),
      onTap_(std::move(onTap)),
      showActionMenu_(showActionMenu),
      env_(std::move(env)) {
  setObjectName(QStringLiteral("addressBookTag"));
  setCursor(Qt::PointingHandCursor);
  if (selection_) QObject::connect(selection_, &TagSelection::changed, this, qOverload<>(&QWidget::update));
  longPress_.setSingleShot(true);
  longPress_.setInterval(QGuiApplication::styleHints()->mousePressAndHoldInterval());
  // The flag records whether a menu really opened. A chip without a menu keeps it false, so its
  // release still counts as a tap.
  QObject::connect(&longPress_, &QTimer::timeout, this, [this] { longPressed_ = openMenu(); });
}

QString AddressBookTag::label() const {
  if (name_ == kUntagged && env_.translate) return env_.translate(name_);
  return name_;
}

QColor AddressBookTag::color() const {
  if (name_ == kUntagged) return QColor::fromRgba(kUntaggedColor);
  return env_.colorOf ? env_.colorOf(name_) : QColor::fromRgba(kUntaggedColor);
}

// A tag's text starts at 6 + 8 + 4 = 18, after the dot; the untagged chip has no dot and starts at
// 6. sizeHint, shownLabel and paintEvent all build on this value and must agree, or the label is
// cut at the chip's own preferred size.
int AddressBookTag::textLeft() const { return kChipPadding + (name_ == kUntagged ? 0 : kChipDot + 4); }

QSize AddressBookTag::sizeHint() const {
  const QFontMetricsF fm(font());
  // Text widths are fractional: rounding down would cut the last letter of a chip at its own size.
  const int text = int(std::ceil(fm.horizontalAdvance(label())));
  return {textLeft() + text + kChipPadding, QFontMetrics(font()).height() + 8};
}

QString AddressBookTag::shownLabel() const {
  return QFontMetricsF(font()).elidedText(label(), Qt::ElideRight, qreal(width() - textLeft() - kChipPadding));
}

void AddressBookTag::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const bool on = selected();
  const QColor tag = color();
  p.setPen(Qt::NoPen);
  // A selected chip is filled with the tag's colour, so its dot and text turn white to stay
  // visible; otherwise the dot alone carries the colour.
  p.setBrush(on ? tag : palette().color(QPalette::Window));
  p.drawRoundedRect(rect(), kChipRadius, kChipRadius);
  if (name_ != kUntagged) {
    p.setBrush(on ? QColor(Qt::white) : tag);
    p.drawEllipse(QRectF(kChipPadding, (height() - kChipDot) / 2.0, kChipDot, kChipDot));
  }
  p.setPen(on ? QColor(Qt::white) : palette().color(QPalette::WindowText));
  const int x = textLeft();
  p.drawText(QRect(x, 0, width() - x - kChipPadding, height()), Qt::AlignVCenter | Qt::AlignLeft, shownLabel());
}

void AddressBookTag::mousePressEvent(QMouseEvent* event) {
  // Reset on each press, or a menu opened by an earlier long press would swallow this release as
  // well.
  longPressed_ = false;
  if (offersMenu()) {
    // Recorded for the right button too, because openMenu() pops up at this point and not at the
    // release.
    pressed_ = event->globalPosition().toPoint();
    if (event->button() == Qt::LeftButton) longPress_.start();
  }
  QWidget::mousePressEvent(event);
}

void AddressBookTag::mouseReleaseEvent(QMouseEvent* event) {
  longPress_.stop();
  // A release after a long press that opened the menu must not also tap, and one outside the chip
  // calls the press off.
  if (longPressed_ || !rect().contains(event->position().toPoint())) return;
  if (event->button() == Qt::LeftButton) {
    if (onTap_) onTap_();
  } else if (event->button() == Qt::RightButton) {
    openMenu();
  }
}

bool AddressBookTag::openMenu() {
  if (!offersMenu()) return false;
  auto* menu = new QMenu(this);
  menu->setObjectName(QStringLiteral("addressBookTagMenu"));
  menu->setAttribute(Qt::WA_DeleteOnClose);
  auto tr = [this](const char* key) {
    const QString k = QString::fromLatin1(key);
    return env_.translate ? env_.translate(k) : k;
  };
  QPointer<AddressBookTag> self(this);
  menu->addAction(tr("Rename"), this, [self] { if (self) self->rename(); });
  menu->addAction(tr("Change Color"), this, [self] {
    if (self) { auto t = self->changeColor(); Q_UNUSED(t); }
  });
  menu->addAction(tr("Delete"), this, [self] {
    if (self) { auto t = self->remove(); Q_UNUSED(t); }
  });
  // popup() returns at once, so the menu has to live on the heap; it deletes itself when it
  // closes.
  menu->popup(pressed_);
  return true;
}

void AddressBookTag::rename() {
  if (!env_.ab || !env_.dialogs) return;
  QPointer<AbModel> ab(env_.ab);
  const QString oldName = name_;
  dialog::RenameOptions options;
  auto translate = env_.translate;
  // Captures copies and a guarded model pointer, not the chip, so the dialog may outlive the chip.
  // Once the model is gone the validator lets everything pass, and the accept callback then does
  // nothing.
  options.validator = [ab, oldName, translate](const QString& text) -> std::optional<QString> {
    if (!ab) return std::nullopt;
    auto error = validateTagRename(oldName, text, ab->currentAbTags());
    if (error && translate) return translate(*error);
    return error;
  };
  dialog::renameDialog(*env_.dialogs, oldName, [ab, oldName](const QString& name) {
    if (!ab || name == oldName) return;
    auto renaming = ab->renameTag(oldName, name);
    Q_UNUSED(renaming);
  }, std::move(options));
}

QCoro::Task<void> AddressBookTag::changeColor() {
  QPointer<AddressBookTag> self(this);
  const QColor start = color();
  auto picking = env_.pickColor ? env_.pickColor(start) : pickTagColor(this, start, env_.translate);
  const QColor chosen = co_await picking;
  // The chip may have been destroyed during the wait, so self is tested before any member is read.
  // Getting the start colour back means cancelled or unchanged, and nothing is stored.
  if (!self || !env_.ab || chosen == start) co_return;
  auto storing = env_.ab->setTagColor(name_, chosen.rgba());
  co_await storing;
}

QCoro::Task<void> AddressBookTag::remove() {
  if (!env_.ab) co_return;
  auto deleting = env_.ab->deleteTag(name_);
  co_await deleting;
}

QCoro::Task<QColor> pickTagColor(QWidget* parent, QColor start, std::function<QString(const QString&)> translate) {
  // Deleted only once its answer is read: a dialog that deleted itself on close would be gone
  // before the queued `finished` reached this coroutine, and the colour picked with it.
  QPointer<QColorDialog> picker = new QColorDialog(start, parent);
  picker->setOption(QColorDialog::DontUseNativeDialog);
  picker->setWindowTitle((translate ? translate(QStringLiteral("Primary Color")) : QStringLiteral("Primary Color")) +
                         QStringLiteral(" / ") +
                         (translate ? translate(QStringLiteral("HSV Color")) : QStringLiteral("HSV Color")));
  picker->open();
  auto finished = qCoro(picker.data(), &QColorDialog::finished);
  const int result = co_await std::move(finished);
  // The dialog is a child of the parent widget and can be deleted along with it. The start colour
  // is then the answer, which changeColor() treats as no change.
  if (!picker) co_return start;
  const QColor chosen = result == QDialog::Accepted ? picker->currentColor() : start;
  picker->deleteLater();
  co_return chosen;
}

}  // namespace kestrine::ui::address_book
