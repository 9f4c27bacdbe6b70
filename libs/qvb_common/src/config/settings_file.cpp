#include "qvb_common/config/settings_file.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <shared_mutex>

#include <fmt/format.h>
#include <toml_guard/non_ascii.h>

#include "config/settings_file_internal.h"
#include "qvb_common/config/user_database.h"
#include "qvb_common/log.h"
#include "qvb_common/testing/reset_hooks.h"

namespace qvb_common::config {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kDefaultAppName = "Kestrine";
constexpr std::string_view kDefaultOrgName = "com.morvale";

// Fixed texts of the error kinds.
constexpr std::string_view kTextBadData = "Bad TOML data";
constexpr std::string_view kTextCreateDirectory = "Failed to create directory";
constexpr std::string_view kTextOpenForRead = "Failed to load configuration file";
constexpr std::string_view kTextBadDirectoryPrefix = "Bad configuration directory: ";
constexpr std::string_view kTextBadDirectorySuffix = " is a root or prefix";
constexpr std::string_view kTextSerialize = "Failed to serialize configuration data into TOML";
constexpr std::string_view kTextWrite = "Failed to write configuration file";
constexpr std::string_view kTextRead = "Failed to read configuration file";
constexpr std::string_view kTextOpenForWrite = "Failed to open configuration file";
constexpr std::string_view kTextSetPermissions = "Failed to set configuration file permissions";

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
// Gives up on finding a free temporary name after this many tries rather than spinning.
constexpr std::uint64_t kMaxTemporaryNameAttempts = 1000;

struct LockedName {
  explicit LockedName(std::string_view initial) : value(initial) {}
  std::shared_mutex mutex;
  std::string value;
};

LockedName& app_name_slot() {
  static LockedName slot{kDefaultAppName};
  return slot;
}

LockedName& org_name_slot() {
  static LockedName slot{kDefaultOrgName};
  return slot;
}

std::string read_name(LockedName& slot) {
  std::shared_lock lock(slot.mutex);
  return slot.value;
}

#ifdef KESTRINE_TEST_HOOKS
const testing::ResetHook reset_names{[] {
  for (auto [slot, initial] : {std::pair{&app_name_slot(), kDefaultAppName},
                               std::pair{&org_name_slot(), kDefaultOrgName}}) {
    std::unique_lock lock(slot->mutex);
    slot->value = initial;
  }
}};
#endif

std::error_code last_system_error() { return {errno, std::system_category()}; }

SettingsFileError make_error(SettingsFileErrorKind kind, std::error_code ec = {}) {
  return SettingsFileError{kind, ec, {}};
}

bool is_acceptable_app_name(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  for (unsigned char c : name)
    if (c == '/' || c < 0x20 || c == 0x7F) return false;
  return true;
}

// Shows a refused name in a log line without letting its control characters through.
std::string printable(std::string_view text) {
  std::string out;
  for (unsigned char c : text) {
    if (c < 0x20 || c == 0x7F) out += fmt::format("\\x{:02x}", c);
    else out += static_cast<char>(c);
  }
  return out;
}

std::string folder_part(std::string name) {
  for (auto& c : name)
    if (c == ' ') c = '-';
  return name;
}

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  for (auto pos = text.find(from); pos != std::string::npos; pos = text.find(from, pos + to.size()))
    text.replace(pos, from.size(), to);
}

// Creates a missing folder and its missing ancestors, private to the owner since the settings
// hold secrets. Folders that already exist are left as they are.
std::error_code create_private_directories(const fs::path& dir) {
  struct stat st {};
  if (::stat(dir.c_str(), &st) == 0)
    return S_ISDIR(st.st_mode) ? std::error_code{} : std::make_error_code(std::errc::not_a_directory);
  if (errno != ENOENT) return last_system_error();
  auto parent = dir.parent_path();
  if (!parent.empty() && parent != dir) {
    if (auto ec = create_private_directories(parent)) return ec;
  }
  if (::mkdir(dir.c_str(), 0700) != 0) {
    if (errno != EEXIST) return last_system_error();
    if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
      return std::make_error_code(std::errc::not_a_directory);
  }
  return {};
}

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return fd_; }
  // Closes now so a failing close can be reported.
  int close() {
    int rc = ::close(fd_);
    fd_ = -1;
    return rc;
  }

 private:
  int fd_;
};

std::error_code write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return last_system_error();
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

// Opens a fresh temporary file beside the target. O_EXCL and O_NOFOLLOW make sure the write
// can never land in a file or link that someone else put at the name.
Result<fs::path, SettingsFileError> open_temporary(const fs::path& target, int& fd_out) {
  for (std::uint64_t attempt = 1; attempt <= kMaxTemporaryNameAttempts; ++attempt) {
    auto temp = detail::temporary_settings_path(target, attempt);
    struct stat st {};
    if (::lstat(temp.c_str(), &st) == 0) continue;
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) {
      fd_out = fd;
      return temp;
    }
    if (errno != EEXIST) return fail(make_error(SettingsFileErrorKind::OpenForWrite, last_system_error()));
  }
  return fail(make_error(SettingsFileErrorKind::OpenForWrite,
                         std::make_error_code(std::errc::file_exists)));
}

