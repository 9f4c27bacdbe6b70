// One remote terminal of a terminal page: open with a time limit, input buffered until the core
// reports it open, the terminal's events, resizes and close.
#pragma once

#include <QJsonObject>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>

#include "generated_bridge/kestrine_impl.h"
#include "session_clock.h"

namespace kestrine::session {

class TerminalModel {
 public:
  struct View {
    std::function<void(const QString&)> write;   // output shown in the terminal view
    std::function<void()> closed;                // the remote terminal ended
  };
  TerminalModel(bridge::KestrineImpl& core, bridge::SessionId sid, int32_t terminalId, SessionClock& clock, View view);

  int32_t id() const { return id_; }
  bool isOpen() const { return open_; }
  bool isClosed() const { return closed_; }

  // Sends session_open_terminal (24x80 when the view has no size yet) and waits at most 5 s for the call.
  QCoro::Task<> open(uint32_t rows = 0, uint32_t cols = 0);
  // Typed or pasted input; buffered until the terminal is open, then sent in order.
  void input(const QString& data);
  void resize(uint32_t rows, uint32_t cols);
  // A "terminal_response" event; events of other terminals are ignored.
  void handleEvent(const QJsonObject& event);
  // Closes the remote terminal (at most 3 s) when it is open; closed afterwards either way.
  QCoro::Task<> close();

 private:
  void send(const QString& data, bool buffered);

  bridge::KestrineImpl& core_;
  bridge::SessionId sid_;
  int32_t id_;
  SessionClock& clock_;
  View view_;
  bool open_ = false;
  bool closed_ = false;
  QStringList buffer_;
};

}  // namespace kestrine::session
