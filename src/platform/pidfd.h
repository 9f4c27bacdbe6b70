#pragma once
// A process descriptor: it keeps naming the same process after that process ends, so a pid
// read once can be checked later for having been reused.
#include <cstdint>
#include <optional>

namespace libkestrine::platform {

class PidFd {
 public:
  PidFd() = default;
  explicit PidFd(int fd) : fd_(fd) {}
  PidFd(PidFd&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  PidFd(const PidFd&) = delete;
  PidFd& operator=(const PidFd&) = delete;
  ~PidFd();

  // A descriptor for the running process `pid`; empty when it does not exist.
  static PidFd open(std::int32_t pid);

  bool valid() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  // True while the process has not exited (a descriptor turns readable when it does).
  bool alive() const;

 private:
  int fd_ = -1;
};

}  // namespace libkestrine::platform
