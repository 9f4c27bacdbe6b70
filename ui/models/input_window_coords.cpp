#include "models/input_window_coords.h"

#include "models/model/canvas_model.h"
#include "models/model/ffi.h"
#include "models/model/ffi_model.h"
#include "models/model/model_log.h"
#include "utils/session_windows.h"

namespace kestrine::ui::model {

CanvasCoords canvasCoordsOf(const CanvasModel& c) {
  return CanvasCoords{c.x(), c.y(), c.scale(), c.yRatio(), c.scrollX(), c.scrollY(), c.scrollStyle(), c.size()};
}

std::optional<QString> remoteWindowCoordsOf(FFI& bundle, const std::optional<Rect>& frame) {
  CursorModel& cursor = bundle.cursorModel();
  cursor.moveLocal();
  const std::optional<QRectF>& rect = bundle.ffiModel().rect;
  if (!rect || !frame) return std::nullopt;
  const QRectF window(QPointF(frame->left, frame->top), QPointF(frame->right, frame->bottom));
  return RemoteWindowCoords{window, canvasCoordsOf(bundle.canvasModel()), CursorCoords{cursor.offset()}, *rect, {}}
      .toJson();
}

namespace {

// A plain coroutine, not a capturing lambda: its frame keeps its own copy of the manager pointer.
QCoro::Task<RemoteWindowsSnapshot> askOtherWindows(KestrineMultiWindowManager* manager) {
  if (manager == nullptr) co_return RemoteWindowsSnapshot{};
  auto ask = manager->getOtherRemoteWindowCoordsFromMain();
  const QStringList records = co_await std::move(ask);
  RemoteWindowsSnapshot snapshot;
  const int self = manager->host().windowId();
  if (const std::optional<Rect> frame = manager->host().frame(self)) {
    snapshot.frame = QRectF(QPointF(frame->left, frame->top), QPointF(frame->right, frame->bottom));
  } else {
    qCInfo(lcSession).noquote() << QStringLiteral("Failed to get frame of window %1, it may be hidden").arg(self);
    co_return snapshot;
  }
  for (const QString& text : records) {
    if (auto record = RemoteWindowCoords::fromJsonText(text)) {
      snapshot.others.push_back(std::move(*record));
    } else {
      qCInfo(lcSession) << "skipping unreadable coordinates of another window";
    }
  }
  co_return snapshot;
}

}  // namespace

std::function<QCoro::Task<RemoteWindowsSnapshot>()> remoteWindowsFrom(
    std::function<KestrineMultiWindowManager*()> manager) {
  return [manager = std::move(manager)] { return askOtherWindows(manager ? manager() : nullptr); };
}

RemoteWindowsSnapshot placeRelativeToFrame(RemoteWindowsSnapshot snapshot) {
  if (!snapshot.frame) {
    snapshot.others.clear();
    return snapshot;
  }
  for (RemoteWindowCoords& other : snapshot.others)
    other.relativeOffset = other.windowRect.topLeft() - snapshot.frame->topLeft();
  return snapshot;
}

}  // namespace kestrine::ui::model
