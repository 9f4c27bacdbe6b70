#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "commands.h"
#include "settings.h"

namespace launcher {

// The launcher's self-update: a signed manifest on the update site names the newest version and the
// digest of its disk image; nothing downloaded is used before the signature and the digest both check out.
namespace update {

// User-facing texts.
namespace text {
inline constexpr char kDownloadFailed[] = "下载失败：";
inline constexpr char kDownloadCut[] = "下载中断：";
inline constexpr char kUnreadable[] = "更新信息读不出来";
inline constexpr char kNotVerified[] = "更新信息校验不通过";
inline constexpr char kUpToDate[] = "已经是最新版本";
inline constexpr char kNoAsset[] = "这个版本没有适合本机的安装包";
inline constexpr char kIncomplete[] = "下载的文件不完整，请再试一次";
inline constexpr char kCannotMount[] = "打不开下载的安装包";
inline constexpr char kCannotCopy[] = "写不进应用程序文件夹";
inline constexpr char kReplaceFailed[] = "替换失败：";
inline constexpr char kServerAnswered[] = "服务器返回 ";
inline constexpr char kBodyCut[] = "回复没有收完整";
inline constexpr char kUnsafeFolder[] = "更新文件夹不安全：";
}  // namespace text

// Tools at their macOS paths, run with an argument vector.
inline constexpr char kHdiutil[] = "/usr/bin/hdiutil";
inline constexpr char kDitto[] = "/usr/bin/ditto";
inline constexpr char kOpen[] = "/usr/bin/open";

inline constexpr char kPlatformKey[] = "mac-intel";
inline constexpr char kBundleInImage[] = "Tolvane.app";
inline constexpr std::chrono::seconds kManifestLimit{15};
inline constexpr std::chrono::seconds kImageLimit{600};

struct Asset {
  std::string name;    // file name under "d/" on the update site
  std::string sha256;  // 64 lower-case hexadecimal digits
  bool operator==(const Asset&) const = default;
};

struct Release {
  std::string version;
  std::map<std::string, Asset> files;  // platform key -> image
};

// A failed request: its own text and the texts of the errors underneath it, outermost first.
struct HttpError {
  std::string text;
  std::vector<std::string> causes;
};

// The error's text, then " → " and each cause in turn.
std::string why(const HttpError& error);

// GET UPDATE_BASE/path within `limit` for the whole request, body included; proxies allowed, https with
// the launcher's built-in trust anchors. The answer is the body.
tl::expected<std::string, std::string> get(const LauncherSettings& settings, std::string_view path,
                                           std::chrono::milliseconds limit);

// Bytes of a hexadecimal text (digit pairs; "+d" also counts as one digit's value); nothing when the
// length is odd, a character is not ASCII or a pair is not a number.
std::optional<std::vector<std::uint8_t>> unhex(std::string_view text);

// "1.2.3" -> {1, 2, 3}; a piece that is not a plain unsigned 32-bit decimal counts as 0.
std::vector<std::uint32_t> numbers(std::string_view version);
// Whether `version` is above `own`, number by number from the left; of two lists where one begins the
// other, the longer is above.
bool newer(std::string_view version, std::string_view own);
// Against the running launcher's own version.
bool newer(std::string_view version);

// The content of latest.json checked against the Ed25519 public key (hexadecimal): the signature covers
// exactly the payload's bytes, and only a payload it covers is read.
tl::expected<Release, std::string> verify_manifest(std::string_view body, std::string_view public_key_hex);
// Fetches and verifies the manifest.
tl::expected<Release, std::string> latest(const LauncherSettings& settings);

// SHA-256 of `bytes` in lower-case hexadecimal.
std::string sha256_hex(std::string_view bytes);

// The installed bundle for a running executable (its third ancestor); nothing when there is none.
std::optional<std::filesystem::path> bundle_of(const std::filesystem::path& executable);
// Whether the bundle can be swapped where it stands: an ".app" folder, not on a mounted image and not
// translocated. `layout` maps "/Volumes".
bool replaceable(const std::filesystem::path& bundle, const Layout& layout);
// "X.app" -> "X.app.new" / "X.app.old", beside it.
std::filesystem::path new_copy_of(const std::filesystem::path& bundle);
std::filesystem::path old_copy_of(const std::filesystem::path& bundle);

// "tolvane-update" in the temporary folder.
std::filesystem::path update_folder(const Layout& layout);

// Moves `fresh` into the bundle's place, the bundle going to `old` meanwhile; when the second move fails
// the bundle is moved back, so the running launcher stays where it was. Then removes `old` and starts the
// new bundle with `open -n`.
tl::expected<void, std::string> replace(const std::filesystem::path& bundle, const std::filesystem::path& fresh,
                                        const std::filesystem::path& old, ProcessRunner& processes);

}  // namespace update

// The two commands. `install_update` ends the launcher (through the context's AppControl) on success;
// one run at a time, a second call waits for the first.
CommandResult check_update(const CommandContext& context);
CommandResult install_update(const CommandContext& context);

}  // namespace launcher
