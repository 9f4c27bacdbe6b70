// The sliders of the display menu: the custom scale (5 % to 1000 %, 100 % at one third of the
// track, applied 300 ms after the last change) and the edge-scroll thickness (20 to 150 px). Both
// show their value on the thumb.
#pragma once

#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

#include "common/widgets/toolbar/debouncer.h"

class QToolButton;

namespace kestrine::ui::model {
class FFI;
}

namespace kestrine::ui {

double mapPercentToPos(int percent);
int mapPosToPercent(double pos);
// Within 0.006 of the 100 % mark lands exactly on it; otherwise bounded to 0..1.
double snapNormalizedPos(double pos);

// A slider over 0..1 in `divisions` steps whose thumb is a 52 x 24 rounded rectangle showing the
// value the position stands for, with its unit.
class RectValueSlider : public QWidget {
  Q_OBJECT
 public:
  RectValueSlider(double minimum, double maximum, int divisions, QString unit,
                  std::function<int(double pos)> formatter = {}, QWidget* parent = nullptr);
  double position() const { return pos_; }
  void setPosition(double pos);
  // What the thumb shows, e.g. "325%".
  QString valueText() const;
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return {80, 28}; }
  // A button is down on the slider: a drag is under way.
  bool isHeld() const { return held_; }

 signals:
  // The user moved the thumb (already cut to the divisions); a press or key that leaves it where
  // it is moves nothing.
  void moved(double pos);
  // The user let go: the button came up, or an arrow key was released.
  void settled();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void keyReleaseEvent(QKeyEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;

 private:
  void userMove(double pos);
  double posAt(double x) const;
  double minimum_, maximum_;
  int divisions_;
  QString unit_;
  std::function<int(double)> formatter_;
  double pos_ = 0;
  bool held_ = false;
};

// The "-", slider, "+" row of the custom scale. It starts from the session's percent (read from the
// session when not given), so the first change is measured against the scale really applied.
class CustomScaleControls : public QWidget {
  Q_OBJECT
 public:
  CustomScaleControls(model::FFI& ffi, std::function<void(int)> onChanged, std::optional<int> startPercent,
                      toolbar::TimerService* timers = nullptr, QWidget* parent = nullptr);
  ~CustomScaleControls() override;

  int scaleValue() const { return scaleValue_; }
  RectValueSlider* slider() const { return slider_; }
  QToolButton* decreaseButton() const { return decrease_; }
  QToolButton* increaseButton() const { return increase_; }
  void nudgeScale(int delta);
  void onSliderChanged(double pos);

 signals:
  // An apply finished (tests and the menu wait on it).
  void applied(int percent);

 private:
  void startFrom(int percent);
  void show(int percent, double pos);
  void applyScale(int percent);

  QPointer<model::FFI> ffi_;
  std::function<void(int)> onChanged_;
  toolbar::TimerService& timers_;
  std::unique_ptr<toolbar::Debouncer<int>> debouncer_;
  int scaleValue_ = 100;
  RectValueSlider* slider_ = nullptr;
  QToolButton* decrease_ = nullptr;
  QToolButton* increase_ = nullptr;
};

// The edge-scroll band's thickness, 20 to 150 px in whole pixels. Its owners store the value and
// rebuild, so `onChanged` runs once the value settles (the button or key is released) and only
// when it differs from the one last reported: a drag or a run of key presses runs to its end.
class EdgeThicknessControl : public RectValueSlider {
  Q_OBJECT
 public:
  EdgeThicknessControl(double value, std::function<void(double)> onChanged, QWidget* parent = nullptr);
  static double valueAt(double pos) { return 20 + pos * 130; }

 private:
  void settle();
  std::function<void(double)> onChanged_;
  double reported_;
};

}  // namespace kestrine::ui
