#include "platform/process.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <sstream>

namespace libkestrine::platform {

namespace {

constexpr std::size_t kPathMax = 4096;

qvb_common::Result<std::string, std::error_code> read_link(const std::string& path) {
  std::string buffer(kPathMax, '\0');
  const ssize_t n = ::readlink(path.c_str(), buffer.data(), buffer.size());
  if (n < 0) return qvb_common::fail(std::error_code(errno, std::generic_category()));
  buffer.resize(static_cast<std::size_t>(n));
  return buffer;
}

std::optional<std::string> read_file(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  auto text = read_open_file(fd);
  ::close(fd);
  return text;
}

std::string proc_path(std::int32_t pid, const char* entry) {
  return "/proc/" + std::to_string(pid) + "/" + entry;
}

std::optional<std::int32_t> parse_pid(std::string_view name) {
  std::int32_t pid = 0;
  auto [end, ec] = std::from_chars(name.data(), name.data() + name.size(), pid);
  if (ec != std::errc() || end != name.data() + name.size() || pid <= 0) return std::nullopt;
  return pid;
}

}  // namespace

std::optional<std::string> read_open_file(int fd) {
  std::string text;
  char chunk[4096];
  while (true) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n == 0) return text;
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    text.append(chunk, static_cast<std::size_t>(n));
  }
}

std::vector<std::string> split_proc_cmdline(std::string_view text) {
  std::vector<std::string> args;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\0', start);
    if (end == std::string_view::npos) end = text.size();
    args.emplace_back(text.substr(start, end - start));
    start = end + 1;
  }
  return args;
}

std::optional<std::uint32_t> parse_proc_status_uid(std::string_view status) {
  std::istringstream lines{std::string(status)};
  std::string line;
  while (std::getline(lines, line)) {
    if (!line.starts_with("Uid:")) continue;
    std::istringstream fields(line.substr(4));
    std::uint64_t real = 0, effective = 0;
    if (fields >> real >> effective && effective <= UINT32_MAX) return static_cast<std::uint32_t>(effective);
    return std::nullopt;
  }
  return std::nullopt;
}

std::optional<std::uint64_t> parse_proc_stat_start_time(std::string_view stat) {
  // The name in parentheses may hold anything, spaces and ")" included: count from the last ")".
  const auto close = stat.rfind(')');
  if (close == std::string_view::npos) return std::nullopt;
  std::istringstream fields{std::string(stat.substr(close + 1))};
  std::string field;
  // Fields 3 (state) to 21 come first; the start time is field 22.
  for (int i = 3; i <= 21; ++i) {
    if (!(fields >> field)) return std::nullopt;
  }
  std::uint64_t start = 0;
  if (!(fields >> start)) return std::nullopt;
  return start;
}

qvb_common::Result<std::string, std::error_code> process_executable(std::int32_t pid) {
  return read_link(proc_path(pid, "exe"));
}

qvb_common::Result<std::string, std::error_code> current_executable() { return read_link("/proc/self/exe"); }

std::optional<std::uint64_t> process_start_time(std::int32_t pid) {
  auto stat = read_file(proc_path(pid, "stat"));
  if (!stat) return std::nullopt;
  return parse_proc_stat_start_time(*stat);
}

std::optional<ProcessEntry> process_entry(std::int32_t pid) {
  auto status = read_file(proc_path(pid, "status"));
  if (!status || status->empty()) return std::nullopt;
  ProcessEntry entry;
  entry.pid = pid;
  entry.uid = parse_proc_status_uid(*status);
  if (auto cmdline = read_file(proc_path(pid, "cmdline"))) entry.args = split_proc_cmdline(*cmdline);
  if (auto exe = process_executable(pid)) entry.exe = std::move(*exe);
  return entry;
}

std::vector<ProcessEntry> process_list() {
  std::vector<ProcessEntry> out;
  DIR* dir = ::opendir("/proc");
  if (dir == nullptr) return out;
  while (dirent* d = ::readdir(dir)) {
    auto pid = parse_pid(d->d_name);
    if (!pid) continue;
    if (auto entry = process_entry(*pid)) out.push_back(std::move(*entry));
  }
  ::closedir(dir);
  return out;
}

}  // namespace libkestrine::platform
