// The one way every page starts an outgoing session: the id fields of the page filled, the request
// handed to the main window's session windows (utils/connect.h).
#pragma once

#include <QPointer>
#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>

#include "utils/connect.h"

class QLineEdit;
class QWidget;

namespace kestrine::ui {

class IDTextEditingController;

// What the connect helper uses of the window it runs in.
struct ConnectContext {
  PlatformFFI& ffi;
  std::optional<DesktopType> role;
  // The main window's session windows (in the main window), or the way to the main window.
  SessionWindowRequests* windows = nullptr;
  // The home page's id entry, when the page has registered its controllers.
  IDTextEditingController* idController = nullptr;
  QPointer<QLineEdit> textController{};
};

// Cleans the id, lets the core decide about a relay, and opens the session from the main window or
// hands the request to it. Completes once the request is handed on. Failures of the core and of the
// window calls reach the caller. `context` is the calling page, for the focus step only.
QCoro::Task<void> connect(ConnectContext& ctx, QPointer<QWidget> context, ConnectRequest request);

}  // namespace kestrine::ui
