#include "bridge_protocol.h"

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

void handle_bridge_call(const CommandDispatcher& dispatcher, const std::string& call_text,
                        std::function<void(std::string)> answer) {
  const Json call = Json::parse(call_text, nullptr, /*allow_exceptions=*/false);
  if (!call.is_object() || !call.contains("cmd") || !call["cmd"].is_string()) {
    answer(bridge_answer(tl::unexpected(std::string("命令格式不对"))));
    return;
  }
  const std::string name = call["cmd"].get<std::string>();
  const Json args = call.contains("args") ? call["args"] : Json(nullptr);
  const bool handled =
      dispatcher.invoke(name, args, [answer](CommandResult result) { answer(bridge_answer(result)); });
  if (!handled) answer(bridge_answer(tl::unexpected(bridge_text::unknown_command(name))));
}

}  // namespace launcher
