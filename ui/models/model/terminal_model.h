// What the bundle needs of a terminal of the session: the terminal page registers each terminal it
// opens, and the bundle hands it the responses addressed to its id.
#pragma once

#include <QJsonObject>

#include <cstdint>

#include "models/model/model_log.h"

namespace kestrine::ui::model {

class TerminalModel {
 public:
  virtual ~TerminalModel() = default;
  virtual void handleTerminalResponse(const QJsonObject& event) = 0;
  // Idempotent.
  virtual void dispose() = 0;
  // The peer is known: the terminal closes its dialogs and opens (the terminal page's work).
  virtual void openOnPeerInfo() { standinCall("TerminalModel.openTerminal"); }

  // The "terminal_id" of an event: an integer or a numeric text; 0 (with a log line) otherwise.
  static int32_t getTerminalIdFromEvt(const QJsonObject& event);
};

}  // namespace kestrine::ui::model
