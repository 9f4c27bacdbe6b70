#include "updater/download.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sodium.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "support/test_env.h"

namespace libkestrine::updater {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kEmptySha256 = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

std::string sha256_hex(std::string_view bytes) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  char hex[sizeof digest * 2 + 1];
  sodium_bin2hex(hex, sizeof hex, digest, sizeof digest);
  return hex;
}

std::string upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

class UpdateFileTest : public qvb_test::TempHomeTest {
 protected:
  // A file with the content, opened for reading and writing and left at its end.
  int open_file(const std::string& name, std::string_view content) {
    path_ = home() / name;
    fd_ = ::open(path_.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    EXPECT_GE(fd_, 0);
    EXPECT_EQ(::write(fd_, content.data(), content.size()), static_cast<ssize_t>(content.size()));
    return fd_;
  }
  void TearDown() override {
    if (fd_ >= 0) ::close(fd_);
    TempHomeTest::TearDown();
  }
  off_t offset() const { return ::lseek(fd_, 0, SEEK_CUR); }

  fs::path path_;
  int fd_ = -1;
};

TEST_F(UpdateFileTest, ExpectedTextIsTrimmedAndCaseFolded) {
  const std::string content = "disk image bytes\n";
  const std::string digest = sha256_hex(content);
  const int fd = open_file("Kestrine.dmg", content);
  const std::string matching[] = {digest, upper(digest), " " + upper(digest) + "\n",
                                  "\xE3\x80\x80" + digest + "\r\n"};
  for (const auto& expected : matching) {
    SCOPED_TRACE(expected);
    ASSERT_EQ(::lseek(fd, 0, SEEK_END), static_cast<off_t>(content.size()));
    EXPECT_TRUE(verify_update_file_sha256(fd, path_, expected));
    EXPECT_EQ(offset(), 0);
  }
}

TEST_F(UpdateFileTest, MismatchShowsTheNormalisedTextAndTheDigest) {
  const int fd = open_file("Kestrine.dmg", "other bytes");
  const std::string wanted = sha256_hex("disk image bytes");
  auto result = verify_update_file_sha256(fd, path_, "  " + upper(wanted) + "\n");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "SHA256 mismatch for " + path_.string() + ": expected " + wanted + ", got " +
                                sha256_hex("other bytes"));
  EXPECT_EQ(offset(), 0);
}

TEST_F(UpdateFileTest, MalformedExpectedTextNeverReadsTheFile) {
  // Write-only: any read would fail with an operating-system error instead.
  path_ = home() / "Kestrine.dmg";
  fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(fd_, 0);
  ASSERT_EQ(::write(fd_, "abc", 3), 3);
  const std::string good = sha256_hex("abc");
  const std::string malformed[] = {good.substr(1), good + "0", "g" + good.substr(1), "", good.substr(0, 32) + " " + good.substr(33)};
  for (const auto& expected : malformed) {
    SCOPED_TRACE(expected);
    auto result = verify_update_file_sha256(fd_, path_, expected);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "Expected update file SHA256 is malformed for " + path_.string());
    EXPECT_EQ(offset(), 3);
  }
  auto read_error = verify_update_file_sha256(fd_, path_, good);
  ASSERT_FALSE(read_error);
  EXPECT_EQ(read_error.error(), std::error_code(EBADF, std::system_category()).message());
}

TEST_F(UpdateFileTest, EmptyAndLargeFilesHashFromOffsetZero) {
  open_file("empty.dmg", "");
  EXPECT_TRUE(verify_update_file_sha256(fd_, path_, kEmptySha256));
  ::close(fd_);

  // Several read buffers' worth, not a multiple of the buffer size.
  std::string large(3 * 1024 * 1024 + 17, '\0');
  for (std::size_t i = 0; i < large.size(); ++i) large[i] = static_cast<char>((i * 131) ^ (i >> 11));
  const int fd = open_file("large.dmg", large);
  ASSERT_EQ(offset(), static_cast<off_t>(large.size()));
  EXPECT_TRUE(verify_update_file_sha256(fd, path_, sha256_hex(large)));
  EXPECT_EQ(offset(), 0);
  large.back() ^= 1;
  EXPECT_FALSE(verify_update_file_sha256(fd, path_, sha256_hex(large)));
  EXPECT_EQ(offset(), 0);
}

TEST_F(UpdateFileTest, RemovalToleratesAbsenceAndOnlyWarnsOnFailure) {
  const fs::path file = home() / "Kestrine.dmg";
  std::ofstream(file) << "x";
  remove_update_file(file);
  EXPECT_FALSE(fs::exists(file));
  remove_update_file(file);
  EXPECT_TRUE(logs.lines().empty());

  const fs::path folder = home() / "folder.dmg";
  fs::create_directory(folder);
  remove_update_file(folder);
  EXPECT_TRUE(fs::exists(folder));
  ASSERT_EQ(logs.lines().size(), 1u);
  EXPECT_EQ(logs.lines()[0], "libkestrine::updater::download|warning|Failed to remove update file " +
                                 folder.string() + ": " +
                                 std::error_code(EISDIR, std::system_category()).message());
}

TEST(SingleFileNameTest, OnePlainComponentOnly) {
  struct Case {
    std::string_view name;
    bool accepted;
  } cases[] = {
      {"Kestrine-1.5.4.dmg", true}, {".hidden", true}, {"a..b", true}, {"...", true},
      {"", false}, {".", false}, {"..", false}, {"a/b", false}, {"/a", false}, {"a/", false},
      {"a\\b", false}, {"c:x", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_single_file_name(c.name), c.accepted) << c.name;
}

}  // namespace
}  // namespace libkestrine::updater
