// The observable state of one window, which every page of the window watches. One per UI instance.
#pragma once

#include <QHash>
#include <QMap>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>

#include "utils/window_state.h"

namespace kestrine::ui {

enum class SvcStatus { notReady, connecting, ready };

class StateGlobal : public QObject {
  Q_OBJECT

 public:
  // Puts the window into or out of full screen (the multi-window plug-in); none in tests.
  std::function<void(int windowId, bool on)> fullscreenWindow;

  int windowId = -1;
  bool minimized = false;
  QString inputSource;

  bool fullscreen() const { return fullscreen_; }
  bool maximized() const { return maximized_; }
  bool showTabBar() const { return !fullscreen_; }
  double resizeEdgeSize() const { return resizeEdgeSize_; }
  double borderWidth() const { return borderWidth_; }
  double tabBarHeight() const { return fullscreen_ ? 0 : kTabBarHeight; }
  SvcStatus svcStatus() const { return svcStatus_; }
  const QString& updateUrl() const { return updateUrl_; }
  bool focused() const { return focused_; }
  // Incoming connections that watch this machine's screen.
  int videoConnCount() const { return videoConnCount_; }

  void setFullscreen(bool value, bool procWnd = true);
  void procFullscreenNative(bool procWnd);
  void setMaximized(bool value);
  double refreshResizeEdgeSize();
  void setSvcStatus(SvcStatus s);
  void setUpdateUrl(const QString& url);
  void setFocused(bool value);
  void setVideoConnCount(int count) {
    if (count == videoConnCount_) return;
    videoConnCount_ = count;
    emit videoConnCountChanged(count);
  }

  void setLastResolutionGroupValue(const QString& peerId, int display, std::optional<QString> value);
  std::optional<QString> getLastResolutionGroupValue(const QString& peerId, int display) const;
  void resetLastResolutionGroupValues(const QString& peerId);

 signals:
  void fullscreenChanged(bool);
  void maximizedChanged(bool);
  void resizeEdgeSizeChanged(double);
  void borderWidthChanged(double);
  void svcStatusChanged(kestrine::ui::SvcStatus);
  void updateUrlChanged(const QString&);
  void focusedChanged(bool);
  void videoConnCountChanged(int);
  // The user asked to close the window (its pages follow: the connection page tells the core).
  void windowCloseRequested();

 private:
  bool fullscreen_ = false, maximized_ = false, focused_ = false;
  double resizeEdgeSize_ = kResizeEdgeSize, borderWidth_ = kWindowBorderWidth;
  SvcStatus svcStatus_ = SvcStatus::notReady;
  int videoConnCount_ = 0;
  QString updateUrl_;
  QHash<QString, QMap<int, std::optional<QString>>> resolutionGroupValues_;
};

// Restores the keyboard grab after full screen only for the latest request.
class FullScreenFocusRecovery {
 public:
  int queue() { return *(pending_ = ++counter_); }
  bool consume(int ticket) {
    if (pending_ != ticket) return false;
    pending_.reset();
    return true;
  }
  void cancel() { pending_.reset(); }
  std::optional<int> pending() const { return pending_; }

 private:
  int counter_ = 0;
  std::optional<int> pending_;
};

}  // namespace kestrine::ui