Result<void, SettingsFileError> write_temporary(int fd, const std::string& text) {
  if (::fchmod(fd, 0600) != 0)
    return fail(make_error(SettingsFileErrorKind::SetPermissions, last_system_error()));
  if (auto ec = write_all(fd, text)) return fail(make_error(SettingsFileErrorKind::Write, ec));
  // The identity file holds the device id and key pair: without this a power cut right after
  // the rename can leave an empty file, and with it a new identity.
  if (::fsync(fd) != 0) return fail(make_error(SettingsFileErrorKind::Write, last_system_error()));
  return {};
}

}  // namespace

std::string SettingsFileError::text() const {
  switch (kind) {
    case SettingsFileErrorKind::BadData: return std::string(kTextBadData);
    case SettingsFileErrorKind::CreateDirectory: return std::string(kTextCreateDirectory);
    case SettingsFileErrorKind::OpenForRead: return std::string(kTextOpenForRead);
    case SettingsFileErrorKind::BadDirectory:
      return std::string(kTextBadDirectoryPrefix) + path + std::string(kTextBadDirectorySuffix);
    case SettingsFileErrorKind::Serialize: return std::string(kTextSerialize);
    case SettingsFileErrorKind::Write: return std::string(kTextWrite);
    case SettingsFileErrorKind::Read: return std::string(kTextRead);
    case SettingsFileErrorKind::OpenForWrite: return std::string(kTextOpenForWrite);
    case SettingsFileErrorKind::SetPermissions: return std::string(kTextSetPermissions);
  }
  return {};
}

bool SettingsFileError::is_not_found() const {
  return kind == SettingsFileErrorKind::OpenForRead &&
         system_error == std::errc::no_such_file_or_directory;
}

std::string app_name() { return read_name(app_name_slot()); }

std::string org_name() { return read_name(org_name_slot()); }

bool set_app_name(std::string name) {
  if (!is_acceptable_app_name(name)) {
    QVB_ERROR(kLogTarget, "Refusing application name '{}': it could lead out of the settings folder",
              printable(name));
    return false;
  }
  auto& slot = app_name_slot();
  std::unique_lock lock(slot.mutex);
  slot.value = std::move(name);
  return true;
}

fs::path home_dir() {
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') return home;
  if (auto entry = lookup_user(::getuid())) return entry->home;
  return {};
}

fs::path config_dir(const fs::path& join) {
  auto home = home_dir();
  if (home.empty()) return {};
  // org_name is released before app_name is taken.
  auto org = folder_part(org_name());
  auto app = folder_part(app_name());
  std::string folder = org;
  if (!org.empty() && !app.empty()) folder += '.';
  folder += app;

  auto dir = home / "Library" / "Application Support";
  if (!folder.empty()) dir /= folder;
  if (std::string text = dir.string(); detail::is_valid_utf8(text)) {
    replace_all(text, "Application Support", "Preferences");
    dir = text;
  }
  if (join.empty()) return dir;
  return dir / join;
}

fs::path config_file_path(std::string_view suffix) {
  std::string file_name;
  {
    auto& slot = app_name_slot();
    std::shared_lock lock(slot.mutex);
    file_name = slot.value;
  }
  file_name += suffix;
  auto path = config_dir(file_name);
  if (path.empty()) return {};
  // The whole name keeps any dot it has; ".toml" always follows it.
  path += ".toml";
  return path;
}

