// The update keys of the stand-in core. "verified-download-url-" + update URL fetches the
// release's signed metadata and checks it with the service's own code; only an artifact address
// verified that way is downloaded ("download-new-version"), and the stand-in installs nothing.
//
// Settings come from the script's "update" entry (all optional):
//   {"update": {"public_key": "<base64 of a 32-byte Ed25519 key>",   // default: the build's key
//               "release_host": "127.0.0.1",                         // default: the build's host
//               "release_origin": "http://127.0.0.1:8080",           // where https://<host>/... is fetched
//               "folder": "/tmp/updates"}}                           // default below
// The origin only moves where the bytes come from: the update URL, the metadata's artifact address
// and the signature are checked against the release host exactly as without it. Plain HTTP is
// allowed only to this machine. The default folder is ".kestrine-standin-updates" beside the
// state file (KESTRINE_STANDIN_STATE), else in $HOME.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include "qvb_common/password_security.h"
#include "update_hash/file_sha256.h"
#include "standin_state.h"
#include "standin_update.h"
#include "updater/release_url.h"
#include "updater/sidecar.h"
#include "updater/update_keys.h"
#include "updater/update_metadata.h"

namespace kestrine::standin {

namespace {

namespace fs = std::filesystem;
namespace up = libkestrine::updater;
using update::Download;

// The artifact the service installs on its target.
constexpr std::string_view kPlatform = "macos";
constexpr std::string_view kArch = "x86_64";
constexpr std::string_view kFormat = "dmg";

constexpr std::string_view kVerifyPrefix = "verified-download-url-";
constexpr std::string_view kDataPrefix = "download-data-";
constexpr const char* kNotFound = "error:Downloader not found";

std::string textOf(const Json& entry, const char* name) {
  if (!entry.is_object()) return {};
  const auto it = entry.find(name);
  return it != entry.end() && it->is_string() ? it->get<std::string>() : std::string();
}

struct Settings {
  std::string host;
  std::string origin;
  std::vector<up::UpdateTrustedKey> keys;
  std::string keyError;
  fs::path folder;
};

Settings settingsOf(Core& core) {
  const Json entry = core.scriptEntry("update");
  Settings s;
  s.host = textOf(entry, "release_host");
  if (s.host.empty()) s.host = std::string(up::release_host());
  s.origin = textOf(entry, "release_origin");
  while (s.origin.ends_with('/')) s.origin.pop_back();
  if (const std::string key = textOf(entry, "public_key"); !key.empty()) {
    auto bytes = qvb_common::password_security::decode_base64(key);
    if (!bytes || bytes->size() != 32) {
      s.keyError = "The stand-in's update public key is not 32 bytes of base64";
    } else {
      up::UpdateTrustedKey trusted{std::string(up::kUpdateKeyId), std::string(up::kUpdateAlgorithm), {}};
      std::copy(bytes->begin(), bytes->end(), trusted.public_key.begin());
      s.keys.push_back(trusted);
    }
  } else {
    s.keys = up::builtin_trusted_keys();
  }
  if (const std::string folder = textOf(entry, "folder"); !folder.empty()) {
    s.folder = folder;
  } else if (const char* state = std::getenv("KESTRINE_STANDIN_STATE"); state != nullptr && *state != '\0') {
    s.folder = fs::path(state).parent_path() / ".kestrine-standin-updates";
  } else {
    const char* home = std::getenv("HOME");
    s.folder = fs::path(home != nullptr && *home != '\0' ? home : "/tmp") / ".kestrine-standin-updates";
  }
  return s;
}

// Where the bytes of an address on the release host are asked for.
std::optional<std::string> fetchAddress(const Settings& s, const std::string& url) {
  if (s.origin.empty()) return url;
  const std::string base = "https://" + s.host;
  if (!url.starts_with(base + "/")) return std::nullopt;
  return s.origin + url.substr(base.size());
}

struct Verified {
  up::VerifiedUpdate update;
  std::string fetchUrl;
  fs::path folder;
};

std::string lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// The service's checks, in its order; the first failure is the answer.
std::variant<Verified, std::string> verifyRelease(Core& core, const std::string& updateUrl) {
  const Settings s = settingsOf(core);
  if (!s.keyError.empty()) return s.keyError;
  auto releaseId = up::release_id_from_url(updateUrl, s.host);
  if (!releaseId) return releaseId.error().display();
  auto version = up::display_version_from_release_id(*releaseId);
  if (!version) return version.error().display();
  const std::string prefix = up::release_download_prefix(*releaseId, s.host);
  const std::string metadataUrl = up::update_metadata_url(prefix);
  const std::string signatureUrl = up::update_signature_url(metadataUrl);

  std::string files[2];
  const std::string* urls[2] = {&metadataUrl, &signatureUrl};
  for (int i = 0; i < 2; ++i) {
    const auto address = fetchAddress(s, *urls[i]);
    if (!address) return "The release origin does not serve " + *urls[i];
    update::Fetched got = update::fetch(*address, up::kSidecarMaxBytes);
    if (!got.error.empty()) return got.error;
    if (got.status < 200 || got.status > 299)
      return std::string(up::kSidecarStatus) + "HTTP status " + std::to_string(got.status);
    files[i] = std::move(got.body);
  }

  up::UpdateExpectations expected;
  expected.version = *version;
  expected.release_id = *releaseId;
  expected.selector = {std::string(kPlatform), std::string(kArch), std::string(kFormat)};
  expected.package_id = std::string(up::kUpdateApp);
  expected.trusted_keys = s.keys;
  expected.release_download_prefix = prefix;
  auto verified = up::verify_update_metadata(files[0], files[1], expected);
  if (!verified) return verified.error().display();
  const auto artifactAddress = fetchAddress(s, verified->url);
  if (!artifactAddress || !update::fetchAllowed(*artifactAddress))
    return "The release origin does not serve " + verified->url;
  verified->sha256 = lower(verified->sha256);
  return Verified{*verified, *artifactAddress, s.folder};
}

// What the core remembers between the calls of one update.
struct Updates {
  std::mutex mutex;
  std::map<std::string, Verified> verified;         // artifact address -> what it must be
  std::map<std::string, fs::path> downloaded;       // artifact address -> its checked file
  std::map<std::string, std::shared_ptr<Download>> downloads;  // id -> transfer
  std::vector<std::shared_ptr<Download>> ended;     // forgotten, their threads still to join
  uint64_t nextId = 1;

