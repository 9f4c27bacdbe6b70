// What links and the connect helper ask of the main window's manager of session windows. The
// manager itself lives elsewhere; it implements this interface under the same call names.
#pragma once

#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>

#include "utils/window_state.h"

namespace kestrine::ui {

// One request for a session window. Absent optional values travel as null.
struct SessionRequest {
  QString id;
  std::optional<QString> password;
  std::optional<bool> forceRelay;
  QString loginMethod;  // empty or "request-approval"
  std::optional<bool> isSharedPassword;
  std::optional<QString> connToken;
  std::optional<QString> switchUuid;  // remote desktop only
  bool isRDP = false;                 // port forward only
  // Terminal only: this one terminal runs as administrator.
  bool isTerminalAdmin = false;

  bool operator==(const SessionRequest&) const = default;
};

class SessionWindowRequests {
 public:
  virtual ~SessionWindowRequests() = default;
  virtual QCoro::Task<void> newRemoteDesktop(SessionRequest request) = 0;
  virtual QCoro::Task<void> newFileTransfer(SessionRequest request) = 0;
  virtual QCoro::Task<void> newViewCamera(SessionRequest request) = 0;
  virtual QCoro::Task<void> newPortForward(SessionRequest request) = 0;
  virtual QCoro::Task<void> newTerminal(SessionRequest request) = 0;
  // An inter-window request to the (active, else first) window of the type; the answer's text.
  virtual QCoro::Task<QString> call(WindowType type, QString method, QString arguments) = 0;
};

}  // namespace kestrine::ui
