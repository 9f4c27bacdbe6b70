/*
 * Checks for a newer release and installs it over the running bundle. Both commands fetch a
 * manifest, verify its signature and only then parse the release inside it. Installing goes on to
 * download the image, compare its digest with the signed one, mount it, copy the new bundle next
 * to the current one and swap the two by renaming. The current bundle stays untouched until that
 * swap, so an earlier failure leaves it in place. Installs hold one lock because they use the same
 * paths on disk.
 */
#include "update.h"

#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <functional>
#include <mutex>
#include <set>

#include <nlohmann/json.hpp>

#include "build_info.h"
#include "file_io.h"
#include "http_client.h"
#include "strict_json.h"
#include "text_util.h"

namespace launcher {

namespace fs = std::filesystem;

namespace update {

namespace {

using json = nlohmann::json;

void ensure_sodium() {
  // The function-local static runs sodium_init once, even when several threads get here first
  // together.
  static const bool ready = sodium_init() >= 0;
  (void)ready;
}

std::optional<std::string> text_member(const json& object, const char* name) {
  const auto it = object.find(name);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

struct Signed {
  std::string sig;
  std::string payload;
};

// The envelope carries the release as a string, not as a nested object, so the signature can be
// checked over the exact bytes that are parsed afterwards.
std::optional<Signed> parse_signed(std::string_view text) {
  auto doc = parse_strict_json(text, [](const auto& path) { return path.empty(); });
  if (!doc || !doc->is_object()) return std::nullopt;
  auto sig = text_member(*doc, "sig");
  auto payload = text_member(*doc, "payload");
  if (!sig || !payload) return std::nullopt;
  return Signed{std::move(*sig), std::move(*payload)};
}

std::optional<Release> parse_release(std::string_view text) {
  auto doc = parse_strict_json(text, [](const auto& path) {
    return path.empty() || (path.size() == 2 && path[0] == "files");
  });
  if (!doc || !doc->is_object()) return std::nullopt;
  Release release;
  auto version = text_member(*doc, "version");
  const auto files = doc->find("files");
  if (!version || files == doc->end() || !files->is_object()) return std::nullopt;
  release.version = std::move(*version);
  for (const auto& [platform, entry] : files->items()) {
    // One malformed entry rejects the whole release, even when it belongs to another platform.
    if (!entry.is_object()) return std::nullopt;
    auto name = text_member(entry, "name");
    auto sha256 = text_member(entry, "sha256");
    if (!name || !sha256) return std::nullopt;
    release.files[platform] = Asset{std::move(*name), std::move(*sha256)};
  }
  return release;
}

bool signature_holds(const std::string& payload, std::string_view sig_hex, std::string_view key_hex) {
  const auto key = unhex(key_hex);
  const auto sig = unhex(sig_hex);
  // libsodium takes bare pointers and reads fixed lengths from them, so both sizes must be checked
  // before the call. Text that is not hex fails here too.
  if (!key || !sig || key->size() != crypto_sign_PUBLICKEYBYTES || sig->size() != crypto_sign_BYTES) return false;
  ensure_sodium();
  return crypto_sign_verify_detached(sig->data(), reinterpret_cast<const unsigned char*>(payload.data()),
                                     payload.size(), key->data()) == 0;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Compares whole path components, not characters: /Volumes/Disk/X.app starts with /Volumes, while
// /VolumesOld/X.app does not.
bool path_starts_with(const fs::path& path, const fs::path& prefix) {
  auto p = path.begin();
  for (auto q = prefix.begin(); q != prefix.end(); ++q, ++p) {
    if (p == path.end() || *p != *q) return false;
  }
  return true;
}

std::string error_text(const std::error_code& error) { return error.message(); }

// The update folder is reused between runs and what lands in it is later mounted and copied into the
// launcher's place: it must be ours alone, never a folder (or link) someone else put there first.
tl::expected<void, std::string> make_update_folder(const fs::path& folder) {
  if (auto made = create_private_directories(folder); !made) return made;
  struct stat info {};
  // lstat looks at the entry itself, so a symbolic link fails the directory test below even when
  // it points to a suitable folder.
  if (::lstat(folder.c_str(), &info) != 0) return tl::unexpected(error_text({errno, std::generic_category()}));
  // Write permission for group or others is refused: mode 0755 passes, 0775 does not.
  if (!S_ISDIR(info.st_mode) || info.st_uid != ::geteuid() || (info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    return tl::unexpected(text::kUnsafeFolder + folder.string());
  }
  return {};
}

bool not_empty_folder(const fs::path& folder) {
  std::error_code error;
  // A missing folder gives false. When the folder can't be read, is_empty returns false and sets
  // the error, so the error has to be tested last.
  return fs::is_directory(folder, error) && !fs::is_empty(folder, error) && !error;
}

AppControl& app_of(const CommandContext& context) {
  static SystemAppControl system;
  return context.app != nullptr ? *context.app : system;
}

// Without a runner no tool can be started.
class NoTools : public ProcessRunner {
 public:
  tl::expected<ProcessResult, std::string> run(const ProcessCall& call) override {
    return tl::unexpected("cannot start " + call.program);
  }
  tl::expected<void, std::string> spawn(const ProcessCall& call) override {
    return tl::unexpected("cannot start " + call.program);
  }
};

ProcessRunner& processes_of(const CommandContext& context) {
  static NoTools none;
  return context.processes != nullptr ? *context.processes : none;
}

bool succeeded(const tl::expected<ProcessResult, std::string>& result) {
  return result.has_value() && result->exit_code == 0;
}

// All runs share the update folder, the image, the mount point and the two bundle copies.
std::mutex& install_lock() {
  static std::mutex lock;
  return lock;
}

}  // namespace

// Joins the text and its causes in order, as in "text → cause 1 → cause 2".
std::string why(const HttpError& error) {
  std::string out = error.text;
  for (const auto& cause : error.causes) out += " → " + cause;
  return out;
}

tl::expected<std::string, std::string> get(const LauncherSettings& settings, std::string_view path,
                                           std::chrono::milliseconds limit) {
  HttpClientOptions options;
  options.timeout = limit;
  options.use_proxy = true;
  auto client = HttpClient::create(std::move(options));
  if (!client) return tl::unexpected(client.error());
  const std::string url = settings.update_base + "/" + std::string(path);
  auto reply = client->send(get_request(url));
  if (!reply) return tl::unexpected(text::kDownloadFailed + why({reply.error(), {}}));
  // The status is tested before completeness, so an error reply whose body was cut off is still
  // reported by its status.
  if (reply->status >= 400 && reply->status <= 599) {
    return tl::unexpected(text::kDownloadFailed + why({text::kServerAnswered + status_text(reply->status), {url}}));
  }
  if (!reply->body_complete) return tl::unexpected(text::kDownloadCut + why({text::kBodyCut, {url}}));
  return std::move(reply->body);
}

// Decodes two characters per byte, in either letter case; an odd length or any other character
// gives nothing, and empty text gives an empty vector. A plus sign may stand in for the high
// digit: "1f" gives 31 and "+f" gives 15.
std::optional<std::vector<std::uint8_t>> unhex(std::string_view text) {
  if (text.size() % 2 != 0) return std::nullopt;
  if (std::any_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; })) {
    return std::nullopt;
  }
  std::vector<std::uint8_t> bytes;
  bytes.reserve(text.size() / 2);
  for (std::size_t i = 0; i < text.size(); i += 2) {
    const int high = hex_value(text[i]);
    const int low = hex_value(text[i + 1]);
    if (low < 0) return std::nullopt;
    if (high >= 0) {
      bytes.push_back(static_cast<std::uint8_t>(high * 16 + low));
    } else if (text[i] == '+') {
      bytes.push_back(static_cast<std::uint8_t>(low));
    } else {
      return std::nullopt;
    }
  }
  return bytes;
}

// Splits at the dots and gives one number per piece. A piece that is empty, holds a non-digit or
// exceeds 32 bits counts as 0, so "1.10.0-rc" becomes {1, 10, 0}. The result has at least one
// element, since empty text yields {0}.
std::vector<std::uint32_t> numbers(std::string_view version) {
  std::vector<std::uint32_t> out;
  std::size_t from = 0;
  while (true) {
    const std::size_t dot = version.find('.', from);
    std::string_view piece = version.substr(from, dot == std::string_view::npos ? std::string_view::npos : dot - from);
    if (!piece.empty() && piece.front() == '+') piece.remove_prefix(1);
    std::uint32_t value = 0;
    const bool digits = !piece.empty() && std::all_of(piece.begin(), piece.end(), [](char c) {
      return c >= '0' && c <= '9';
    });
    if (digits) {
      const auto [end, error] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
      if (error != std::errc() || end != piece.data() + piece.size()) value = 0;
    }
    out.push_back(value);
    if (dot == std::string_view::npos) break;
    from = dot + 1;
  }
  return out;
}

// Vectors compare element by element, so 1.10.0 is newer than 1.9.3, which a text comparison would
// get wrong. When one is a prefix of the other the longer wins: 1.2.0 counts as newer than 1.2.
bool newer(std::string_view version, std::string_view own) { return numbers(version) > numbers(own); }

bool newer(std::string_view version) { return newer(version, kVersion); }

tl::expected<Release, std::string> verify_manifest(std::string_view body, std::string_view public_key_hex) {
  if (!is_valid_utf8(body)) return tl::unexpected(std::string(text::kUnreadable));
  const auto envelope = parse_signed(body);
  // The signature is checked before the payload is parsed, so release fields are read only from
  // signed text. A malformed envelope, a bad signature and an unusable payload all give the same
  // message.
  if (!envelope || !signature_holds(envelope->payload, envelope->sig, public_key_hex)) {
    return tl::unexpected(std::string(text::kNotVerified));
  }
  auto release = parse_release(envelope->payload);
  if (!release) return tl::unexpected(std::string(text::kNotVerified));
  return std::move(*release);
}

tl::expected<Release, std::string> latest(const LauncherSettings& settings) {
  auto body = get(settings, "latest.json", kManifestLimit);
  if (!body) return tl::unexpected(body.error());
  return verify_manifest(*body, settings.update_public_key);
}

// The digits are lower case and install_update compares them as plain text, so the manifest has to
// spell its digests in lower case as well.
std::string sha256_hex(std::string_view bytes) {
  ensure_sodium();
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char byte : digest) {
    out += kDigits[byte >> 4];
    out += kDigits[byte & 0xf];
  }
  return out;
}

// Goes up three levels: /Applications/X.app/Contents/MacOS/x gives /Applications/X.app. A path
// with too few levels, such as /usr/x, gives nothing.
std::optional<fs::path> bundle_of(const fs::path& executable) {
  fs::path path = executable;
  for (int i = 0; i < 3; ++i) {
    // The root (or an empty relative path) has no parent.
    if (path.empty() || path == path.root_path()) return std::nullopt;
    path = path.parent_path();
  }
  return path;
}

bool replaceable(const fs::path& bundle, const Layout& layout) {
  return bundle.extension() == ".app" && !path_starts_with(bundle, layout.system("/Volumes")) &&
         bundle.string().find("/AppTranslocation/") == std::string::npos;
}

// Both copies are siblings of the bundle, X.app.new and X.app.old. Keeping them in the same folder
// lets replace() work with plain renames, which can't cross file systems.
fs::path new_copy_of(const fs::path& bundle) { return fs::path(bundle).replace_extension("app.new"); }
fs::path old_copy_of(const fs::path& bundle) { return fs::path(bundle).replace_extension("app.old"); }

fs::path update_folder(const Layout& layout) { return layout.temp_dir() / "tolvane-update"; }

// Expects `fresh` to be a complete copy and `old` to be free. The bundle is moved aside first
// because a rename can't put a directory over one that isn't empty.
tl::expected<void, std::string> replace(const fs::path& bundle, const fs::path& fresh, const fs::path& old,
                                        ProcessRunner& processes) {
  std::error_code error;
  fs::rename(bundle, old, error);
  if (error) return tl::unexpected(text::kReplaceFailed + error_text(error));
  fs::rename(fresh, bundle, error);
  if (error) {
    std::error_code ignored;
    // Puts the previous bundle back. A separate error object keeps the reason of the failed rename
    // for the message.
    fs::rename(old, bundle, ignored);
    return tl::unexpected(text::kReplaceFailed + error_text(error));
  }
  std::error_code ignored;
  // The swap has already succeeded, so a failed cleanup is not reported; the next install removes
  // the leftover before copying.
  fs::remove_all(old, ignored);
  (void)processes.run({kOpen, {"-n", bundle.string()}, std::nullopt});
  return {};
}

}  // namespace update

CommandResult check_update(const CommandContext& context) {
  auto release = update::latest(context.settings);
  if (!release) return tl::unexpected(release.error());
  Json check = Json::object();
  check["version"] = release->version;
  check["newer"] = update::newer(release->version);
  return check;
}

CommandResult install_update(const CommandContext& context) {
  using namespace update;
  // Taken before the manifest is fetched and held to the end, so a second install waits for the
  // whole run.
  std::lock_guard running(install_lock());
  ProcessRunner& processes = processes_of(context);
  AppControl& app = app_of(context);

  auto release = latest(context.settings);
  if (!release) return tl::unexpected(release.error());
  if (!newer(release->version)) return tl::unexpected(std::string(text::kUpToDate));
  const auto asset = release->files.find(kPlatformKey);
  if (asset == release->files.end()) return tl::unexpected(std::string(text::kNoAsset));

  auto image = get(context.settings, "d/" + asset->second.name, kImageLimit);
  if (!image) return tl::unexpected(image.error());
  // The digest comes from the signed manifest, so this ties the downloaded bytes to the signature.
  // It happens before anything is written to disk.
  if (sha256_hex(*image) != asset->second.sha256) return tl::unexpected(std::string(text::kIncomplete));

  const fs::path folder = update_folder(context.layout);
  if (auto made = make_update_folder(folder); !made) return tl::unexpected(made.error());
  const fs::path image_file = folder / "update.dmg";
  if (auto saved = write_file_atomically(image_file, *image, 0600); !saved) return tl::unexpected(saved.error());
  // The image is on disk now, so its memory is given back before the tools run.
  image->clear();
  image->shrink_to_fit();

  auto executable = app.executable_path();
  if (!executable) return tl::unexpected(executable.error());
  const auto bundle = bundle_of(*executable);
  if (!bundle || !replaceable(*bundle, context.layout)) {
    // Started from the image itself or from a translocated copy: the user installs it by hand.
    (void)processes.run({kOpen, {image_file.string()}, std::nullopt});
    app.exit(0);
    return Json(nullptr);
  }

  const fs::path mount_point = folder / "mnt";
  // A run that ended between attach and detach left the image mounted; attaching again would fail.
  if (not_empty_folder(mount_point)) (void)processes.run({kHdiutil, {"detach", mount_point.string()}, std::nullopt});
  if (!succeeded(processes.run({kHdiutil,
                                {"attach", "-nobrowse", "-readonly", "-mountpoint", mount_point.string(),
                                 image_file.string()},
                                std::nullopt}))) {
    return tl::unexpected(std::string(text::kCannotMount));
  }

  const fs::path fresh = new_copy_of(*bundle);
  const fs::path old = old_copy_of(*bundle);
  std::error_code ignored;
  // Leftovers of an interrupted run must go first: ditto would merge into an existing folder, and
  // the rename to the old name would fail on one that isn't empty.
  fs::remove_all(fresh, ignored);
  fs::remove_all(old, ignored);
  const bool copied =
      succeeded(processes.run({kDitto, {(mount_point / kBundleInImage).string(), fresh.string()}, std::nullopt}));
  (void)processes.run({kHdiutil, {"detach", mount_point.string()}, std::nullopt});
  // Tested only after the detach, so the image is unmounted whether or not the copy worked. A
  // partial copy is removed, and the installed bundle has not been touched yet.
  if (!copied) {
    fs::remove_all(fresh, ignored);
    return tl::unexpected(std::string(text::kCannotCopy));
  }

  if (auto swapped = replace(*bundle, fresh, old, processes); !swapped) return tl::unexpected(swapped.error());
  // The new bundle has been started by replace() at this point, so this instance ends. If exit
  // returns, the caller gets a JSON null as success.
  app.exit(0);
  return Json(nullptr);
}

}  // namespace launcher
