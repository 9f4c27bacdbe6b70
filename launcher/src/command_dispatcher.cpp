#include "command_dispatcher.h"

namespace launcher {

namespace bridge_text {

std::string unknown_command(std::string_view name) { return "未知的命令：" + std::string(name); }

std::string missing_argument(std::string_view command, std::string_view key) {
  return "命令 " + std::string(command) + " 缺少参数 " + std::string(key);
}

std::string wrong_argument_type(std::string_view command, std::string_view key, ArgKind expected) {
  return "命令 " + std::string(command) + " 的参数 " + std::string(key) + " 应为" +
         (expected == ArgKind::Text ? "文本" : "布尔值");
}

std::string arguments_not_object(std::string_view command) {
  return "命令 " + std::string(command) + " 的参数应为对象";
}

}  // namespace bridge_text

tl::expected<Json, std::string> check_arguments(const CommandEntry& entry, const Json& args) {
  // A page that passes no argument object at all sends nothing or null; both mean "no arguments".
  if (!args.is_null() && !args.is_object()) return tl::unexpected(bridge_text::arguments_not_object(entry.name));
  Json checked = Json::object();
  for (const auto& arg : entry.args) {
    if (!args.is_object() || !args.contains(arg.name)) {
      return tl::unexpected(bridge_text::missing_argument(entry.name, arg.name));
    }
    const Json& value = args.at(arg.name);
    const bool ok = arg.kind == ArgKind::Text ? value.is_string() : value.is_boolean();
    if (!ok) return tl::unexpected(bridge_text::wrong_argument_type(entry.name, arg.name, arg.kind));
    checked[arg.name] = value;
  }
  return checked;
}

CommandDispatcher::CommandDispatcher(std::vector<CommandEntry> commands, std::shared_ptr<TaskRuntime> runtime)
    : runtime_(runtime ? std::move(runtime) : std::make_shared<TaskRuntime>()) {
  for (auto& entry : commands) {
    std::string name = entry.name;
    commands_.insert_or_assign(std::move(name), std::move(entry));
  }
}

bool CommandDispatcher::has(std::string_view name) const { return commands_.find(name) != commands_.end(); }

const CommandEntry* CommandDispatcher::find(std::string_view name) const {
  auto it = commands_.find(name);
  return it == commands_.end() ? nullptr : &it->second;
}

std::vector<std::string> CommandDispatcher::names() const {
  std::vector<std::string> out;
  for (const auto& [name, _] : commands_) out.push_back(name);
  return out;
}

namespace {

CommandResult run_guarded(const CommandEntry& entry, const Json& args) {
  auto checked = check_arguments(entry, args);
  if (!checked) return tl::unexpected(checked.error());
  try {
    return entry.handler(*checked);
  } catch (const std::exception& error) {
    // A command must never take the launcher down; the page sees the failure like any other.
    return tl::unexpected(std::string(error.what()));
  }
}

}  // namespace

bool CommandDispatcher::invoke(std::string_view name, const Json& args, Responder respond) const {
  const CommandEntry* entry = find(name);
  if (entry == nullptr) return false;
  if (entry->mode == RunMode::Sync) {
    respond(run_guarded(*entry, args));
    return true;
  }
  // The task owns copies of what it needs: the page, and even the dispatcher, may be gone before it ends.
  runtime_->spawn([entry = *entry, args, respond = std::move(respond)] { respond(run_guarded(entry, args)); });
  return true;
}

}  // namespace launcher
