// The toolbar's small buttons: an icon that runs its action on a click, highlighted while hovered
// (and, given a flag, whenever that flag is false), and the refresh button whose icon turns once
// per press and keeps turning while its flag says a load runs.
#pragma once

#include <QPoint>
#include <QPointer>
#include <QToolButton>
#include <QVariantAnimation>

#include <functional>

#include "utils/observable.h"

namespace kestrine::ui {

class HoverIconButton : public QToolButton {
  Q_OBJECT
 public:
  static constexpr int kIconSize = 18;
  // `onPress` gets the global position of the press (the menus open there).
  HoverIconButton(const QIcon& icon, const QString& tooltip, std::function<void(QPoint)> onPress,
                  QWidget* parent = nullptr);
  // The highlight also shows while `flag` is false.
  void highlightWhenFalse(utils::ObservableFlag* flag);
  bool highlighted() const;
  // Draws the icon in the palette's text colour as the button paints, so a monochrome icon made
  // before the window had its theme follows it (dark or light) instead of keeping its first ink.
  void setInkFollowsText(bool on) {
    inkFollowsText_ = on;
    update();
  }
  bool inkFollowsText() const { return inkFollowsText_; }
  QSize sizeHint() const override { return {kIconSize + 8, kIconSize + 8}; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;

  std::function<void(QPoint)> onPress_;
  QPointer<utils::ObservableFlag> flag_;
  bool hovered_ = false;
  double angle_ = 0;  // degrees the icon is turned
  bool inkFollowsText_ = false;
};

class RefreshButton : public HoverIconButton {
  Q_OBJECT
 public:
  static constexpr int kTurnMs = 200;
  RefreshButton(utils::ObservableFlag* spinning, std::function<void()> onPress, const QIcon& icon,
                const QString& tooltip, QWidget* parent = nullptr);

  bool turning() const { return turn_.state() == QAbstractAnimation::Running; }
  int turnsStarted() const { return turnsStarted_; }
  QVariantAnimation& turnAnimation() { return turn_; }

 private:
  void turnOnce();

  QPointer<utils::ObservableFlag> spinning_;
  QVariantAnimation turn_;
  int turnsStarted_ = 0;
};

}  // namespace kestrine::ui
