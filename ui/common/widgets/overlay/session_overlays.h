// The floating layers over a session page: the chat window, the quality monitor and the blockable
// middle layer that keeps presses away from the canvas while the chat window is active.
#pragma once

#include <QColor>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

#include "common/widgets/overlay/draggable_position.h"
#include "models/model/quality_monitor_model.h"
#include "utils/observable.h"

class QLabel;

namespace kestrine::ui::model {
class ChatModel;
class FFI;
}  // namespace kestrine::ui::model

namespace kestrine::ui::overlay {

// One row of the quality monitor; labels stay untranslated.
struct QualityRow {
  QString label;
  QString value;
  std::optional<QColor> rightColor;
};
// Without a frame rate (nothing but spaces and zeros) the delay reads 0.
QString qualityDelayText(const model::QualityMonitorData& data);
std::vector<QualityRow> qualityRows(const model::QualityMonitorData& data);

class QualityMonitorView : public QWidget {
  Q_OBJECT
 public:
  QualityMonitorView(model::QualityMonitorModel& model, QWidget* parent = nullptr);
  void refresh();

 private:
  QPointer<model::QualityMonitorModel> model_;
};

class BlockableOverlayState : public QObject {
  Q_OBJECT
 public:
  bool middleBlocked() const { return middleBlocked_.value(); }
  // Notifies only on a change.
  void setMiddleBlocked(bool blocked) { middleBlocked_.set(blocked); }
  void addMiddleBlockedListener(std::function<void(bool)> listener);
  std::function<void()> middleBlockedClick;
  // The session's dialogs open in `overlay`; the chat window's active flag and the middle layer
  // follow each other; a press on the middle layer unblocks it.
  void applyFfi(model::FFI& ffi, QWidget* overlay);
  // A fresh state in place of this one: unblocked, a new key, bound to the session again.
  void renew(model::FFI& ffi, QWidget* overlay);
  int key() const { return key_; }

 private:
  utils::ObservableFlag middleBlocked_;
  int key_ = 0;
  QList<QMetaObject::Connection> sessionConnections_;  // what applyFfi tied to the session
};

// Catches presses between the canvas and the windows above it while the state is blocked.
class MiddleLayer : public QWidget {
  Q_OBJECT
 public:
  MiddleLayer(BlockableOverlayState& state, QWidget* parent = nullptr);

 protected:
  void mousePressEvent(QMouseEvent* event) override;

 private:
  void follow(bool blocked);
  QPointer<BlockableOverlayState> state_;
};

// The chat window: a 250 x 350 box whose title bar drags it; its place is the chat position.
class ChatWindowOverlay : public QWidget {
  Q_OBJECT
 public:
  static constexpr double kWidth = 250, kHeight = 350;
  ChatWindowOverlay(model::ChatModel& chat, DraggableKeyPosition& position, QWidget* parent);
  // Keeps the window inside its parent and places it (the build of the overlay).
  void place();
  // A drag step of the title bar.
  void pan(QPointF delta);
  QWidget* titleBar() const { return title_; }
  QWidget* titleGroup() const { return titleGroup_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;

 private:
  void followActive();
  QPointer<model::ChatModel> chat_;
  DraggableKeyPosition& position_;
  QWidget* title_ = nullptr;
  QWidget* titleGroup_ = nullptr;
  std::optional<QPointF> dragFrom_;
};

}  // namespace kestrine::ui::overlay

namespace kestrine::ui::desktop {
class DesktopTabController;
}

namespace kestrine::ui::overlay {

// The tab bar's hint while the selected remote session is in relative mouse mode: how to leave it.
class RelativeMouseModeHint : public QWidget {
  Q_OBJECT
 public:
  struct Sources {
    std::function<bool(QWidget* page)> isRemotePage;
    // The window's map from peer id to relative mouse mode.
    std::function<bool(const QString& peerId)> relativeModeOf;
    std::function<QString(const QString&)> translate;
  };
  RelativeMouseModeHint(desktop::DesktopTabController& tabs, Sources sources, QWidget* parent = nullptr);
  // Follows the tabs by itself; the owner of the map calls this when the map changes.
  void refresh();

 private:
  QPointer<desktop::DesktopTabController> tabs_;
  Sources sources_;
};

}  // namespace kestrine::ui::overlay
