/*
 * Gives tests a private temporary folder and short helpers to write and read whole files in it.
 * TempDirTest makes the folder before each test and removes it afterwards.
 */
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace launcher_test {

// Parent folders are created as needed and existing content is replaced.
inline void write(const std::filesystem::path& file, const std::string& text) {
  std::filesystem::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
}

// A file that cannot be opened reads as an empty string, so a test that expects emptiness must
// check existence separately.
inline std::string read(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A fresh folder per test, removed afterwards; layouts are rooted in it.
class TempDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "launcher-test-XXXXXX").string();
    // mkdtemp replaces the six X characters inside the buffer, so root_ may be set only
    // afterwards.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
  }
  void TearDown() override {
    std::error_code ignored;
    // The error_code overload keeps a failed cleanup from throwing.
    std::filesystem::remove_all(root_, ignored);
  }

  static void write(const std::filesystem::path& file, const std::string& text) { launcher_test::write(file, text); }
  static std::string read(const std::filesystem::path& file) { return launcher_test::read(file); }

  std::filesystem::path root_;
};

}  // namespace launcher_test
