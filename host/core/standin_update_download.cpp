// The transfers of the stand-in's update download: the small metadata files and the artifact,
// which goes to a private folder under a temporary name and takes its final name only once its
// size and SHA-256 are those of the verified metadata.
#include <curl/curl.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <system_error>

#include "qvb_common/url_host.h"
#include "standin_update.h"
#include "update_hash/file_sha256.h"
#include "updater/download.h"

namespace kestrine::standin::update {

namespace fs = std::filesystem;

namespace {

// No byte for this long ends a transfer; a slow but moving one may take as long as it needs.
constexpr long kStallSeconds = 30;
constexpr long kConnectSeconds = 30;

std::string systemText(int error) { return std::error_code(error, std::generic_category()).message(); }

bool isLoopbackHost(std::string host) {
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  return host == "localhost" || host == "::1" || host.starts_with("127.");
}

struct Easy {
  CURL* handle = curl_easy_init();
  ~Easy() {
    if (handle != nullptr) curl_easy_cleanup(handle);
  }
};

// The settings every transfer shares: only http(s), redirects (release hosts move downloads to a
// storage host) only to HTTPS, certificate checks on, a stall limit instead of a total one. What
// arrives is trusted only through the signature and the digest, never through where it came from.
void commonOptions(CURL* h, const std::string& url) {
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, url.starts_with("https://") ? "https" : "http,https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, kConnectSeconds);
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, kStallSeconds);
  curl_easy_setopt(h, CURLOPT_PROXY, "");  // the release is reached directly, as the service does
}

struct Collect {
  std::string body;
  std::size_t max = 0;
  bool tooLong = false;
};

size_t collectBody(char* data, size_t size, size_t count, void* user) {
  auto* c = static_cast<Collect*>(user);
  const size_t n = size * count;
  if (c->body.size() + n > c->max) {
    c->tooLong = true;
    return 0;
  }
  c->body.append(data, n);
  return n;
}

}  // namespace

void prepareClient() {
  static const bool ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  (void)ready;
}

bool fetchAllowed(const std::string& url) {
  auto parsed = qvb_common::url::parse_url(url);
  if (!parsed || !parsed->host || parsed->host->empty()) return false;
  if (!parsed->username.empty() || !parsed->password.empty()) return false;
  if (parsed->scheme == "https") return true;
  return parsed->scheme == "http" && isLoopbackHost(*parsed->host);
}

Fetched fetch(const std::string& url, std::size_t maxBytes) {
  Fetched out;
  if (!fetchAllowed(url)) {
    out.error = "Refusing to fetch an address that is neither HTTPS nor on this machine: " + url;
    return out;
  }
  prepareClient();
  Easy easy;
  if (easy.handle == nullptr) return out.error = "The HTTP client failed to start", out;
  Collect collect;
  collect.max = maxBytes;
  commonOptions(easy.handle, url);
  curl_easy_setopt(easy.handle, CURLOPT_TIMEOUT, 30L);
  curl_easy_setopt(easy.handle, CURLOPT_WRITEFUNCTION, collectBody);
  curl_easy_setopt(easy.handle, CURLOPT_WRITEDATA, &collect);
  const CURLcode code = curl_easy_perform(easy.handle);
  curl_easy_getinfo(easy.handle, CURLINFO_RESPONSE_CODE, &out.status);
  if (collect.tooLong) {
    out.error = "Update metadata sidecar exceeds maximum allowed size of " + std::to_string(maxBytes) + " bytes";
  } else if (code != CURLE_OK) {
    out.error = curl_easy_strerror(code);
  }
  out.body = std::move(collect.body);
  return out;
}

Download::Download(Target target) : target_(std::move(target)) {}

Download::~Download() {
  cancel();
  join();
}

void Download::start(std::function<void()> ended) {
  running_ = true;
  thread_ = std::thread([this, ended = std::move(ended)] {
    run();
    {
      std::lock_guard lock(mutex_);
      progress_.error = outcomeError_;
      progress_.finished = outcomeFinished_;
      running_ = false;
    }
    if (ended) ended();
  });
}

