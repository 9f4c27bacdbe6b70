#include "diagnose.h"

#include <array>

#include "account_client.h"
#include "build_info.h"
#include "file_io.h"
#include "identity.h"
#include "installed_product.h"
#include "product_settings.h"
#include "state.h"
#include "text_util.h"
#include "unicode_text.h"

namespace launcher {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kFileClip = 1800;
constexpr std::size_t kBodyClip = 1500;
constexpr std::array<std::string_view, 6> kSecretKeys = {"access_token", "password", "salt",
                                                         "key_pair",     "unlock_pin", "proxy-password"};
// Proxy addresses may carry "user:password@" even without a scheme.
constexpr std::array<std::string_view, 2> kProxyKeys = {"proxy-url", "proxy"};
constexpr std::string_view kHidden = "\"<token>\"";

bool is_bare_key_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

// Where a key may start: the line's start, after blanks, an inline table's brace or comma, or a dot.
bool key_may_start_after(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '{' || c == ',' || c == '.';
}

// End of a quoted run starting at `at` (the opening quote), or of the text when it is never closed.
std::size_t string_end(std::string_view text, std::size_t at) {
  const char quote = text[at];
  if (text.substr(at, 3) == std::string(3, quote)) {
    const auto close = text.find(std::string(3, quote), at + 3);
    if (close == std::string_view::npos) return text.size();
    std::size_t end = close + 3;
    for (int extra = 0; extra < 2 && end < text.size() && text[end] == quote; ++extra) ++end;
    return end;
  }
  std::size_t i = at + 1;
  while (i < text.size() && text[i] != quote && text[i] != '\n') {
    if (quote == '"' && text[i] == '\\') ++i;
    ++i;
  }
  // An unclosed quote ends with its line.
  return i < text.size() && text[i] == quote ? i + 1 : i;
}

// The extent of the value that starts at `at`: a string, a bracketed array or inline table (to its
// matching end), or a bare scalar up to the next separator.
std::size_t value_end(std::string_view text, std::size_t at) {
  if (at >= text.size()) return at;
  const char first = text[at];
  if (first == '"' || first == '\'') return string_end(text, at);
  if (first == '[' || first == '{') {
    int depth = 0;
    std::size_t i = at;
    while (i < text.size()) {
      const char c = text[i];
      if (c == '"' || c == '\'') {
        i = string_end(text, i);
        continue;
      }
      if (c == '#') {
        while (i < text.size() && text[i] != '\n') ++i;
        continue;
      }
      if (c == '[' || c == '{') ++depth;
      if ((c == ']' || c == '}') && --depth == 0) return i + 1;
      ++i;
    }
    return text.size();
  }
  std::size_t i = at;
  while (i < text.size() && std::string_view(",}]#\r\n").find(text[i]) == std::string_view::npos) ++i;
  while (i > at && (text[i - 1] == ' ' || text[i - 1] == '\t')) --i;
  return i;
}

// "user:password@" of the authority starting at `at` replaced by the mark.
void hide_userinfo(std::string& text, std::size_t at) {
  std::size_t end = at;
  while (end < text.size() && std::string_view("/?#\"' \t\r\n,}]").find(text[end]) == std::string_view::npos) ++end;
  const std::string_view authority(text.data() + at, end - at);
  const auto sign = authority.rfind('@');
  if (sign == std::string_view::npos || sign == 0) return;
  text.replace(at, sign, "<token>");
}

// A key at `at` (bare or quoted) followed by "="; answers the key's text and where its value starts.
std::optional<std::pair<std::string, std::size_t>> key_at(std::string_view text, std::size_t at) {
  if (at > 0 && !key_may_start_after(text[at - 1])) return std::nullopt;
  std::size_t end;
  std::string key;
  if (text[at] == '"' || text[at] == '\'') {
    const auto close = text.find(text[at], at + 1);
    if (close == std::string_view::npos || text.substr(at + 1, close - at - 1).find('\n') != std::string_view::npos) {
      return std::nullopt;
    }
    key = std::string(text.substr(at + 1, close - at - 1));
    end = close + 1;
  } else {
    end = at;
    while (end < text.size() && is_bare_key_char(text[end])) ++end;
    if (end == at) return std::nullopt;
    key = std::string(text.substr(at, end - at));
  }
  while (end < text.size() && (text[end] == ' ' || text[end] == '\t')) ++end;
  if (end >= text.size() || text[end] != '=') return std::nullopt;
  ++end;
  while (end < text.size() && (text[end] == ' ' || text[end] == '\t')) ++end;
  return std::make_pair(std::move(key), end);
}

template <std::size_t N>
bool one_of(const std::array<std::string_view, N>& names, std::string_view key) {
  for (std::string_view name : names) {
    if (name == key) return true;
  }
  return false;
}

std::string body_text(const HttpResponse& response) {
  return response.body_complete ? utf8_lossy(response.body) : std::string();
}

ProcessRunner& processes_of(const CommandContext& context) {
  static StandInProcessRunner nothing_known;
  return context.processes != nullptr ? *context.processes : nothing_known;
}

}  // namespace

