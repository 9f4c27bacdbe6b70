#include "account_client.h"

#include "identity.h"
#include "product_settings.h"
#include "state.h"
#include "text_util.h"
#include "unicode_text.h"

namespace launcher {

namespace {

using nlohmann::json;

ProcessRunner& processes_of(const CommandContext& context) {
  // Without a runner nothing about this computer can be found out: every lookup answers empty.
  static StandInProcessRunner nothing_known;
  return context.processes != nullptr ? *context.processes : nothing_known;
}

tl::expected<void, std::string> write_product_login(const CommandContext& context, const std::string& name,
                                                    const std::string& token) {
  if (context.product_login != nullptr) return context.product_login->write_kestrine_login(name, token);
  return write_kestrine_login(context.layout, name, token);
}

void remember_secret(const CommandContext& context, const std::string& token) {
  if (context.log != nullptr) context.log->add_secret(token, account_text::kTokenPlaceholder);
  launcher_log().add_secret(token, account_text::kTokenPlaceholder);
}

// A reply body as a reader sees it: UTF-8 with invalid sequences replaced; a body that could not be read
// to its end counts as empty.
std::string body_text(const HttpResponse& response) {
  return response.body_complete ? utf8_lossy(response.body) : std::string();
}

std::string text_member(const json& object, const char* key) {
  if (!object.is_object()) return {};
  const auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

bool text_equals(const json& object, const char* key, const std::string& value) {
  if (value.empty() || !object.is_object()) return false;
  const auto it = object.find(key);
  return it != object.end() && it->is_string() && it->get_ref<const std::string&>() == value;
}

}  // namespace

tl::expected<HttpClient, std::string> http() {
  return HttpClient::create(HttpClientOptions{});
}

std::string missing_server_text(const Layout& layout) {
  const std::string file = utf8_lossy(layout.settings_file().string());
  std::error_code error;
  if (!std::filesystem::exists(layout.settings_file(), error)) {
    return "启动器还没有设置文件，不知道连哪个服务器。请让管理员把设置文件放到 " + file;
  }
  return "启动器的设置文件里没有服务器地址（SERVER_HOST 或 API_BASE），请让管理员补上：" + file;
}

tl::expected<HttpClient, std::string> account_http(const CommandContext& context) {
  if (context.settings.api_base.empty()) return tl::unexpected(missing_server_text(context.layout));
  return http();
}

namespace {

// Every occurrence of `token` replaced by the placeholder, left to right without overlaps.
std::string replace_all(std::string_view text, std::string_view token) {
  std::string out;
  std::size_t from = 0;
  for (auto at = text.find(token); at != std::string_view::npos; at = text.find(token, from)) {
    out.append(text.substr(from, at - from));
    out += account_text::kTokenPlaceholder;
    from = at + token.size();
  }
  out.append(text.substr(from));
  return out;
}

}  // namespace

std::string mask_token(std::string_view text, std::string_view token) {
  if (token.size() < kMaskMinTokenBytes) return std::string(text);
  return replace_all(text, token);
}

std::string mask(const CommandContext& context, std::string_view text) {
  return mask_token(text, load_state(context.layout).token);
}

std::string clip(std::string_view text, std::size_t n) {
  std::string head = first_chars(text, n);
  if (head.size() < text.size()) head += account_text::kCutMarker;
  return head;
}

std::string api_error(std::string_view body, std::string_view fallback) {
  const json value = json::parse(body, nullptr, false);
  if (value.is_object()) {
    const auto it = value.find("error");
    if (it != value.end() && it->is_string()) return it->get<std::string>();
  }
  return std::string(fallback);
}

void log_line(const CommandContext& context, std::string_view message) {
  if (context.log != nullptr) {
    context.log->log(message);
  } else {
    log(message);
  }
}

LocalIdentity local_identity(const CommandContext& context) {
  ProcessRunner& processes = processes_of(context);
  const DeviceIds ids = local_device_ids(context.layout, processes);
  return {ids.device_id, ids.hardware_id, lower_case(computer_name(processes))};
}

std::size_t find_this_computer(const json& data, const LocalIdentity& local) {
  if (!data.is_array()) return std::string::npos;
  for (std::size_t i = 0; i < data.size(); ++i) {
    if (text_equals(data[i], "id", local.device_id) || text_equals(data[i], "uuid", local.hardware_id)) return i;
  }
  // Host names repeat between machines: only without any id of our own is the name worth asking.
  if (!local.device_id.empty() || !local.hardware_id.empty() || local.host_name.empty()) return std::string::npos;
  for (std::size_t i = 0; i < data.size(); ++i) {
    if (!data[i].is_object()) continue;
    const auto info = data[i].find("info");
    if (info == data[i].end() || !info->is_object()) continue;
    const auto name = info->find("device_name");
    if (name != info->end() && name->is_string() && lower_case(name->get_ref<const std::string&>()) == local.host_name) {
      return i;
    }
  }
  return std::string::npos;
}

CommandResult login(const CommandContext& context, const std::string& username, const std::string& password) {
  ProcessRunner& processes = processes_of(context);
  const std::string host_name = computer_name(processes);
  const DeviceIds ids = local_device_ids(context.layout, processes);
  log_line(context, "本机 Kestrine ID=" + debug_quoted(ids.device_id) + "，UUID=" + debug_quoted(ids.hardware_id) +
                        "（登录时交给服务器用来绑定）");

  const std::string trimmed_name = trim_unicode(username);
  const json request_body = {
      {"autoLogin", true},
      {"deviceInfo", {{"name", host_name}, {"os", "macos"}, {"type", "client"}}},
      {"id", ids.device_id},
      {"password", password},
      {"type", "account"},
      {"username", trimmed_name},
      {"uuid", ids.hardware_id},
  };

  auto client = account_http(context);
  if (!client) return tl::unexpected(client.error());
  auto reply = client->send(post_json_request(context.settings.api_base + "/api/login",
                                                request_body.dump(-1, ' ', false, json::error_handler_t::replace)));
  if (!reply) return tl::unexpected(std::string(account_text::kNoConnection));
  const std::string body = body_text(*reply);

  const json parsed = json::parse(body, nullptr, false);
  const std::string returned_token = text_member(parsed, "access_token");
  // The reply's own token is never shown, whatever its length.
  const std::string shown = returned_token.empty() ? body : replace_all(body, returned_token);
  log_line(context, "登录 " + username + " → " + status_text(reply->status) + "：" + clip(mask(context, shown), 600));

  if (!is_success(reply->status)) return tl::unexpected(api_error(body, account_text::kLoginFailed));
  if (parsed.is_discarded()) return tl::unexpected(std::string(account_text::kBadFormat));
  if (returned_token.empty()) return tl::unexpected(api_error(body, account_text::kLoginFailed));
  remember_secret(context, returned_token);

  std::string name = trimmed_name;
  if (const auto user = parsed.find("user"); user != parsed.end() && user->is_object()) {
    if (const auto user_name = user->find("name"); user_name != user->end() && user_name->is_string()) {
      name = user_name->get<std::string>();
    }
  }

  if (auto written = write_product_login(context, name, returned_token)) {
    log_line(context, "已把登录写进 Kestrine_local.toml");
  } else {
    log_line(context, "写 Kestrine_local.toml 失败：" + written.error());
  }

  State state = load_state(context.layout);
  state.username = name;
  state.token = returned_token;
  state.bound = false;
  (void)save_state(context.layout, state);
  return Json(name);
}

CommandResult restore_session(const CommandContext& context) {
  const State state = load_state(context.layout);
  if (state.token.empty()) return Json(nullptr);
  remember_secret(context, state.token);
  if (!state.bound) {
    log_line(context, "上次登录没有带本机 ID/UUID，需要重新登录一次来绑定这台电脑");
    return Json(nullptr);
  }
  auto client = account_http(context);
  if (!client) return Json(nullptr);
  auto reply = client->send(get_request(context.settings.api_base + "/api/user/info", state.token));
  if (!reply || !is_success(reply->status)) return Json(nullptr);
  (void)write_product_login(context, state.username, state.token);
  return Json(state.username);
}

CommandResult check_bound(const CommandContext& context) {
  const LocalIdentity local = local_identity(context);
  const State state = load_state(context.layout);
  auto client = account_http(context);
  if (!client) return tl::unexpected(client.error());
  auto reply = client->send(get_request(context.settings.api_base + kPeersPath, state.token));
  if (!reply) return tl::unexpected(std::string(account_text::kNoConnectionShort));
  if (!is_success(reply->status)) {
    return tl::unexpected(account_text::kServerAnswered + status_text(reply->status));
  }
  if (!reply->body_complete) return tl::unexpected(std::string(account_text::kBadFormat));
  const json parsed = json::parse(utf8_lossy(reply->body), nullptr, false);
  if (parsed.is_discarded()) return tl::unexpected(std::string(account_text::kBadFormat));

  const auto data = parsed.is_object() ? parsed.find("data") : parsed.end();
  const bool found = data != parsed.end() && find_this_computer(*data, local) != std::string::npos;
  log_line(context, "核对归属：本机 ID=" + debug_quoted(local.device_id) + " UUID=" + debug_quoted(local.hardware_id) +
                        " 电脑名=" + debug_quoted(local.host_name) + "，在我的列表里 = " + (found ? "true" : "false"));
  if (found) {
    State latest = load_state(context.layout);
    latest.bound = true;
    (void)save_state(context.layout, latest);
  }
  return Json(found);
}

}  // namespace launcher
