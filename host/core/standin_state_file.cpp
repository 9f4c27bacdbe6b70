#include "standin_state_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace kestrine::standin::state_file {

namespace {

std::string errnoText(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

std::string folderOf(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

bool writeAll(int fd, const std::string& text) {
  const char* p = text.data();
  size_t left = text.size();
  while (left > 0) {
    const ssize_t n = ::write(fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    left -= static_cast<size_t>(n);
  }
  return true;
}

bool readAll(int fd, std::string& out) {
  char buffer[65536];
  while (true) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    out.append(buffer, static_cast<size_t>(n));
  }
}

// "<state>.unreadable-<UTC time>-<pid>", so a later bad file does not replace an earlier one.
std::string asideName(const std::string& path) {
  const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm utc{};
  gmtime_r(&now, &utc);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &utc);
  return path + ".unreadable-" + stamp + "-" + std::to_string(::getpid());
}

// Whether the arrays and objects of a JSON text nest deeper than `limit` (texts skipped). The
// parser itself keeps no recursion, but every later copy of the document does.
bool nestsDeeperThan(const std::string& text, int limit) {
  int depth = 0;
  bool inText = false;
  bool escaped = false;
  for (const char c : text) {
    if (inText) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        inText = false;
      }
    } else if (c == '"') {
      inText = true;
    } else if (c == '[' || c == '{') {
      if (++depth > limit) return true;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return false;
}

std::string tooLarge(size_t bytes) {
  return std::to_string(bytes) + " bytes, more than the " + std::to_string(kMaxBytes >> 20) + " MiB a state file may hold";
}

// mkostemp's six characters after "<state>.".
bool isTemporaryName(const std::string& name, const std::string& base) {
  if (name.size() != base.size() + 7 || name.compare(0, base.size(), base) != 0 || name[base.size()] != '.') return false;
  for (size_t i = base.size() + 1; i < name.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(name[i]);
    if (!std::isalnum(c)) return false;
  }
  return true;
}

}  // namespace

void apply(Json& stores, const Change& change) {
  if (change.path.empty()) return;
  Json* node = &stores;
  for (size_t i = 0; i + 1 < change.path.size(); ++i) {
    Json& next = (*node)[change.path[i]];
    if (!next.is_object()) next = Json::object();
    node = &next;
  }
  // An empty value means the default: the key goes.
  const Json& value = change.value;
  if (value.is_null() || (value.is_string() && value.get<std::string>().empty())) {
    node->erase(change.path.back());
  } else {
    (*node)[change.path.back()] = value;
  }
}

Lock::Lock(const std::string& statePath) {
  const std::string lockPath = statePath + ".lock";
  fd_ = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd_ < 0) {
    error_ = errnoText(lockPath.c_str());
    return;
  }
  int rc;
  do {
    rc = ::flock(fd_, LOCK_EX);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    error_ = errnoText(lockPath.c_str());
    ::close(fd_);
    fd_ = -1;
  }
}

Lock::~Lock() {
  if (fd_ >= 0) ::close(fd_);  // closing releases the flock
}

Loaded load(const std::string& path, bool setAside) {
  Loaded out;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  std::string why;
  if (fd < 0) {
    if (errno == ENOENT) return out;
    why = std::strerror(errno);
  } else {
    std::string text;
    struct stat st {};
    const bool sized = ::fstat(fd, &st) == 0;
    const bool small = sized && fits(static_cast<uint64_t>(st.st_size));
    const bool read = small && readAll(fd, text);
    ::close(fd);
    if (!sized || (small && !read)) {
      why = std::strerror(errno);
    } else if (!small || !fits(text.size())) {
      why = tooLarge(small ? text.size() : static_cast<size_t>(st.st_size));
    } else if (nestsDeeperThan(text, kMaxDepth)) {
      why = "nested deeper than " + std::to_string(kMaxDepth) + " levels";
    } else {
      Json parsed = Json::parse(text, nullptr, false);
      if (parsed.is_object()) {
        out.status = Status::Loaded;
        out.stores = std::move(parsed);
        return out;
      }
      why = parsed.is_discarded() ? "not JSON" : "not a JSON object";
    }
  }
  if (!setAside) {
    out.status = Status::Failed;
    out.error = why;
    return out;
  }
  // Never start empty and then write over what may be the user's only copy: keep it aside.
  const std::string aside = asideName(path);
  if (::rename(path.c_str(), aside.c_str()) != 0) {
    out.status = Status::Failed;
    out.error = why + "; " + errnoText("cannot set it aside");
    return out;
  }
  out.status = Status::SetAside;
  out.asidePath = aside;
  out.error = why;
  return out;
}

int removeStaleTemporaries(const std::string& path) {
  const std::string folder = folderOf(path);
  const std::string base = path.substr(path.rfind('/') == std::string::npos ? 0 : path.rfind('/') + 1);
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return 0;
  int removed = 0;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (!isTemporaryName(name, base)) continue;
    const std::string full = folder + "/" + name;
    struct stat st {};
    // Only this user's own plain files; never follow a link.
    if (::lstat(full.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::getuid()) continue;
    if (::unlink(full.c_str()) == 0) ++removed;
  }
  ::closedir(dir);
  return removed;
}

std::string write(const std::string& path, const std::string& text) {
  if (!fits(text.size())) return "the stores take " + tooLarge(text.size());
  std::string temp = path + ".XXXXXX";
  const int fd = ::mkostemp(temp.data(), O_CLOEXEC);  // created 0600
  if (fd < 0) return errnoText(temp.c_str());
  auto fail = [&](const char* what) {
    std::string reason = errnoText(what);
    ::close(fd);
    ::unlink(temp.c_str());
    return reason;
  };
  if (::fchmod(fd, S_IRUSR | S_IWUSR) != 0) return fail("fchmod");
  if (!writeAll(fd, text)) return fail("write");
  if (::fsync(fd) != 0) return fail("fsync");
  if (::close(fd) != 0) {
    std::string reason = errnoText("close");
    ::unlink(temp.c_str());
    return reason;
  }
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    std::string reason = errnoText("rename");
    ::unlink(temp.c_str());
    return reason;
  }
  // The rename itself survives a crash only once the folder is synced.
  const int dir = ::open(folderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return {};
}

}  // namespace kestrine::standin::state_file
