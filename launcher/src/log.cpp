#include "log.h"

#include <cstdio>

namespace launcher {

Log::Log(Clock clock) : clock_(std::move(clock)) {}

std::string Log::prefix(float elapsed_seconds) {
  char buffer[48];
  std::snprintf(buffer, sizeof buffer, "[+%6.1fs] ", static_cast<double>(elapsed_seconds));
  return buffer;
}

void Log::log(std::string_view message) {
  const auto now = clock_();
  std::lock_guard lock(mutex_);
  if (!started_) started_ = now;
  const auto elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(now - *started_).count();
  // Whole seconds plus the fraction, in single precision as the log has always shown it.
  const float seconds = static_cast<float>(elapsed / 1'000'000'000) +
                        static_cast<float>(elapsed % 1'000'000'000) / 1e9f;
  entries_.push_back(prefix(seconds) + redact(std::string(message)));
  while (entries_.size() > kCapacity) entries_.pop_front();
}

std::string Log::text() const {
  std::lock_guard lock(mutex_);
  std::string out;
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    if (i > 0) out += '\n';
    out += entries_[i];
  }
  return out;
}

std::vector<std::string> Log::entries() const {
  std::lock_guard lock(mutex_);
  return {entries_.begin(), entries_.end()};
}

void Log::clear() {
  std::lock_guard lock(mutex_);
  entries_.clear();
}

void Log::add_secret(std::string value, std::string placeholder) {
  if (value.size() < kMinSecretLength) return;
  std::lock_guard lock(mutex_);
  for (const auto& [known, _] : secrets_) {
    if (known == value) return;
  }
  secrets_.emplace_back(std::move(value), std::move(placeholder));
}

std::string Log::redact(std::string message) const {
  for (const auto& [secret, placeholder] : secrets_) {
    for (auto at = message.find(secret); at != std::string::npos; at = message.find(secret, at + placeholder.size())) {
      message.replace(at, secret.size(), placeholder);
    }
  }
  return message;
}

Log& launcher_log() {
  static Log instance;
  return instance;
}

}  // namespace launcher
