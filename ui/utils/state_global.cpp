#include "utils/state_global.h"

#include <QLoggingCategory>

namespace kestrine::ui {

Q_LOGGING_CATEGORY(lcState, "kestrine.ui.state")

void StateGlobal::setFullscreen(bool value, bool procWnd) {
  if (value == fullscreen_) return;
  fullscreen_ = value;
  emit fullscreenChanged(value);
  procFullscreenNative(procWnd);
}

void StateGlobal::procFullscreenNative(bool procWnd) {
  const double edge = refreshResizeEdgeSize();
  qCInfo(lcState).noquote() << QStringLiteral("fullscreen: %1, resizeEdgeSize: %2").arg(fullscreen_).arg(edge);
  const double border = fullscreen_ ? 0 : kWindowBorderWidth;
  if (border != borderWidth_) {
    borderWidth_ = border;
    emit borderWidthChanged(border);
  }
  if (procWnd && fullscreenWindow) fullscreenWindow(windowId, fullscreen_);
}

void StateGlobal::setMaximized(bool value) {
  if (fullscreen_ || value == maximized_) return;
  maximized_ = value;
  emit maximizedChanged(value);
  refreshResizeEdgeSize();
}

double StateGlobal::refreshResizeEdgeSize() {
  const double edge = fullscreen_ || maximized_ ? 0 : kResizeEdgeSize;
  if (edge != resizeEdgeSize_) {
    resizeEdgeSize_ = edge;
    emit resizeEdgeSizeChanged(edge);
  }
  return edge;
}

void StateGlobal::setSvcStatus(SvcStatus s) {
  if (s == svcStatus_) return;
  svcStatus_ = s;
  emit svcStatusChanged(s);
}

void StateGlobal::setUpdateUrl(const QString& url) {
  if (url == updateUrl_) return;
  updateUrl_ = url;
  emit updateUrlChanged(url);
}

void StateGlobal::setFocused(bool value) {
  if (value == focused_) return;
  focused_ = value;
  emit focusedChanged(value);
}

void StateGlobal::setLastResolutionGroupValue(const QString& peerId, int display, std::optional<QString> value) {
  resolutionGroupValues_[peerId][display] = std::move(value);
}

std::optional<QString> StateGlobal::getLastResolutionGroupValue(const QString& peerId, int display) const {
  return resolutionGroupValues_.value(peerId).value(display);
}

void StateGlobal::resetLastResolutionGroupValues(const QString& peerId) { resolutionGroupValues_[peerId] = {}; }

}  // namespace kestrine::ui