void Download::join() {
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

Progress Download::progress() {
  std::lock_guard lock(mutex_);
  return progress_;
}

void Download::fail(std::string error) { outcomeError_ = std::move(error); }

namespace {

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() { reset(); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_;
};

// The private folder: made 0700 when missing; a link, another owner's folder or a folder others
// can reach is refused rather than used.
std::string preparePrivateFolder(const fs::path& folder) {
  std::error_code ec;
  fs::create_directories(folder.parent_path(), ec);
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return systemText(errno);
  struct stat st {};
  if (::lstat(folder.c_str(), &st) != 0) return systemText(errno);
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid())
    return "Refusing an update folder that is not a folder of this user: " + folder.string();
  if ((st.st_mode & 0077) != 0) return "Refusing an update folder that others can reach: " + folder.string();
  return {};
}

// What the body callback needs to put the bytes in place.
struct Sink {
  Download* download = nullptr;
  int fd = -1;
  CURL* handle = nullptr;
  std::uint64_t offset = 0;    // bytes already in the file when the request went out
  std::uint64_t written = 0;   // bytes of this response in the file
  std::uint64_t expected = 0;
  bool decided = false;        // the status was looked at
  bool restarted = false;      // the server sent the whole file instead of the range
  long status = 0;
  bool tooLong = false;
  std::string error;
  std::function<void(std::uint64_t total, std::uint64_t done)> report;
};

size_t writeBody(char* data, size_t size, size_t count, void* user) {
  auto* s = static_cast<Sink*>(user);
  const size_t n = size * count;
  if (!s->decided) {
    s->decided = true;
    curl_easy_getinfo(s->handle, CURLINFO_RESPONSE_CODE, &s->status);
    if (s->status == 200 && s->offset > 0) {
      // The range was ignored: the whole file comes again, from its first byte.
      if (::ftruncate(s->fd, 0) != 0) return s->error = systemText(errno), 0;
      s->offset = 0;
      s->restarted = true;
    } else if (!(s->status == 200 || (s->status == 206 && s->offset > 0))) {
      return 0;
    }
    if (::lseek(s->fd, static_cast<off_t>(s->offset), SEEK_SET) < 0) return s->error = systemText(errno), 0;
  }
  if (s->offset + s->written + n > s->expected) {
    s->tooLong = true;
    return 0;
  }
  size_t left = n;
  const char* p = data;
  while (left > 0) {
    const ssize_t w = ::write(s->fd, p, left);
    if (w < 0 && errno == EINTR) continue;
    if (w < 0) return s->error = systemText(errno), 0;
    left -= static_cast<size_t>(w);
    p += w;
  }
  s->written += n;
  s->report(s->expected, s->offset + s->written);
  return n;
}

// A 206 must continue exactly where the file ends.
size_t readHeader(char* data, size_t size, size_t count, void* user) {
  auto* s = static_cast<Sink*>(user);
  std::string line(data, size * count);
  for (char& c : line) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (line.starts_with("content-range:") && s->offset > 0) {
    const std::string start = "bytes " + std::to_string(s->offset) + "-";
    if (line.find(start) == std::string::npos) {
      s->error = "The server resumed the download at another offset";
      return 0;
    }
  }
  return size * count;
}

int checkCancel(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<Sink*>(user)->download->cancelled() ? 1 : 0;
}

}  // namespace

