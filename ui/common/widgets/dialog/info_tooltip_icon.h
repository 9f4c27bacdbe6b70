// A small help icon whose tip opens above it after the pointer rests on it for 250 ms, or at
// once when it is tapped, and stays for 6 s.
#pragma once

#include <QLabel>
#include <QTimer>

#include <functional>

namespace kestrine::ui {
class MyTheme;
}

namespace kestrine::ui::dialog {

inline constexpr int kTipWaitMs = 250;
inline constexpr int kTipShowMs = 6000;

class InfoTooltipIcon : public QLabel {
 public:
  InfoTooltipIcon(const QString& tipKey, const std::function<QString(const QString&)>& tr, MyTheme* theme = nullptr,
                  QWidget* parent = nullptr);
  const QString& tip() const { return tip_; }
  const QTimer& waitTimer() const { return wait_; }
  // Where the tip opens, in global coordinates: above the icon.
  QPoint tipPosition() const;
  void showTip();

 protected:
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  QString tip_;
  QTimer wait_;
};

}  // namespace kestrine::ui::dialog
