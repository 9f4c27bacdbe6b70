// A page call is text from the web view. Whatever it is, it gets exactly one answer, the answer is
// the bridge's JSON, and a command only runs with the arguments its entry names and of their kinds.
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "bridge_protocol.h"
#include "command_dispatcher.h"
#include "grants.h"

namespace {

using launcher::ArgKind;
using launcher::CommandResult;
using launcher::Json;
using launcher::RunMode;

int runs = 0;

const launcher::CommandDispatcher& dispatcher() {
  static const launcher::CommandDispatcher table({
      {"echo", {{"id", ArgKind::Text}, {"relay", ArgKind::Bool}}, RunMode::Sync,
       [](const Json& args) -> CommandResult {
         ++runs;
         if (!args.is_object() || args.size() != 2 || !args.at("id").is_string() || !args.at("relay").is_boolean())
           __builtin_trap();
         return args;
       }},
      {"fails", {}, RunMode::Sync, [](const Json&) -> CommandResult { return tl::unexpected(std::string("no")); }},
      {"throws", {}, RunMode::Sync, [](const Json&) -> CommandResult { throw std::runtime_error("boom"); }},
  });
  return table;
}

// The window the built-in commands act on: it only has to answer, whatever a call asks of it.
class FuzzWindow final : public launcher::WindowCommands {
 public:
  std::string title() const override { return "launcher"; }
  std::pair<int, int> inner_size() const override { return {800, 600}; }
  void toggle_maximize() override {}
  void set_title(const std::string&) override {}
  void set_size(int, int) override {}
  void close() override {}
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string call(reinterpret_cast<const char*>(data), size);
  int answers = 0;
  // The launcher's own page in the granted window: the caller that reaches the most of the bridge.
  const launcher::Caller caller{launcher::kGrantedWindow, true};
  FuzzWindow window;
  launcher::handle_bridge_call(dispatcher(), caller, window, call, [&](std::string answer) {
    ++answers;
    const Json parsed = Json::parse(answer, nullptr, false);
    if (!parsed.is_object() || !parsed.contains("ok") || !parsed["ok"].is_boolean()) __builtin_trap();
    if (parsed["ok"].get<bool>() ? !parsed.contains("value") : !parsed["error"].is_string()) __builtin_trap();
  });
  if (answers != 1) __builtin_trap();
  return 0;
}
