#include "updater/download.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <limits>
#include <optional>
#include <system_error>

#include "common/unicode_trim.h"
#include "qvb_common/log.h"
#include "qvb_common/text/utf8.h"
#include "qvbs_http/http_client.h"
#include "qvbs_http/status_text.h"
#include "update_hash/file_sha256.h"

namespace libkestrine::updater {
namespace {

namespace fs = std::filesystem;

std::string errno_text(int err) { return std::error_code(err, std::system_category()).message(); }

std::string shown(const fs::path& path) { return qvb_common::text::to_utf8_lossy(path.native()); }

UpdateResult<void> system_failure(int err) { return update_failure(errno_text(err)); }

std::uint64_t secure_random_number() {
  std::uint64_t value = 0;
  randombytes_buf(&value, sizeof value);
  return value;
}

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd = -1) : fd_(fd) {}
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor() { reset(); }
  int get() const { return fd_; }
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_;
};

enum class CacheState { Reusable, Absent };

// The file at the image path, when it is the artifact already; anything unusable there is
// removed (a link, not its target) so the download can take its place.
UpdateResult<CacheState> check_cached_image(const fs::path& image_path, std::uint64_t expected_size,
                                            std::string_view expected_sha256) {
  struct stat st {};
  if (::lstat(image_path.c_str(), &st) != 0) {
    if (errno == ENOENT) return CacheState::Absent;
    return qvb_common::fail(UpdateError{errno_text(errno), std::nullopt});
  }
  if (S_ISREG(st.st_mode) && static_cast<std::uint64_t>(st.st_size) == expected_size) {
    FileDescriptor file(::open(image_path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    auto checked = file.get() < 0 ? qvb_common::Result<void>(qvb_common::fail(errno_text(errno)))
                                  : verify_update_file_sha256(file.get(), image_path, expected_sha256);
    if (checked) return CacheState::Reusable;
    QVB_WARN(kDownloadLogTarget, "{}{}", kCachedDigestInvalid, checked.error());
  } else if (S_ISREG(st.st_mode)) {
    QVB_WARN(kDownloadLogTarget, "{}{}: expected {}, got {}", kCachedSizeMismatch, shown(image_path),
             expected_size, static_cast<std::uint64_t>(st.st_size));
  } else if (S_ISLNK(st.st_mode)) {
    QVB_WARN(kDownloadLogTarget, "{}{}", kCachedSymlink, shown(image_path));
  } else {
    return qvb_common::fail(UpdateError{std::string(kCacheNotRegular) + shown(image_path), std::nullopt});
  }
  if (auto removed = remove_update_cache_file(image_path); !removed) return qvb_common::fail(removed.error());
  return CacheState::Absent;
}

// The file the body is written to, created beside the image under a name nobody else uses.
class TemporaryImage {
 public:
  TemporaryImage(fs::path image_path, std::function<std::uint64_t()> random_number)
      : image_path_(std::move(image_path)), random_number_(std::move(random_number)) {}
  TemporaryImage(const TemporaryImage&) = delete;
  TemporaryImage& operator=(const TemporaryImage&) = delete;

  bool created() const { return !path_.empty(); }
  int fd() const { return file_.get(); }
  const fs::path& path() const { return path_; }
  std::uint64_t written() const { return written_; }

  UpdateResult<void> create() {
    if (!image_path_.has_relative_path()) return update_failure(std::string(kNoParent) + shown(image_path_));
    const fs::path name = image_path_.filename();
    if (name.empty() || name == "." || name == "..")
      return update_failure(std::string(kNoFileName) + shown(image_path_));
    const fs::path folder = image_path_.parent_path();
    for (int attempt = 0; attempt < kTemporaryNameAttempts; ++attempt) {
      fs::path candidate = folder / ("." + name.native() + "." + std::to_string(::getpid()) + "." +
                                     std::to_string(random_number_()) + ".download");
      const int fd = ::open(candidate.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
      if (fd >= 0) {
        file_.reset(fd);
        path_ = std::move(candidate);
        return {};
      }
      if (errno != EEXIST) return system_failure(errno);
    }
    return update_failure(std::string(kTemporaryNamesTaken));
  }

  UpdateResult<void> append(std::string_view piece) {
    while (!piece.empty()) {
      const ssize_t n = ::write(fd(), piece.data(), piece.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        return system_failure(errno);
      }
      piece.remove_prefix(static_cast<std::size_t>(n));
      written_ += static_cast<std::uint64_t>(n);
    }
    return {};
  }

  void close() { file_.reset(); }

  // Closes and removes the file, if one was made.
  void discard() {
    if (!created()) return;
    file_.reset();
    remove_update_file(path_);
    path_.clear();
  }

 private:
  fs::path image_path_;
  std::function<std::uint64_t()> random_number_;
  FileDescriptor file_;
  fs::path path_;
  std::uint64_t written_ = 0;
};

bool is_success(long status) { return status >= 200 && status <= 299; }

// Trimmed and lower-cased; nothing when it is not then 64 hexadecimal digits.
std::optional<std::string> normalise_sha256(std::string_view expected) {
  std::string text(common::trim_unicode_whitespace(expected));
  if (text.size() != 64) return std::nullopt;
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return std::nullopt;
  }
  return text;
}

}  // namespace

qvb_common::Result<void> verify_update_file_sha256(int fd, const std::filesystem::path& path,
                                                   std::string_view expected) {
  auto normalised = normalise_sha256(expected);
  if (!normalised) return qvb_common::fail(std::string(kSha256Malformed) + path.string());
  auto digest = update_hash::sha256_hex_from_start(fd);
  if (!digest) return qvb_common::fail(digest.error().message());
  if (*digest != *normalised)
    return qvb_common::fail(std::string(kSha256Mismatch) + path.string() + ": expected " +
                            *normalised + ", got " + *digest);
  return {};
}

void remove_update_file(const std::filesystem::path& path) {
  // unlink, not remove: a folder at the path is not an update file.
  if (::unlink(path.c_str()) == 0 || errno == ENOENT) return;
  const std::error_code ec(errno, std::system_category());
  QVB_WARN(kDownloadLogTarget, "{}{}: {}", kRemoveFailed, path.string(), ec.message());
}

UpdateResult<void> remove_update_cache_file(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return {};
    return system_failure(errno);
  }
  if (!S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode))
    return update_failure(std::string(kCacheRemoveRefused) + shown(path));
  if (::unlink(path.c_str()) != 0) return system_failure(errno);
  return {};
}

