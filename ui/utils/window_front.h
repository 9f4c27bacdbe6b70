// The window as the models of its bundles see it: whether it is minimised, kept in the window's
// state from the window's own events, and bringing it to the front. The window's start registers
// one in the instance's registry.
#pragma once

#include <QObject>
#include <QPointer>

#include <functional>

namespace kestrine::ui {

class StateGlobal;

class WindowFront : public QObject {
  Q_OBJECT
 public:
  // `minimized` reads the window's own state, at the start and on each of its window state changes;
  // `toFront` restores the window when minimised, shows and focuses it.
  WindowFront(QObject* window, std::function<bool()> minimized, StateGlobal& state, std::function<void()> toFront,
              QObject* parent = nullptr);

  bool isMinimized() const;
  void toFront();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QPointer<QObject> window_;
  std::function<bool()> minimized_;
  StateGlobal& state_;
  std::function<void()> toFront_;
};

}  // namespace kestrine::ui
