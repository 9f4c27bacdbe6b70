// The tag dots of one peer and the tag chip of the address book.
#pragma once

#include <QColor>
#include <QList>
#include <QPoint>
#include <QPointer>
#include <QStringList>
#include <QTimer>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

class QPainter;

namespace kestrine::ui {
class AbModel;
class OverlayDialogManager;
}  // namespace kestrine::ui

namespace kestrine::ui::address_book {

inline const QString kUntagged = QStringLiteral("Untagged");
inline constexpr QRgb kUntaggedColor = 0xFF0071FF;

// Draws the dots leftwards from the painter's origin, which callers put at the right end of the
// row: the first colour given is the leftmost, a full disc; the others are crescents, each cut by
// the disc of its left neighbour's side, with one pixel of free space between neighbours.
class TagPainter {
 public:
  TagPainter(const QList<QColor>& colors, double radius);
  void paint(QPainter& painter) const;
  // The row's width: what a caller leaves free left of its right edge.
  double width() const { return colors_.size() * (radius_ + 1) + radius_; }

 private:
  QList<QColor> colors_;  // reversed
  double radius_;
};

// "Can not be empty" for a blank name, "Already exists" for another tag's name; none when fine.
std::optional<QString> validateTagRename(const QString& oldName, const QString& text, const QStringList& tags);

// The tags one chip toggles in.
class TagSelection : public QObject {
  Q_OBJECT
 public:
  explicit TagSelection(QStringList names = {}, QObject* parent = nullptr) : QObject(parent), names_(std::move(names)) {}
  const QStringList& names() const { return names_; }
  bool contains(const QString& name) const { return names_.contains(name); }
  void toggle(const QString& name);
  void set(QStringList names);
 signals:
  void changed();

 private:
  QStringList names_;
};

// What the chip's menu needs; without a book model the chip offers no menu.
struct TagChipEnv {
  AbModel* ab = nullptr;
  OverlayDialogManager* dialogs = nullptr;
  std::function<QString(const QString&)> translate;
  std::function<QColor(const QString& tag)> colorOf;  // the book's colour of a tag
  // Picks a colour starting at the given one; answers the start colour when cancelled.
  std::function<QCoro::Task<QColor>(QColor start)> pickColor;
};

class AddressBookTag : public QWidget {
  Q_OBJECT
 public:
  AddressBookTag(QString name, TagSelection* selection, std::function<void()> onTap, bool showActionMenu,
                 TagChipEnv env, QWidget* parent = nullptr);

  const QString& name() const { return name_; }
  bool selected() const { return selection_ && selection_->contains(name_); }
  bool offersMenu() const { return showActionMenu_ && name_ != kUntagged && env_.ab != nullptr; }
  QPoint lastPressPosition() const { return pressed_; }
  // Opens the chip's menu at the recorded press position; false when the chip has none.
  bool openMenu();

  // The menu's actions.
  void rename();
  QCoro::Task<void> changeColor();
  QCoro::Task<void> remove();

  QSize sizeHint() const override;
  // The label as the chip paints it at its present width (cut with an ellipsis when too narrow).
  QString shownLabel() const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  QString label() const;
  int textLeft() const;
  QColor color() const;

  QString name_;
  QPointer<TagSelection> selection_;
  std::function<void()> onTap_;
  bool showActionMenu_;
  TagChipEnv env_;
  QPoint pressed_;
  QTimer longPress_;
  bool longPressed_ = false;
};

// The colour picker: the two pickers of the toolkit's dialog ("Primary Color" swatches and the
// "HSV Color" wheel), Cancel answering the start colour.
QCoro::Task<QColor> pickTagColor(QWidget* parent, QColor start, std::function<QString(const QString&)> translate);

}  // namespace kestrine::ui::address_book
