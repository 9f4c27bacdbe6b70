// A widget that paints a session's current image where the canvas puts it.
#pragma once

#include <QKeyEvent>
#include <QPointer>
#include <QWidget>

#include <functional>

namespace kestrine::ui::model {

class FFI;

class RemoteImageView : public QWidget {
  Q_OBJECT
 public:
  explicit RemoteImageView(FFI& bundle, QWidget* parent = nullptr);

  // Takes the view's keys, Tab and shortcuts included, while it has focus; the view then accepts focus.
  void setKeyHandler(std::function<void(QKeyEvent*)> handler);

 protected:
  bool event(QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  QPointer<FFI> bundle_;
  std::function<void(QKeyEvent*)> keyHandler_;
};

}  // namespace kestrine::ui::model
