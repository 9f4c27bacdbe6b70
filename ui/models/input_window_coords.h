// The other session windows of one UI instance as the pointer sees them: what a window answers
// when asked for its coordinates, and the asking window's view of the others, placed relative to
// its own frame. All frames are logical pixels.
#pragma once

#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

#include "utils/window_state.h"
#include "models/model/canvas_math.h"
#include "models/model/cursor_model.h"

namespace kestrine::ui {
class KestrineMultiWindowManager;
}

namespace kestrine::ui::model {

class CanvasModel;
class FFI;

CanvasCoords canvasCoordsOf(const CanvasModel& canvas);

// This window's answer to "remote_window_coords": its canvas, the remote point at the canvas's
// top-left, its frame and its display rectangle; none while the frame or the display is unknown.
std::optional<QString> remoteWindowCoordsOf(FFI& bundle, const std::optional<Rect>& frame);

// The other remote windows, asked of the main window, and this window's frame from the plug-in;
// none while the instance has no window manager.
std::function<QCoro::Task<RemoteWindowsSnapshot>()> remoteWindowsFrom(
    std::function<KestrineMultiWindowManager*()> manager);

// Sets every other window's offset from this window's frame; without a frame there are none.
RemoteWindowsSnapshot placeRelativeToFrame(RemoteWindowsSnapshot snapshot);

}  // namespace kestrine::ui::model
