// The file manager's tool buttons: an icon in a box with corners of 8, filled with the hover colour
// while the pointer is on it, with a tooltip.
#pragma once

#include <QColor>
#include <QMarginsF>
#include <QWidget>

#include <chrono>
#include <functional>

namespace kestrine::ui::desktop {

inline constexpr std::chrono::milliseconds kMenuButtonTipDelay{300};

class MenuButton : public QWidget {
  Q_OBJECT
 public:
  MenuButton(std::function<void()> onPressed, QColor fillColor, QColor hoverColor, QWidget* icon,
             const QString& tooltip, QMarginsF padding = {}, QWidget* parent = nullptr);
  bool hovering() const { return hovering_; }
  QColor currentFill() const { return hovering_ ? hoverColor_ : fillColor_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  std::function<void()> onPressed_;
  QColor fillColor_, hoverColor_;
  QMarginsF padding_;
  bool hovering_ = false, pressed_ = false;
};

}  // namespace kestrine::ui::desktop
