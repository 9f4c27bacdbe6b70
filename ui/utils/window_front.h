// The window as the models of its bundles see it: whether it is minimised, kept in the window's
// state from the window's own events, and bringing it to the front. The window's start registers
// one in the instance's registry.
#pragma once

#include <QObject>
#include <QPointer>

#include <functional>

class QWidget;

namespace kestrine::ui {

class StateGlobal;

class WindowFront : public QObject {
  Q_OBJECT
 public:
  // `toFront` restores the window when minimised, shows and focuses it.
  WindowFront(QWidget* window, StateGlobal& state, std::function<void()> toFront, QObject* parent = nullptr);

  bool isMinimized() const;
  void toFront();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QPointer<QWidget> window_;
  StateGlobal& state_;
  std::function<void()> toFront_;
};

}  // namespace kestrine::ui
