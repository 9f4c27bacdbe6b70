#pragma once

#include <chrono>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace launcher {

// In-memory launcher log: the newest 500 entries, each "[+" seconds since the first entry "s] " message.
// Any thread may append; one lock serialises appends, reads and clearing, and the entry text is built under
// it. Nothing is written anywhere else. Registered secrets (the access token, the shared password) are
// replaced by their placeholder in every message, so a caller that logs a server reply cannot leak them.
class Log {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  static constexpr std::size_t kCapacity = 500;

  explicit Log(Clock clock = [] { return std::chrono::steady_clock::now(); });
  Log(const Log&) = delete;
  Log& operator=(const Log&) = delete;

  void log(std::string_view message);
  // All entries joined by "\n", oldest first, no trailing line feed.
  std::string text() const;
  std::vector<std::string> entries() const;
  // Empties the list; the time zero set by the first entry stays.
  void clear();

  // Values shorter than kMinSecretLength are ignored: masking them would garble ordinary text.
  static constexpr std::size_t kMinSecretLength = 6;
  void add_secret(std::string value, std::string placeholder);

  // "[+" elapsed "s] ": one decimal, right-aligned in at least six characters.
  static std::string prefix(float elapsed_seconds);

 private:
  std::string redact(std::string message) const;

  Clock clock_;
  mutable std::mutex mutex_;
  std::optional<std::chrono::steady_clock::time_point> started_;
  std::deque<std::string> entries_;
  std::vector<std::pair<std::string, std::string>> secrets_;
};

// The process-wide log, created on first use.
Log& launcher_log();
inline void log(std::string_view message) { launcher_log().log(message); }

}  // namespace launcher
