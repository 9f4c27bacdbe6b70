#include "file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

namespace launcher {

namespace {

std::string errno_text(int error) { return std::strerror(error); }

tl::expected<std::string, std::string> read_all_and_close(int fd) {
  std::string text;
  char buffer[8192];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      const int error = errno;
      ::close(fd);
      return tl::unexpected(errno_text(error));
    }
    text.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return text;
}

}  // namespace

std::optional<std::string> read_file(const std::filesystem::path& file) {
  std::error_code error;
  if (!std::filesystem::is_regular_file(file, error)) return std::nullopt;
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return std::move(text).str();
}

tl::expected<std::optional<std::string>, std::string> read_file_if_present(const std::filesystem::path& file) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    // A missing folder on the way (or a file in its place) also means there is no such file.
    if (errno == ENOENT || errno == ENOTDIR) return std::optional<std::string>();
    return tl::unexpected(errno_text(errno));
  }
  return read_all_and_close(fd);
}

tl::expected<std::string, std::string> read_existing_file(const std::filesystem::path& file) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return tl::unexpected(errno_text(errno));
  return read_all_and_close(fd);
}

tl::expected<void, std::string> write_file_atomically(const std::filesystem::path& target, std::string_view content,
                                                      unsigned mode) {
  const std::string pattern = (target.parent_path() / ("." + target.filename().string() + ".XXXXXX")).string();
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  // mkstemp creates the file 0600 with O_EXCL, so the bytes are never open to others.
  const int fd = mkstemp(name.data());
  if (fd < 0) return tl::unexpected(errno_text(errno));
  auto fail = [&](int error) -> tl::expected<void, std::string> {
    ::close(fd);
    ::unlink(name.data());
    return tl::unexpected(errno_text(error));
  };
  if (::fchmod(fd, mode) != 0) return fail(errno);
  std::size_t written = 0;
  while (written < content.size()) {
    const ssize_t n = ::write(fd, content.data() + written, content.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(errno);
    }
    written += static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0) return fail(errno);
  if (::close(fd) != 0) {
    const int error = errno;
    ::unlink(name.data());
    return tl::unexpected(errno_text(error));
  }
  if (::rename(name.data(), target.c_str()) != 0) {
    const int error = errno;
    ::unlink(name.data());
    return tl::unexpected(errno_text(error));
  }
  // Make the rename itself durable; a failure here does not undo the new content.
  if (const int dir = ::open(target.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return {};
}

void remove_entries_with_prefix(const std::filesystem::path& folder, std::initializer_list<std::string_view> prefixes) {
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
    const std::string name = entry.path().filename().string();
    for (std::string_view prefix : prefixes) {
      if (name.size() > prefix.size() && name.compare(0, prefix.size(), prefix) == 0) {
        std::error_code ignored;
        std::filesystem::remove(entry.path(), ignored);
        break;
      }
    }
  }
}

tl::expected<void, std::string> create_private_directories(const std::filesystem::path& folder) {
  std::filesystem::path partial;
  for (const auto& part : folder) {
    partial /= part;
    if (::mkdir(partial.c_str(), 0700) == 0 || errno == EEXIST) continue;
    return tl::unexpected(partial.string() + ": " + errno_text(errno));
  }
  std::error_code error;
  if (!std::filesystem::is_directory(folder, error)) {
    return tl::unexpected(folder.string() + ": " + errno_text(ENOTDIR));
  }
  return {};
}

}  // namespace launcher
