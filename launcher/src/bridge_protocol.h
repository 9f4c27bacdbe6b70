#pragma once

#include <functional>
#include <optional>
#include <string>

#include "command_dispatcher.h"
#include "grants.h"

namespace launcher {

// The bridge's wire format, shared by the web view and the loopback host. A call is JSON text
// {"cmd": name, "args": {...}}; the answer is {"ok":true,"value":...} or {"ok":false,"error":"text"}.
std::string bridge_answer(const CommandResult& result);

namespace bridge_text {
inline constexpr char kMalformedCall[] = "命令格式不对";
}  // namespace bridge_text

// One call as the page sent it; nothing for a text that is no call.
struct BridgeCall {
  std::string name;
  Json args;
};
std::optional<BridgeCall> decode_bridge_call(const std::string& call_text);

// Hands a launcher command to the dispatcher; `answer` receives the answer text exactly once (possibly
// on a task thread). An unknown command is answered at once.
void dispatch_bridge_call(const CommandDispatcher& dispatcher, const BridgeCall& call,
                          const std::function<void(std::string)>& answer);

// The window's entry: the access check first (a foreign page reaches nothing; a built-in command only
// when granted to the calling window), then the launcher's commands through the dispatcher and granted
// built-ins on `window`, on the caller's thread.
void handle_bridge_call(const CommandDispatcher& dispatcher, const Caller& caller, WindowCommands& window,
                        const std::string& call_text, std::function<void(std::string)> answer);

}  // namespace launcher
