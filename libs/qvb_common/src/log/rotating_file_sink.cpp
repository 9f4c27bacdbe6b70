#include "qvb_common/log/rotating_file_sink.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include <fmt/format.h>

#include "qvb_common/log/line_formatter.h"

namespace qvb_common::log {

namespace fs = std::filesystem;
using std::chrono::system_clock;

namespace {

constexpr std::string_view kCurrentTag = "CURRENT";
constexpr std::string_view kExtension = ".log";

tm local_time(system_clock::time_point t) {
  time_t secs = system_clock::to_time_t(std::chrono::floor<std::chrono::seconds>(t));
  tm local{};
  localtime_r(&secs, &local);
  return local;
}

bool same_local_day(system_clock::time_point a, system_clock::time_point b) {
  auto x = local_time(a);
  auto y = local_time(b);
  return x.tm_year == y.tm_year && x.tm_yday == y.tm_yday;
}

bool write_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    auto n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

Result<std::shared_ptr<RotatingFileSink>> RotatingFileSink::open(Options options) {
  if (!options.clock) options.clock = [] { return system_clock::now(); };
  if (options.max_files == 0) options.max_files = 1;
  std::shared_ptr<RotatingFileSink> sink(new RotatingFileSink(std::move(options)));

  std::error_code ec;
  fs::create_directories(sink->options_.directory, ec);
  if (ec) return fail("cannot create " + sink->options_.directory.string() + ": " + ec.message());

  // A current file left by an earlier process is finished under the time it was last written.
  auto current = sink->current_path();
  if (struct stat st{}; ::stat(current.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0)
    sink->finish_current(system_clock::from_time_t(st.st_mtim.tv_sec) +
                         std::chrono::duration_cast<system_clock::duration>(
                             std::chrono::nanoseconds(st.st_mtim.tv_nsec)));

  if (auto opened = sink->open_current(); !opened) return fail(opened.error());
  sink->begun_ = sink->options_.clock();
  sink->remove_old_files();
  return sink;
}

RotatingFileSink::RotatingFileSink(Options options) : options_(std::move(options)) {
  formatter_ = std::make_unique<LineFormatter>();
}

RotatingFileSink::~RotatingFileSink() {
  if (fd_ >= 0) ::close(fd_);
}

fs::path RotatingFileSink::current_path() const {
  return options_.directory /
         fmt::format("{}_r{}{}", options_.base_name, kCurrentTag, kExtension);
}

Result<void> RotatingFileSink::open_current() {
  auto path = current_path();
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return fail("cannot open " + path.string() + ": " + std::strerror(errno));
  struct stat st{};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return fail("not a regular file: " + path.string());
  }
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
  size_ = static_cast<std::uint64_t>(st.st_size);
  return {};
}

fs::path RotatingFileSink::finished_path(system_clock::time_point begun) const {
  auto local = local_time(begun);
  auto micros = std::chrono::duration_cast<std::chrono::microseconds>(
                    begun - std::chrono::floor<std::chrono::seconds>(begun))
                    .count();
  auto stem = fmt::format("{}_r{:04}-{:02}-{:02}_{:02}-{:02}-{:02}.{:06}", options_.base_name,
                          local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                          local.tm_min, local.tm_sec, micros);
  auto path = options_.directory / (stem + std::string(kExtension));
  // Two files begun in the same microsecond (a clock set back) stay apart, still in order.
  for (int n = 1; fs::exists(path) && n < 1000; ++n)
    path = options_.directory / fmt::format("{}_{:03}{}", stem, n, kExtension);
  return path;
}

void RotatingFileSink::finish_current(system_clock::time_point begun) {
  std::error_code ec;
  fs::rename(current_path(), finished_path(begun), ec);
  // On failure the current file simply goes on growing; a log line about it has nowhere to go.
}

void RotatingFileSink::rotate(system_clock::time_point now) {
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
  finish_current(begun_);
  (void)open_current();
  begun_ = now;
  remove_old_files();
}

void RotatingFileSink::remove_old_files() {
  auto prefix = options_.base_name + "_r";
  auto current = current_path().filename().string();
  std::vector<fs::path> finished;
  std::error_code ec;
  for (fs::directory_iterator it(options_.directory, ec), end; !ec && it != end; it.increment(ec)) {
    auto name = it->path().filename().string();
    if (name != current && name.starts_with(prefix) && name.ends_with(kExtension) &&
        it->is_regular_file(ec))
      finished.push_back(it->path());
  }
  // The current file counts towards the limit.
  if (finished.size() + 1 <= options_.max_files) return;
  std::sort(finished.begin(), finished.end());
  auto excess = finished.size() + 1 - options_.max_files;
  for (std::size_t i = 0; i < excess; ++i) fs::remove(finished[i], ec);
}

void RotatingFileSink::sink_it_(const spdlog::details::log_msg& msg) {
  auto now = options_.clock();
  if (size_ == 0) {
    // An empty file takes the day of its first line instead of being finished empty.
    begun_ = now;
  } else if (size_ >= options_.max_file_size || !same_local_day(begun_, now)) {
    rotate(now);
  }
  if (fd_ < 0) {
    if (!open_current()) return;
    begun_ = now;
  }
  spdlog::memory_buf_t line;
  formatter_->format(msg, line);
  if (write_all(fd_, line.data(), line.size())) size_ += line.size();
}

}  // namespace qvb_common::log
