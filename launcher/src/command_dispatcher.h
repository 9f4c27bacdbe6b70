#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include "task_runtime.h"

namespace launcher {

using Json = nlohmann::ordered_json;
// A command's outcome: its JSON value (null for none) or the user-facing failure text.
using CommandResult = tl::expected<Json, std::string>;
// Answers one call exactly once. Async commands call it from a task thread; transports marshal the answer
// to their own thread.
using Responder = std::function<void(CommandResult)>;

enum class ArgKind { Text, Bool };
enum class RunMode { Sync, Async };

struct ArgRule {
  std::string name;
  ArgKind kind;
};

// A command reads its checked arguments from this object (only the keys of its entry, all present with the
// right JSON type).
using CommandHandler = std::function<CommandResult(const Json& args)>;

struct CommandEntry {
  std::string name;
  std::vector<ArgRule> args;
  RunMode mode;
  CommandHandler handler;
};

// Texts of the bridge itself (the commands' own failure texts live with the commands).
namespace bridge_text {
std::string unknown_command(std::string_view name);
std::string missing_argument(std::string_view command, std::string_view key);
std::string wrong_argument_type(std::string_view command, std::string_view key, ArgKind expected);
std::string arguments_not_object(std::string_view command);
}  // namespace bridge_text

// The one entry of every page call, shared by the window's web view bridge and the loopback test host.
// `invoke` matches the name byte for byte; an unknown name is not handled (the transport answers with
// bridge_text::unknown_command). For a known name the arguments are checked first: a missing key or a value
// of the wrong JSON type is answered at once and the command never runs. Sync commands run and answer
// before `invoke` returns, on the caller's thread; async commands start one task on the shared runtime and
// `invoke` returns at once. The table is fixed after construction, so `invoke` may be called from any
// thread.
class CommandDispatcher {
 public:
  explicit CommandDispatcher(std::vector<CommandEntry> commands, std::shared_ptr<TaskRuntime> runtime = nullptr);

  bool invoke(std::string_view name, const Json& args, Responder respond) const;
  bool has(std::string_view name) const;
  std::vector<std::string> names() const;
  const CommandEntry* find(std::string_view name) const;

 private:
  std::map<std::string, CommandEntry, std::less<>> commands_;
  std::shared_ptr<TaskRuntime> runtime_;
};

// Checks `args` against the entry; on success returns an object holding exactly the entry's keys.
tl::expected<Json, std::string> check_arguments(const CommandEntry& entry, const Json& args);

}  // namespace launcher
