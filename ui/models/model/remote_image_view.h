// A widget that paints a session's current image where the canvas puts it.
#pragma once

#include <QPointer>
#include <QWidget>

namespace kestrine::ui::model {

class FFI;

class RemoteImageView : public QWidget {
  Q_OBJECT
 public:
  explicit RemoteImageView(FFI& bundle, QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QPointer<FFI> bundle_;
};

}  // namespace kestrine::ui::model
