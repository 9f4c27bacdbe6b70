#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "commands.h"

namespace launcher {

// Texts of the preparation, shown by the page as they are.
namespace prepare_text {
inline constexpr char kChecking[] = "正在检查 Kestrine…";
inline constexpr char kInstalling[] = "正在安装远程组件（请在弹出的窗口输入这台 Mac 的开机密码）…";
inline constexpr char kWaiting[] = "正在等待 Kestrine 连上服务器…";
inline constexpr char kReady[] = "准备好了";
inline constexpr char kNoCarriedCopy[] = "这个安装包里没有 Kestrine，请向管理员要新版的 Tolvane";
inline constexpr char kNoHome[] = "找不到用户目录";
inline constexpr char kCopyFailed[] = "Kestrine 安装没有成功，请点重试；还不行请联系管理员";
inline constexpr char kOptionsFailed[] = "Kestrine 服务器设置没有写进去，请点重试";
inline constexpr char kServiceFailed[] = "Kestrine 服务没有启动，请点重试；还不行请把「日志」发给管理员";
inline constexpr char kPasswordFailed[] = "Kestrine 访问密码没有设置成功，请点重试";
inline constexpr char kCancelled[] = "需要输入开机密码允许一次，才能完成安装，请点重试";
inline constexpr char kGeneralFailure[] = "Kestrine 安装/设置失败，请点重试；还不行请联系管理员";
}  // namespace prepare_text

namespace mac {

inline constexpr char kOsascript[] = "/usr/bin/osascript";
// The AppleScript that runs its first argument, the script text itself, as root under /bin/sh after the
// administrator prompt. The text travels in the argument vector, which no other process can change
// between the prompt and the run (a script file in the user's folder could be rewritten meanwhile).
inline constexpr char kAdminStatement[] =
    "do shell script \"/bin/sh -c \" & quoted form of (item 1 of argv) with prompt \"Tolvane 需要安装远程组件\" "
    "with administrator privileges";
inline constexpr int kCancelledCode = -128;

// The whole preparation: check, decide, run the root script when needed, then the closing wait.
// Blocking; publishes its step and status through the context's PrepProgress.
tl::expected<void, std::string> prepare(const CommandContext& context);

}  // namespace mac

// The carried product inside the launcher's bundle, when present (executable two folders deep, marker
// readable as UTF-8, application present).
struct CarriedCopy {
  std::filesystem::path app;
  std::string build;  // trimmed
};
std::optional<CarriedCopy> find_carried_copy(const Layout& layout);

// The preparation's password file in the launcher's own folder: "setup-password-{pid}".
inline constexpr char kSetupPasswordPrefix[] = "setup-password-";
// Removes password files that an interrupted preparation left in the launcher's folder.
void remove_setup_password_leftovers(const Layout& layout);

// Logs the text, then makes it the status the page shows.
void set_prep(const CommandContext& context, std::string text);

// The script's exit code from osascript's error output: the number in the last parentheses, -1 when
// there is none.
int script_exit_code(std::string_view error_output);
// The failure text the page shows for a script exit code.
const char* script_failure_text(int code);

// The two commands of the product's installation.
CommandResult prepare_kestrine(const CommandContext& context);
CommandResult ensure_kestrine(const CommandContext& context);

}  // namespace launcher
