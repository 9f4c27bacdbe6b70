// The main window's keyboard watch for range selection in the peer lists: Left Shift pressed
// anywhere in the window sets the peer tabs' Shift flag, released clears it.
//
// It watches the application's key events (the focused widget gets them, not the window) and takes
// only those of its own window, so other windows of the process change nothing. A window that
// loses the activation clears the flag, since the release then goes elsewhere. It lives as the
// window's child and never consumes an event.
#pragma once

#include <QObject>
#include <QPointer>

class QKeyEvent;
class QWidget;

namespace kestrine::ui {
namespace model {
class PeerTabModel;
}

class LeftShiftListener : public QObject {
 public:
  LeftShiftListener(QWidget* window, model::PeerTabModel* tabs);
  ~LeftShiftListener() override;

  // Left Shift: the physical left key, or a Shift whose side the platform does not tell.
  static bool isLeftShift(const QKeyEvent& event);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QPointer<QWidget> window_;
  QPointer<model::PeerTabModel> tabs_;
};

}  // namespace kestrine::ui