std::string hide_credentials(std::string_view input) {
  std::string text(input);
  for (std::size_t at = 0; at < text.size();) {
    const auto found = key_at(text, at);
    if (!found) {
      ++at;
      continue;
    }
    const auto& [key, value_begin] = *found;
    const std::size_t end = value_end(text, value_begin);
    if (one_of(kSecretKeys, key) && end > value_begin) {
      text.replace(value_begin, end - value_begin, kHidden);
      at = value_begin + kHidden.size();
      continue;
    }
    if (one_of(kProxyKeys, key) && end > value_begin) {
      const bool quoted = text[value_begin] == '"' || text[value_begin] == '\'';
      const std::size_t content = value_begin + (quoted ? 1 : 0);
      const std::string_view value(text.data() + content, end - content);
      if (value.find("://") == std::string_view::npos) hide_userinfo(text, content);
    }
    at = value_begin;
  }
  // Every other URL with "user:password@" in it (the proxy's among them).
  for (auto scheme = text.find("://"); scheme != std::string::npos; scheme = text.find("://", scheme + 3)) {
    hide_userinfo(text, scheme + 3);
  }
  return text;
}

void dump_file(const CommandContext& context, std::string_view label, const fs::path& path) {
  const std::string head = std::string(label) + ": " + utf8_lossy(path.native());
  auto text = read_existing_file(path);
  if (text && !is_valid_utf8(*text)) text = tl::unexpected(std::string("不是 UTF-8 文本"));
  if (!text) {
    log_line(context, head + " 读不到（" + text.error() + "）");
    return;
  }
  log_line(context, head + "\n" + clip(mask(context, hide_credentials(*text)), kFileClip));
}

CommandResult diagnose(const CommandContext& context) {
  const Layout& layout = context.layout;
  log_line(context, "===== 诊断开始 =====");
  log_line(context, "启动器 " + app_info_text() + "，系统 macos");
  if (auto exe = kestrine_exe(layout)) {
    log_line(context, "使用的 Kestrine：" + utf8_lossy(exe->native()));
  } else {
    log_line(context, "Kestrine 路径错误：" + exe.error());
  }

  const auto user = user_settings_file(layout);
  if (user) dump_file(context, "用户配置 Kestrine2.toml", *user);
  if (const auto local = kestrine_local_toml(layout)) dump_file(context, "登录配置 Kestrine_local.toml", *local);
  for (const fs::path& candidate : kestrine_settings_files(layout)) {
    if (user && candidate == *user) continue;
    std::error_code error;
    if (fs::symlink_status(candidate, error).type() == fs::file_type::not_found || error) continue;
    dump_file(context, "其他配置", candidate);
  }

  const DeviceIds ids = local_device_ids(layout, processes_of(context));
  log_line(context, "读到的本机 ID=" + debug_quoted(ids.device_id) + "，UUID=" + debug_quoted(ids.hardware_id));

  const State state = load_state(layout);
  log_line(context, "本地保存的登录：用户 " + state.username + "，令牌 " + (state.token.empty() ? "无" : "有"));

  for (const char* path : {"/api/user/info", kPeersPath}) {
    auto client = http();
    if (!client) return tl::unexpected(client.error());
    auto reply = client->send(get_request(context.settings.api_base + path, state.token));
    if (reply) {
      log_line(context, std::string("GET ") + path + " → " + status_text(reply->status) + "\n" +
                            clip(mask(context, body_text(*reply)), kBodyClip));
    } else {
      log_line(context, std::string("GET ") + path + " 失败：" + reply.error());
    }
  }
  log_line(context, "===== 诊断结束 =====");
  return Json(nullptr);
}

}  // namespace launcher