namespace detail {

std::uint64_t current_thread_number() {
  static std::atomic<std::uint64_t> next{1};
  thread_local const std::uint64_t number = next.fetch_add(1);
  return number;
}

namespace {

std::int64_t nanoseconds_now() {
  auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  return std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count();
}

// Takes a run of digits off the front of `text` as a number.
template <class N>
std::optional<N> take_number(std::string_view& text) {
  N value{};
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc{} || end == text.data() || text.front() == '-') return std::nullopt;
  text.remove_prefix(static_cast<std::size_t>(end - text.data()));
  return value;
}

bool take_text(std::string_view& text, std::string_view prefix) {
  if (!text.starts_with(prefix)) return false;
  text.remove_prefix(prefix.size());
  return true;
}

bool process_is_gone(pid_t pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

}  // namespace

std::optional<TemporaryOwner> temporary_owner(std::string_view name, std::string_view stem) {
  if (!take_text(name, stem) || !take_text(name, ".")) return std::nullopt;
  auto pid = take_number<pid_t>(name);
  if (!pid || *pid <= 0 || !take_text(name, "_ThreadId(") || !take_number<std::uint64_t>(name) ||
      !take_text(name, ")_"))
    return std::nullopt;
  auto stamp = take_number<std::int64_t>(name);
  if (!stamp || !name.empty()) return std::nullopt;
  return TemporaryOwner{*pid, *stamp};
}

void remove_stale_temporaries(const fs::path& target) {
  const std::string stem = target.stem().string();
  auto removed = remove_dead_writers_temporaries(
      target.parent_path(), [&stem](std::string_view name) -> std::optional<TemporaryWriter> {
        auto owner = temporary_owner(name, stem);
        if (!owner) return std::nullopt;
        return TemporaryWriter{owner->pid, owner->stamp};
      });
  for (const auto& path : removed)
    QVB_INFO(kLogTarget, "Removed the temporary file '{}' left by an interrupted store", path.string());
}

fs::path temporary_settings_path(const fs::path& target, std::uint64_t attempt) {
  const auto nanos = nanoseconds_now();
  std::string stamp = nanos >= 0 ? std::to_string(nanos) : std::to_string(attempt);
  auto temp = target;
  temp.replace_extension(
      fmt::format("{}_ThreadId({})_{}", ::getpid(), current_thread_number(), stamp));
  return temp;
}

Result<toml::table, SettingsFileError> read_settings_table(const fs::path& path) {
  FileDescriptor fd{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
  if (fd.get() < 0) return fail(make_error(SettingsFileErrorKind::OpenForRead, last_system_error()));

  std::string text;
  char buffer[16 * 1024];
  for (;;) {
    ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(make_error(SettingsFileErrorKind::Read, last_system_error()));
    }
    if (n == 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  // Checked here so that bad bytes are a read failure, not a TOML one.
  if (!is_valid_utf8(text))
    return fail(make_error(SettingsFileErrorKind::Read,
                           std::make_error_code(std::errc::illegal_byte_sequence)));
  return parse_settings_table(text);
}

Result<toml::table, SettingsFileError> parse_settings_table(std::string_view text) {
  if (text.starts_with(kByteOrderMark)) text.remove_prefix(kByteOrderMark.size());
  // Text the parser would abort on (or read past its own checks) is as bad as text it refuses.
  if (toml_guard::find_unparsable_non_ascii(text)) return fail(make_error(SettingsFileErrorKind::BadData));
  try {
    return toml::parse(text);
  } catch (const toml::parse_error&) {
    return fail(make_error(SettingsFileErrorKind::BadData));
  }
}

Result<void, SettingsFileError> store_settings_table(const fs::path& path, const toml::table& table,
                                                     std::span<const std::string_view> field_order) {
  return store_settings_text(path, [&] { return serialize_settings_table(table, field_order); });
}

Result<void, SettingsFileError> store_settings_text(const fs::path& path,
                                                    const SettingsSerializer& serialize) {
  if (!path.has_relative_path())
    return fail(SettingsFileError{SettingsFileErrorKind::BadDirectory, {}, path.string()});

  if (auto parent = path.parent_path(); !parent.empty()) {
    if (auto ec = create_private_directories(parent))
      return fail(make_error(SettingsFileErrorKind::CreateDirectory, ec));
  }

  auto text = serialize();
  if (!text) return fail(text.error());

  remove_stale_temporaries(path);

  int raw_fd = -1;
  auto temp = open_temporary(path, raw_fd);
  if (!temp) return fail(temp.error());
  FileDescriptor fd{raw_fd};

  auto written = write_temporary(fd.get(), *text);
  if (written && fd.close() != 0)
    written = fail(make_error(SettingsFileErrorKind::Write, last_system_error()));
  if (written && ::rename(temp->c_str(), path.c_str()) != 0)
    written = fail(make_error(SettingsFileErrorKind::Write, last_system_error()));
  if (!written) ::unlink(temp->c_str());
  return written;
}

void log_load_failure(const fs::path& path, const SettingsFileError& error) {
  QVB_ERROR(kLogTarget, "Failed to load config '{}': {}", path.string(), error.text());
}

void log_store_failure(std::string_view suffix, const SettingsFileError& error) {
  QVB_ERROR(kLogTarget, "Failed to store {} config: {}", suffix, error.text());
}

}  // namespace detail

std::vector<fs::path> remove_dead_writers_temporaries(const fs::path& folder, const TemporaryWriterOf& writer_of) {
  // Our own process's files named before it first looked are an earlier process's that had the
  // same id; later ones may be in flight on another thread.
  static const std::int64_t first_look = detail::nanoseconds_now();
  std::vector<fs::path> removed;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    auto writer = writer_of(it->path().filename().string());
    if (!writer || writer->pid <= 0) continue;
    const bool stale = writer->pid == ::getpid() ? writer->named_at && *writer->named_at < first_look
                                                 : detail::process_is_gone(writer->pid);
    if (stale && ::unlink(it->path().c_str()) == 0) removed.push_back(it->path());
  }
  return removed;
}

}  // namespace qvb_common::config