  ~Updates() {
    std::vector<std::shared_ptr<Download>> all;
    {
      std::lock_guard lock(mutex);
      for (auto& [id, d] : downloads) all.push_back(d);
      downloads.clear();
      all.insert(all.end(), ended.begin(), ended.end());
      ended.clear();
    }
    for (auto& d : all) d->cancel();
    for (auto& d : all) d->join();
  }

  // Joins the threads of downloads that were forgotten and have stopped.
  void sweep() {
    std::vector<std::shared_ptr<Download>> done;
    {
      std::lock_guard lock(mutex);
      auto stopped = std::stable_partition(ended.begin(), ended.end(), [](const auto& d) { return d->running(); });
      done.assign(stopped, ended.end());
      ended.erase(stopped, ended.end());
    }
    for (auto& d : done) d->join();
  }

  std::shared_ptr<Download> find(const std::string& id) {
    std::lock_guard lock(mutex);
    const auto it = downloads.find(id);
    return it == downloads.end() ? nullptr : it->second;
  }

  // Forgets the id; a running transfer stops and removes its partial file first, then goes. A
  // cancel also removes what a stopped transfer left, unless another download now uses that file.
  void forget(const std::string& id, bool cancelling) {
    std::lock_guard lock(mutex);
    const auto it = downloads.find(id);
    if (it == downloads.end()) return;
    const std::shared_ptr<Download> d = it->second;
    if (d->running()) {
      d->cancel();  // the download's thread forgets it once its file is gone
      return;
    }
    const bool shared = std::any_of(downloads.begin(), downloads.end(), [&](const auto& other) {
      return other.second != d && other.second->running() && other.second->target().url == d->target().url;
    });
    if (cancelling && !shared) ::unlink(d->temporaryPath().c_str());
    ended.push_back(d);
    downloads.erase(it);
  }
};

Updates& updates() {
  static Updates u;
  return u;
}

std::string progressText(const update::Progress& p) {
  Json j = Json::object();
  j["total_size"] = p.total ? Json(*p.total) : Json();
  j["downloaded_size"] = p.downloaded;
  j["finished"] = p.finished;
  j["error"] = p.error ? Json(*p.error) : Json();
  return j.dump();
}

std::string downloadData(const std::string& id) {
  updates().sweep();
  const auto d = updates().find(id);
  return d ? progressText(d->progress()) : kNotFound;
}

void startDownload(Core& core, const std::string& url) {
  update::prepareClient();
  Updates& u = updates();
  u.sweep();
  std::unique_lock lock(u.mutex);
  const auto v = u.verified.find(url);
  if (v == u.verified.end()) {
    lock.unlock();
    core.emitGlobal({{"name", "download-new-version"},
                     {"error", "The stand-in core downloads only an address it verified itself: " + url}});
    return;
  }
  for (const auto& [id, d] : u.downloads) {
    if (d->target().url == url && d->running() && !d->cancelled()) {
      lock.unlock();
      core.emitGlobal({{"name", "download-new-version"}, {"error", "This version is being downloaded already"}});
      return;
    }
  }
  const std::string id = std::to_string(u.nextId++);
  update::Target target{url, v->second.fetchUrl, v->second.update.file_name, v->second.update.size,
                        v->second.update.sha256, v->second.folder};
  auto download = std::make_shared<Download>(std::move(target));
  u.downloads[id] = download;
  u.downloaded.erase(url);
  lock.unlock();
  // The id reaches the UI before the first progress does.
  core.emitGlobal({{"name", "download-new-version"}, {"id", id}});
  Download* self = download.get();
  download->start([id, url, self] {
    Updates& all = updates();
    std::lock_guard guard(all.mutex);
    if (self->progress().finished && !self->cancelled()) all.downloaded[url] = self->finalPath();
    const auto it = all.downloads.find(id);
    if (it != all.downloads.end() && it->second.get() == self && self->cancelled()) {
      all.ended.push_back(it->second);
      all.downloads.erase(it);
    }
  });
}

// The stand-in installs nothing; it says so only for the file it verified and downloaded, which
// is checked once more so the answer never speaks of a file that changed since.
std::string updateMeError(const std::string& url) {
  Updates& u = updates();
  std::lock_guard lock(u.mutex);
  const auto file = u.downloaded.find(url);
  const auto v = u.verified.find(url);
  if (file == u.downloaded.end() || v == u.verified.end())
    return "The stand-in core installs only an update it verified and downloaded itself: " + url;
  const int fd = ::open(file->second.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  struct stat st {};
  const bool sized = fd >= 0 && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
                     static_cast<uint64_t>(st.st_size) == v->second.update.size;
  bool matches = false;
  if (sized) {
    const auto digest = libkestrine::update_hash::sha256_hex_from_start(fd);
    matches = digest && *digest == v->second.update.sha256;
  }
  if (fd >= 0) ::close(fd);
  if (!matches)
    return "The downloaded update no longer matches its signed metadata: " + file->second.string();
  return "The stand-in core installs nothing: " + file->second.filename().string() +
         " was downloaded and checked, but it is not installed";
}

}  // namespace

void addUpdateHandlers(Core& core, std::unordered_map<std::string, Handler>& h) {
  Handler getCommon = h["main_get_common"];
  h["main_get_common"] = [&core, getCommon](const Request& r) {
    const std::string key = r.text("key");
    if (key.starts_with(kVerifyPrefix)) {
      const std::string updateUrl = key.substr(kVerifyPrefix.size());
      update::prepareClient();
      Answer a;
      // Network and files: answered on the core's worker, not on the caller's thread.
      a.work = [&core, updateUrl] {
        auto result = verifyRelease(core, updateUrl);
        if (auto* error = std::get_if<std::string>(&result)) return Answer{Json("error:" + *error)};
        auto& v = std::get<Verified>(result);
        const std::string url = v.update.url;
        {
          std::lock_guard lock(updates().mutex);
          updates().verified[url] = std::move(v);
        }
        return Answer{Json(url)};
      };
      return a;
    }
    if (key.starts_with(kDataPrefix)) return Answer{Json(downloadData(key.substr(kDataPrefix.size())))};
    // No printer driver comes with the stand-in.
    if (key == "is-printer-installed") return Answer{Json("false")};
    return getCommon ? getCommon(r) : Answer{Json("")};
  };

  Handler getCommonSync = h["main_get_common_sync"];
  h["main_get_common_sync"] = [getCommonSync](const Request& r) {
    const std::string key = r.text("key");
    if (key.starts_with(kDataPrefix)) return Answer{Json(downloadData(key.substr(kDataPrefix.size())))};
    return getCommonSync ? getCommonSync(r) : Answer{Json("")};
  };

  Handler setCommon = h["main_set_common"];
  h["main_set_common"] = [&core, setCommon](const Request& r) {
    const std::string key = r.text("key");
    const std::string value = r.text("value");
    if (key == "download-new-version") return startDownload(core, value), Answer{};
    if (key == "cancel-downloader") return updates().forget(value, true), Answer{};
    if (key == "remove-downloader") return updates().forget(value, false), Answer{};
    if (key == "update-me") {
      Answer a;
      a.work = [&core, value] {
        core.emitGlobal({{"name", "update-me"}, {"error", updateMeError(value)}});
        return Answer{};
      };
      return a;
    }
    return setCommon ? setCommon(r) : Answer{};
  };

  // The stand-in installs and starts nothing; the call log keeps what was asked (the path as data).
  h["install_install_me"] = [](const Request&) {
    return Answer::error("INSTALL", "The stand-in core installs nothing");
  };
  h["install_run_without_install"] = [](const Request&) {
    return Answer::error("INSTALL", "The stand-in core runs nothing: it cannot start the product without installing it");
  };
}

}  // namespace kestrine::standin