UpdateResult<void> download_update_artifact(std::string_view url, const fs::path& image_path,
                                            std::uint64_t expected_size, std::string_view expected_sha256,
                                            const ArtifactDownloadOptions& options) {
  auto cached = check_cached_image(image_path, expected_size, expected_sha256);
  if (!cached) return qvb_common::fail(cached.error());
  if (*cached == CacheState::Reusable) return {};

  auto client = qvbs_http::strict_https_client_for_url(url);
  if (!client) return update_failure(client.error());

  TemporaryImage temporary(image_path, options.random_number ? options.random_number : secure_random_number);
  std::optional<UpdateError> write_error;
  // One byte past the expected size is enough to tell that the body is too long.
  static_assert(sizeof(std::size_t) >= sizeof(std::uint64_t));
  const std::uint64_t limit =
      expected_size == std::numeric_limits<std::uint64_t>::max() ? expected_size : expected_size + 1;

  qvbs_http::HttpRequest request;
  request.url = std::string(url);
  request.timeout = std::chrono::milliseconds(0);
  request.stall_timeout = options.stall_limit;
  request.max_body_bytes = static_cast<std::size_t>(limit);
  request.body_sink = [&](long status, std::string_view piece) {
    if (!is_success(status)) return false;  // refused below, before any file is made
    if (!temporary.created()) {
      if (auto created = temporary.create(); !created) {
        write_error = created.error();
        return false;
      }
    }
    if (auto appended = temporary.append(piece); !appended) {
      write_error = appended.error();
      return false;
    }
    return true;
  };
  auto response = client->send(request);
  if (!response) {
    temporary.discard();
    return update_failure(response.error().text);
  }
  if (!is_success(response->status))
    return update_failure(std::string(kArtifactStatus) + qvbs_http::status_text(response->status));
  if (write_error) {
    temporary.discard();
    return qvb_common::fail(*write_error);
  }
  if (!temporary.created()) {  // an empty body
    if (auto created = temporary.create(); !created) return created;
  }

  if (temporary.written() != expected_size) {
    UpdateError error{std::string(kArtifactSizeMismatch) + shown(temporary.path()) + ": expected " +
                          std::to_string(expected_size) + ", got " + std::to_string(temporary.written()),
                      std::nullopt};
    temporary.discard();
    return qvb_common::fail(std::move(error));
  }
  if (auto verified = verify_update_file_sha256(temporary.fd(), temporary.path(), expected_sha256); !verified) {
    temporary.discard();
    return update_failure(verified.error());
  }

  temporary.close();
  if (auto removed = remove_update_cache_file(image_path); !removed) {
    temporary.discard();
    return removed;
  }
  if (::rename(temporary.path().c_str(), image_path.c_str()) != 0) {
    const int err = errno;
    temporary.discard();
    return system_failure(err);
  }
  return {};
}

bool is_single_file_name(std::string_view text) {
  if (text.empty() || text.find_first_of("/\\:") != std::string_view::npos) return false;
  return text != "." && text != "..";
}

}  // namespace libkestrine::updater
