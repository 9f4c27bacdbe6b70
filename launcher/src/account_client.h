#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "commands.h"
#include "http_client.h"

namespace launcher {

// User-facing texts of the account commands.
namespace account_text {
inline constexpr char kNoConnection[] = "连不上服务器，请检查网络";
inline constexpr char kNoConnectionShort[] = "连不上服务器";
inline constexpr char kLoginFailed[] = "登录失败";
inline constexpr char kBadFormat[] = "服务器返回格式不对";
inline constexpr char kServerAnswered[] = "服务器返回 ";
inline constexpr char kSessionExpired[] = "登录已过期，请重新登录";
inline constexpr char kListFailed[] = "获取电脑列表失败";
inline constexpr char kAbReadFailed[] = "读取地址簿失败";
inline constexpr char kAbSaveFailed[] = "保存名字失败";
inline constexpr char kAbBadFormat[] = "地址簿格式不对";
inline constexpr char kBadPeerId[] = "电脑 ID 不对";
inline constexpr char kAliasTooLong[] = "名字太长了，请控制在 40 个字以内";
inline constexpr char kCutMarker[] = "…(截断)";
inline constexpr char kTokenPlaceholder[] = "<token>";
}  // namespace account_text

inline constexpr char kPeersPath[] = "/api/peers?page=1&pageSize=200";
// Saved tokens shorter than this are left alone by `mask`: they would match ordinary text.
inline constexpr std::size_t kMaskMinTokenBytes = 9;

// A fresh client with the account settings: 10 s overall, no proxy, built-in trust anchors.
tl::expected<HttpClient, std::string> http();
// `http` for the account server. Without its address (no launcher settings file, or one that names no
// server) the error says so and where the settings file goes, rather than blaming the network.
tl::expected<HttpClient, std::string> account_http(const CommandContext& context);
std::string missing_server_text(const Layout& layout);
// The saved token replaced by "<token>" (only when it is at least 9 bytes long).
std::string mask(const CommandContext& context, std::string_view text);
std::string mask_token(std::string_view text, std::string_view token);
// At most n scalar values, followed by the cut marker when something was cut.
std::string clip(std::string_view text, std::size_t n);
// The reply's "error" text, else the fallback.
std::string api_error(std::string_view body, std::string_view fallback);

// Appends to the context's log (the process log when the context has none).
void log_line(const CommandContext& context, std::string_view message);

// Which element of a machine-list reply is this computer. Ids decide; the host name only counts when
// neither local id is known, so a namesake machine of the account is never taken for this one.
struct LocalIdentity {
  std::string device_id;
  std::string hardware_id;
  std::string host_name;  // lower-cased
};
LocalIdentity local_identity(const CommandContext& context);
// The index of the first matching element of `data`, or npos.
std::size_t find_this_computer(const nlohmann::json& data, const LocalIdentity& local);

// The account commands.
CommandResult login(const CommandContext& context, const std::string& username, const std::string& password);
CommandResult restore_session(const CommandContext& context);
CommandResult check_bound(const CommandContext& context);

}  // namespace launcher
