#pragma once
// Test support: a temporary HOME per test with the store's process-wide state reset, and a
// capture of every log line written while it lives.
#include <gtest/gtest.h>
#include <spdlog/sinks/base_sink.h>

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "qvb_common/log.h"
#include "qvb_common/testing/reset_hooks.h"

namespace qvb_test {

// Records formatted log lines ("target|level|message") for assertions.
class CaptureSink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  std::vector<std::string> lines() {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    lines_.clear();
  }

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    lines_.push_back(std::string(msg.logger_name.begin(), msg.logger_name.end()) + "|" +
                     std::string(spdlog::level::to_string_view(msg.level).data(),
                                 spdlog::level::to_string_view(msg.level).size()) +
                     "|" + std::string(msg.payload.begin(), msg.payload.end()));
  }
  void flush_() override {}

 private:
  std::vector<std::string> lines_;
};

class LogCapture {
 public:
  LogCapture() : sink_(std::make_shared<CaptureSink>()) {
    qvb_common::log::shared_sink()->add_sink(sink_);
  }
  ~LogCapture() { qvb_common::log::shared_sink()->remove_sink(sink_); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<std::string> lines() const { return sink_->lines(); }
  void clear() { sink_->clear(); }
  // Number of captured lines whose message contains the text.
  int count(std::string_view text) const {
    int n = 0;
    for (auto& l : sink_->lines()) n += l.find(text) != std::string::npos;
    return n;
  }
  bool contains(std::string_view text) const { return count(text) > 0; }

 private:
  std::shared_ptr<CaptureSink> sink_;
};

// Each test gets an empty HOME of its own and a store that has never been used.
class TempHomeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* old = std::getenv("HOME");
    if (old) old_home_ = old;
    std::string pattern = (std::filesystem::temp_directory_path() / "kestrine-test-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    home_ = pattern;
    setenv("HOME", home_.c_str(), 1);
    qvb_common::testing::reset_process_state();
  }
  void TearDown() override {
    qvb_common::testing::reset_process_state();
    if (old_home_) setenv("HOME", old_home_->c_str(), 1);
    else unsetenv("HOME");
    std::error_code ec;
    std::filesystem::remove_all(home_, ec);
  }
  const std::filesystem::path& home() const { return home_; }

  LogCapture logs;

 private:
  std::filesystem::path home_;
  std::optional<std::string> old_home_;
};

}  // namespace qvb_test
