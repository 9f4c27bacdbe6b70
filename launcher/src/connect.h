#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "commands.h"

namespace launcher {

namespace connect_text {
inline constexpr char kOptionsNotStored[] = "画面显示方式没有写进去：";
inline constexpr char kExpiredLog[] = "登录已过期（401）";
inline constexpr char kExpired[] = "登录已过期，请点「切换账号」重新登录";
inline constexpr char kLoginNotWritten[] = "写 Kestrine_local.toml 失败：";
inline constexpr char kStartFailed[] = "启动 Kestrine 失败：";
inline constexpr char kStaleEnded[] = "Kestrine 开着旧的登录，已自动关掉重开";
}  // namespace connect_text

inline constexpr char kPsTool[] = "/bin/ps";
inline constexpr char kKillTool[] = "/bin/kill";

// What the page asks for when it opens a session.
struct ConnectRequest {
  std::string id;
  bool relay = false;
  bool stretch = false;
  bool rdp = false;
  bool privacy = false;
  bool split = false;
};

// The product's settings file for one peer: peers/<id>.toml beside Kestrine2.toml. The id must be checked.
std::optional<std::filesystem::path> peer_settings_file(const Layout& layout, std::string_view id);

// Sets the display entries of the peer's file, keeping everything else of it. The folder is created 0700,
// a new file 0600, an existing file keeps its mode; the text goes through a temporary file and a rename.
tl::expected<void, std::string> store_display_options(const Layout& layout, const ConnectRequest& request);

// One line of `ps -x -o pid=,etime=,command=`.
struct ProcessLine {
  std::string pid;
  std::string elapsed;
  std::string command;  // the remaining words joined by single blanks
};
std::optional<ProcessLine> split_process_line(std::string_view line);
// "[[dd-]hh:]mm:ss" in seconds; nothing when a number cannot be read.
std::optional<std::uint64_t> elapsed_seconds(std::string_view elapsed);

// Ends the product's main-window processes that started before the login last changed, so that the new
// session runs with the current login. Answers how many were ended.
int end_stale_windows(const CommandContext& context, const std::filesystem::path& exe);

CommandResult connect(const CommandContext& context, const ConnectRequest& request);

}  // namespace launcher