void Download::run() {
  namespace up = libkestrine::updater;
  if (std::string bad = preparePrivateFolder(target_.folder); !bad.empty()) return fail(bad);
  const fs::path temporary = temporaryPath();
  const fs::path final = finalPath();
  auto removeTemporary = [&] { ::unlink(temporary.c_str()); };

  // The temporary name: created exclusively, or a partial file of ours resumed. A link there is
  // removed (never followed) and the download refused.
  Fd file;
  std::uint64_t offset = 0;
  struct stat st {};
  if (::lstat(temporary.c_str(), &st) == 0) {
    if (S_ISLNK(st.st_mode)) {
      ::unlink(temporary.c_str());
      return fail("Refusing a symbolic link at the temporary download file " + temporary.string());
    }
    if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid())
      return fail("Refusing a temporary download file that is not a file of this user: " + temporary.string());
    file.reset(::open(temporary.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC));
    struct stat opened {};
    if (file.get() < 0 || ::fstat(file.get(), &opened) != 0 || opened.st_ino != st.st_ino || opened.st_dev != st.st_dev)
      return fail("The temporary download file changed while it was opened: " + temporary.string());
    offset = static_cast<std::uint64_t>(opened.st_size);
    if (offset > target_.size) {
      if (::ftruncate(file.get(), 0) != 0) return fail(systemText(errno));
      offset = 0;
    }
  } else if (errno == ENOENT) {
    file.reset(::open(temporary.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (file.get() < 0) {
      const int err = errno;
      struct stat raced {};
      if (::lstat(temporary.c_str(), &raced) == 0 && S_ISLNK(raced.st_mode)) {
        ::unlink(temporary.c_str());
        return fail("Refusing a symbolic link at the temporary download file " + temporary.string());
      }
      return fail(systemText(err));
    }
  } else {
    return fail(systemText(errno));
  }

  auto report = [this](std::uint64_t total, std::uint64_t done) {
    std::lock_guard lock(mutex_);
    progress_.total = total;
    progress_.downloaded = done;
  };
  report(target_.size, offset);

  if (offset < target_.size) {
    prepareClient();
    Easy easy;
    if (easy.handle == nullptr) return fail("The HTTP client failed to start");
    Sink sink;
    sink.download = this;
    sink.fd = file.get();
    sink.handle = easy.handle;
    sink.offset = offset;
    sink.expected = target_.size;
    sink.report = report;
    commonOptions(easy.handle, target_.fetchUrl);
    const std::string range = std::to_string(offset) + "-";
    if (offset > 0) curl_easy_setopt(easy.handle, CURLOPT_RANGE, range.c_str());
    curl_easy_setopt(easy.handle, CURLOPT_WRITEFUNCTION, writeBody);
    curl_easy_setopt(easy.handle, CURLOPT_WRITEDATA, &sink);
    curl_easy_setopt(easy.handle, CURLOPT_HEADERFUNCTION, readHeader);
    curl_easy_setopt(easy.handle, CURLOPT_HEADERDATA, &sink);
    curl_easy_setopt(easy.handle, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(easy.handle, CURLOPT_XFERINFOFUNCTION, checkCancel);
    curl_easy_setopt(easy.handle, CURLOPT_XFERINFODATA, &sink);
    const CURLcode code = curl_easy_perform(easy.handle);
    if (sink.status == 0) curl_easy_getinfo(easy.handle, CURLINFO_RESPONSE_CODE, &sink.status);
    if (cancelled()) {
      file.reset();
      return removeTemporary();
    }
    if (sink.tooLong) {
      file.reset();
      removeTemporary();
      return fail(std::string(up::kArtifactSizeMismatch) + temporary.string() + ": expected " +
                  std::to_string(target_.size) + ", got more");
    }
    if (!sink.error.empty()) return fail(sink.error);
    if (sink.status != 200 && sink.status != 206)
      return fail(std::string(up::kArtifactStatus) + "HTTP status " + std::to_string(sink.status));
    // A cut transfer keeps what arrived, for the next download to resume.
    if (code != CURLE_OK) return fail(curl_easy_strerror(code));
    offset = sink.offset + sink.written;
  }

  if (offset != target_.size) {
    file.reset();
    removeTemporary();
    return fail(std::string(up::kArtifactSizeMismatch) + temporary.string() + ": expected " +
                std::to_string(target_.size) + ", got " + std::to_string(offset));
  }
  const auto digest = libkestrine::update_hash::sha256_hex_from_start(file.get());
  if (!digest || *digest != target_.sha256) {
    file.reset();
    removeTemporary();
    return fail(std::string(up::kSha256Mismatch) + temporary.string() + ": expected " + target_.sha256 + ", got " +
                (digest ? *digest : std::string("no digest")));
  }
  file.reset();
  // The final name holds only the checked file: whatever was there (a link included) goes first.
  if (::lstat(final.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) ::unlink(final.c_str());
  if (::rename(temporary.c_str(), final.c_str()) != 0) {
    const int err = errno;
    removeTemporary();
    return fail(systemText(err));
  }
  outcomeFinished_ = true;
}

}  // namespace kestrine::standin::update
