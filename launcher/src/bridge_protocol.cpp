#include "bridge_protocol.h"

#include <optional>

#include "strict_json.h"

namespace launcher {

std::string bridge_answer(const CommandResult& result) {
  Json answer = Json::object();
  answer["ok"] = result.has_value();
  if (result) {
    answer["value"] = *result;
  } else {
    answer["error"] = result.error();
  }
  // Invalid UTF-8 in a value (a system tool's output, say) must not make the answer unencodable.
  return answer.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::optional<BridgeCall> decode_bridge_call(const std::string& call_text) {
  // The arguments are copied on their way to the command, which recurses once per level.
  if (!json_depth_within_limit(call_text)) return std::nullopt;
  const Json call = Json::parse(call_text, nullptr, /*allow_exceptions=*/false);
  if (!call.is_object() || !call.contains("cmd") || !call["cmd"].is_string()) return std::nullopt;
  return BridgeCall{call["cmd"].get<std::string>(), call.contains("args") ? call["args"] : Json(nullptr)};
}

void dispatch_bridge_call(const CommandDispatcher& dispatcher, const BridgeCall& call,
                          const std::function<void(std::string)>& answer) {
  const bool handled =
      dispatcher.invoke(call.name, call.args, [answer](CommandResult result) { answer(bridge_answer(result)); });
  if (!handled) answer(bridge_answer(tl::unexpected(bridge_text::unknown_command(call.name))));
}

void handle_bridge_call(const CommandDispatcher& dispatcher, const Caller& caller, WindowCommands& window,
                        const std::string& call_text, std::function<void(std::string)> answer) {
  if (!caller.own_page) return answer(bridge_answer(tl::unexpected(std::string(bridge_text::kForeignPage))));
  const auto call = decode_bridge_call(call_text);
  if (!call) return answer(bridge_answer(tl::unexpected(std::string(bridge_text::kMalformedCall))));
  switch (check_access(caller, call->name)) {
    case Access::LauncherCommand:
      return dispatch_bridge_call(dispatcher, *call, answer);
    case Access::Refused:
      return answer(bridge_answer(tl::unexpected(bridge_text::not_granted(call->name))));
    case Access::Builtin:
      break;
  }
  auto result = run_builtin(window, call->name, call->args);
  answer(bridge_answer(result ? *result : tl::unexpected(bridge_text::unknown_command(call->name))));
}

}  // namespace launcher
