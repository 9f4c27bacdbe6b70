// The window-management and multi-window plug-ins of the stand-in host, over one Qt top-level
// window per UI instance.
#pragma once

#include <QWidget>

#include "main.h"

namespace kestrine::host {

// Moves the system pointer by (dx, dy); false when the platform did not move it.
bool bumpPointer(int dx, int dy);

class HostWindow;

class QtWindow final : public ui::WindowPlugin {
 public:
  QtWindow();
  ~QtWindow() override;

  void setContent(QWidget* content) override;
  QWidget* window() override;
  void applyOptions(const Options& options) override;
  void show() override;
  void hide() override;
  void focus() override;
  void minimize() override;
  void restore() override;
  void setOpacity(double opacity) override;
  double opacity() override;
  void alignTopRight(const QSizeF& size) override;
  void setTitle(const QString& title) override;
  void setResizable(bool on) override;
  void setMovable(bool on) override;
  void startDragging() override;
  void setPreventClose(bool on) override;
  void close() override;

  std::optional<ui::Rect> frame() override;
  bool isMaximized() override;
  void center() override;
  void setFrame(const ui::Rect& frame) override;
  void setPosition(const QPointF& topLeft) override;
  void setSize(const QSizeF& size) override;
  void maximize() override;
  void setFullscreen(bool on) override;
  std::vector<ui::Rect> screens() override;

 private:
  QRect availableOfScreen() const;
  HostWindow* window_;
  bool placed_ = false;  // a position was given; else the first show centres the window
  bool sized_ = false;   // a size was given or the window was shown; else the first show fits the content
};

}  // namespace kestrine::host
