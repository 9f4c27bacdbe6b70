#include "commands.h"

#include <algorithm>
#include <cctype>

#include "account_client.h"
#include "build_info.h"
#include "connect.h"
#include "diagnose.h"
#include "file_io.h"
#include "mac.h"
#include "manifest.h"
#include "mobile_qr.h"
#include "peers.h"
#include "prepare.h"
#include "state.h"
#include "update.h"

namespace launcher {

std::string app_info_text() { return std::string("v") + kVersion + " · 编译于 " + kBuildTime; }

PrepProgress& prep_progress() {
  static PrepProgress instance;
  return instance;
}


namespace {

std::optional<std::uint8_t> read_progress_number(const std::filesystem::path& file) {
  const auto content = read_file(file);
  if (!content) return std::nullopt;
  const std::string& text = *content;
  const auto begin = text.find_first_not_of(" \t\n\r\f\v");
  if (begin == std::string::npos) return std::nullopt;
  const auto end = text.find_last_not_of(" \t\n\r\f\v");
  std::string number = text.substr(begin, end - begin + 1);
  if (!number.empty() && number[0] == '+') number.erase(0, 1);
  if (number.empty() || number.size() > 3 ||
      !std::all_of(number.begin(), number.end(), [](unsigned char c) { return std::isdigit(c) != 0; })) {
    return std::nullopt;
  }
  const int value = std::stoi(number);
  if (value > 255) return std::nullopt;
  return static_cast<std::uint8_t>(value);
}

}  // namespace

std::uint8_t reported_prepare_step(std::uint8_t prep_step, const std::filesystem::path& progress_file) {
  if (prep_step < 1 || prep_step > 3) return prep_step;
  const auto number = read_progress_number(progress_file);
  if (!number) return prep_step;
  return std::max<std::uint8_t>(prep_step, std::min<std::uint8_t>(*number, 3));
}

CommandResult logout(const CommandContext& context) {
  State state = load_state(context.layout);
  // The launcher forgets the login whatever happens to the product's copy, then tells the page if the
  // product still holds it: showing "logged out" while the product keeps the token would be a lie.
  tl::expected<void, std::string> product =
      context.product_login != nullptr ? context.product_login->write_kestrine_login("", "")
                                       : tl::expected<void, std::string>(tl::unexpect, "还不能清除 Kestrine 里的登录");
  state.token.clear();
  state.bound = false;
  auto saved = save_state(context.layout, state);
  // A copy that an interrupted save left behind would keep the token past the logout.
  remove_state_leftovers(context.layout);
  if (!product) return tl::unexpected(product.error());
  if (!saved) return tl::unexpected("保存登录状态失败：" + saved.error());
  return Json(nullptr);
}

void tidy_launcher_folder(const Layout& layout) {
  make_launcher_folder_private(layout);
  remove_state_leftovers(layout);
  remove_setup_password_leftovers(layout);
}

CommandResult saved_username(const CommandContext& context) { return Json(load_state(context.layout).username); }

CommandResult get_prepare_status(const CommandContext& context) {
  Json status = Json::object();
  status["text"] = context.prep->text();
  status["step"] = reported_prepare_step(context.prep->step(), context.layout.progress_file());
  status["files"] = Json::array();
  status["total"] = kPrepareTotal;
  return status;
}

CommandResult app_info() { return Json(app_info_text()); }

CommandResult get_log(const CommandContext& context) { return Json(context.log->text()); }

CommandResult clear_log(const CommandContext& context) {
  context.log->clear();
  return Json(nullptr);
}

std::vector<CommandEntry> command_table(const CommandContext& context) {
  const CommandContext* ctx = &context;
  auto entry = [](std::string name, std::vector<ArgRule> args, RunMode mode, CommandHandler handler) {
    return CommandEntry{std::move(name), std::move(args), mode, std::move(handler)};
  };
  const ArgRule id{"id", ArgKind::Text};
  using enum RunMode;
  using enum ArgKind;
  return {
      entry("login", {{"username", Text}, {"password", Text}}, Async,
           [ctx](const Json& args) {
             return login(*ctx, args["username"].get<std::string>(), args["password"].get<std::string>());
           }),
      entry("restore_session", {}, Async, [ctx](const Json&) { return restore_session(*ctx); }),
      entry("check_bound", {}, Async, [ctx](const Json&) { return check_bound(*ctx); }),
      entry("logout", {}, Sync, [ctx](const Json&) { return logout(*ctx); }),
      entry("saved_username", {}, Sync, [ctx](const Json&) { return saved_username(*ctx); }),
      entry("list_peers", {}, Async, [ctx](const Json&) { return list_peers(*ctx); }),
      entry("rename_peer", {id, {"alias", Text}}, Async,
           [ctx](const Json& args) {
             return rename_peer(*ctx, args["id"].get<std::string>(), args["alias"].get<std::string>());
           }),
      entry("prepare_kestrine", {}, Async, [ctx](const Json&) { return prepare_kestrine(*ctx); }),
      entry("get_prepare_status", {}, Sync, [ctx](const Json&) { return get_prepare_status(*ctx); }),
      entry("ensure_kestrine", {}, Async, [ctx](const Json&) { return ensure_kestrine(*ctx); }),
      entry("connect", {id, {"relay", Bool}, {"stretch", Bool}, {"rdp", Bool}, {"split", Bool}, {"privacy", Bool}},
           Async,
           [ctx](const Json& args) {
             return connect(*ctx, {args["id"].get<std::string>(), args["relay"].get<bool>(),
                                   args["stretch"].get<bool>(), args["rdp"].get<bool>(), args["privacy"].get<bool>(),
                                   args["split"].get<bool>()});
           }),
      entry("diagnose", {}, Async, [ctx](const Json&) { return diagnose(*ctx); }),
      entry("check_update", {}, Async, [ctx](const Json&) { return check_update(*ctx); }),
      entry("install_update", {}, Async, [ctx](const Json&) { return install_update(*ctx); }),
      entry("is_mac", {}, Sync, [](const Json&) { return is_mac(); }),
      entry("can_stretch", {}, Sync, [ctx](const Json&) { return can_stretch(*ctx); }),
      entry("perm_stamp", {}, Sync, [ctx](const Json&) { return perm_stamp(*ctx); }),
      entry("open_privacy", {{"pane", Text}}, Sync,
           [ctx](const Json& args) { return open_privacy(*ctx, args["pane"].get<std::string>()); }),
      entry("restart_mac_service", {}, Sync, [ctx](const Json&) { return restart_mac_service(*ctx); }),
      entry("get_manifest", {}, Sync, [ctx](const Json&) { return get_manifest(*ctx); }),
      entry("cleanup_all", {}, Async, [](const Json&) { return cleanup_all(); }),
      entry("mobile_qr", {id}, Sync, [ctx](const Json& args) { return mobile_qr(*ctx, args["id"].get<std::string>()); }),
      entry("get_log", {}, Sync, [ctx](const Json&) { return get_log(*ctx); }),
      entry("clear_log", {}, Sync, [ctx](const Json&) { return clear_log(*ctx); }),
      entry("app_info", {}, Sync, [](const Json&) { return app_info(); }),
  };
}

}  // namespace launcher
