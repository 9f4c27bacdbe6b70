#include "updater/download.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/test_env.h"
#include "updater/tests/local_https_server.h"

namespace libkestrine::updater {
namespace {

namespace fs = std::filesystem;
using kestrine_test::reply;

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

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class ArtifactDownloadTest : public kestrine_test::LocalHttpsServerTest {
 protected:
  void SetUp() override {
    LocalHttpsServerTest::SetUp();
    folder_ = home() / ".kestrinedownload-test";
    fs::create_directory(folder_);
    image_ = folder_ / "Kestrine.dmg";
    for (std::size_t i = 0; i < image_bytes_.size(); ++i) image_bytes_[i] = static_cast<char>(i * 7 + (i >> 9));
    server_->set_reply(reply(200, image_bytes_));
    // Far above a TLS handshake on a loaded machine; the stall test sets its own.
    options_.stall_limit = std::chrono::seconds(30);
  }

  UpdateResult<void> download(std::uint64_t size, const std::string& sha256) {
    return download_update_artifact(url(), image_, size, sha256, options_);
  }
  UpdateResult<void> download() { return download(image_bytes_.size(), sha256_hex(image_bytes_)); }
  std::string url() const { return server_->url("/kestrine/kestrine/releases/download/1.5.4/Kestrine.dmg"); }

  // Names in the download folder, the image included.
  std::vector<std::string> folder_entries() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder_)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }
  int gets() {
    int n = 0;
    for (const auto& request : server_->requests()) n += request.method == "GET";
    return n;
  }
  std::vector<std::string> download_warnings() {
    std::vector<std::string> lines;
    for (const auto& line : logs.lines())
      if (line.starts_with("libkestrine::updater::download|")) lines.push_back(line);
    return lines;
  }
  std::string temporary_name(std::uint64_t number) const {
    return ".Kestrine.dmg." + std::to_string(::getpid()) + "." + std::to_string(number) + ".download";
  }

  fs::path folder_, image_;
  std::string image_bytes_ = std::string(3 * 8192 + 101, '\0');
  ArtifactDownloadOptions options_;
};

TEST_F(ArtifactDownloadTest, FreshDownloadIsMovedIntoPlaceQuietly) {
  ASSERT_TRUE(download()) << download().error().display();
  EXPECT_EQ(read_file(image_), image_bytes_);
  EXPECT_EQ(folder_entries(), std::vector<std::string>{"Kestrine.dmg"});
  EXPECT_TRUE(download_warnings().empty());
  ASSERT_EQ(gets(), 1);
  EXPECT_EQ(server_->requests().back().target, "/kestrine/kestrine/releases/download/1.5.4/Kestrine.dmg");
  struct stat st {};
  ASSERT_EQ(::lstat(image_.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
}

TEST_F(ArtifactDownloadTest, EmptyArtifactStillGetsAFile) {
  server_->set_reply(reply(200, ""));
  ASSERT_TRUE(download(0, sha256_hex("")));
  EXPECT_TRUE(fs::is_regular_file(image_));
  EXPECT_EQ(fs::file_size(image_), 0u);
}

TEST_F(ArtifactDownloadTest, VerifiedCachedFileIsReusedWithoutNetwork) {
  std::ofstream(image_, std::ios::binary) << image_bytes_;
  const std::string stopped_url = url();
  server_.reset();
  auto result = download_update_artifact(stopped_url, image_, image_bytes_.size(), sha256_hex(image_bytes_), options_);
  ASSERT_TRUE(result) << result.error().display();
  EXPECT_EQ(read_file(image_), image_bytes_);
  EXPECT_TRUE(download_warnings().empty());
}

TEST_F(ArtifactDownloadTest, UnusableCachedFileIsReplacedWithOneWarning) {
  std::string wrong_digest = image_bytes_;
  wrong_digest[100] ^= 1;
  const std::string shorter = image_bytes_.substr(1);
  struct Case {
    const char* name;
    std::string cached;
    std::string warning;
  } cases[] = {
      {"digest", wrong_digest,
       "Removing cached update file with invalid SHA256: SHA256 mismatch for " + image_.string() + ": expected " +
           sha256_hex(image_bytes_) + ", got " + sha256_hex(wrong_digest)},
      {"size", shorter,
       "Removing cached update file with size mismatch for " + image_.string() + ": expected " +
           std::to_string(image_bytes_.size()) + ", got " + std::to_string(shorter.size())},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    logs.clear();
    std::ofstream(image_, std::ios::binary | std::ios::trunc) << c.cached;
    const int before = gets();
    ASSERT_TRUE(download());
    EXPECT_EQ(gets(), before + 1);
    EXPECT_EQ(read_file(image_), image_bytes_);
    EXPECT_EQ(download_warnings(), std::vector<std::string>{"libkestrine::updater::download|warning|" + c.warning});
  }
}

TEST_F(ArtifactDownloadTest, SymbolicLinkIsRemovedNotFollowed) {
  // Even a link to a perfect copy is not trusted: what it points at can change.
  const fs::path outside = home() / "elsewhere.dmg";
  std::ofstream(outside, std::ios::binary) << image_bytes_;
  fs::create_symlink(outside, image_);
  ASSERT_TRUE(download());
  EXPECT_FALSE(fs::is_symlink(image_));
  EXPECT_EQ(read_file(image_), image_bytes_);
  EXPECT_EQ(gets(), 1);
  EXPECT_EQ(read_file(outside), image_bytes_);
  EXPECT_EQ(download_warnings(),
            std::vector<std::string>{"libkestrine::updater::download|warning|Removing cached update symlink: " +
                                     image_.string()});

  // A dangling link goes the same way.
  fs::remove(image_);
  fs::create_symlink(home() / "missing.dmg", image_);
  ASSERT_TRUE(download());
  EXPECT_FALSE(fs::is_symlink(image_));
  EXPECT_FALSE(fs::exists(home() / "missing.dmg"));
}

TEST_F(ArtifactDownloadTest, DirectoryAtTheImagePathIsRefusedAndKept) {
  fs::create_directory(image_);
  std::ofstream(image_ / "inside") << "keep";
  auto result = download();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().text, "Refusing to use update cache path that is not a regular file: " + image_.string());
  EXPECT_EQ(read_file(image_ / "inside"), "keep");
  EXPECT_EQ(server_->connections(), 0);
}

TEST_F(ArtifactDownloadTest, WrongBodyLengthIsRefusedAndLeavesNothing) {
  options_.random_number = [] { return std::uint64_t{42}; };
  const std::string temporary = (folder_ / temporary_name(42)).string();
  struct Case {
    std::string body;
    std::uint64_t got;
  } cases[] = {
      // The copy stops one byte past the expected size, however much the server has.
      {image_bytes_ + "x", image_bytes_.size() + 1},
      {image_bytes_ + std::string(100000, 'y'), image_bytes_.size() + 1},
      {image_bytes_.substr(0, image_bytes_.size() - 1), image_bytes_.size() - 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body.size());
    server_->set_reply(reply(200, c.body));
    auto result = download();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().text, "Update artifact size mismatch for " + temporary + ": expected " +
                                       std::to_string(image_bytes_.size()) + ", got " + std::to_string(c.got));
    EXPECT_TRUE(folder_entries().empty());
  }
}

TEST_F(ArtifactDownloadTest, DigestMismatchOfTheDownloadLeavesNothing) {
  const std::string wanted = sha256_hex("something else");
  options_.random_number = [] { return std::uint64_t{7}; };
  auto result = download(image_bytes_.size(), wanted);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().text, "SHA256 mismatch for " + (folder_ / temporary_name(7)).string() +
                                     ": expected " + wanted + ", got " + sha256_hex(image_bytes_));
  EXPECT_TRUE(folder_entries().empty());
}

TEST_F(ArtifactDownloadTest, FailingStatusCreatesNoFile) {
  struct Case {
    int status;
    const char* text;
  } cases[] = {
      {404, "Failed to download the new version file: 404 Not Found"},
      {503, "Failed to download the new version file: 503 Service Unavailable"},
  };
  for (const auto& c : cases) {
    server_->set_reply(reply(c.status, "not here"));
    auto result = download();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().text, c.text);
    EXPECT_TRUE(folder_entries().empty());
  }
}

TEST_F(ArtifactDownloadTest, StalledServerHitsTheTimeLimit) {
  // The head and the first byte arrive, so the partial file exists when the limit strikes.
  kestrine_test::Reply stalling = reply(200, image_bytes_);
  stalling.stall_after_body_bytes = 1;
  server_->set_reply(stalling);
  // The limit bounds the connection and its TLS handshake too: long enough that a loaded
  // machine's handshake stays within it, so what strikes is the stalled body.
  options_.stall_limit = std::chrono::seconds(5);
  auto result = download();
  ASSERT_FALSE(result);
  EXPECT_NE(result.error().text.find("too slow"), std::string::npos) << result.error().text;
  EXPECT_TRUE(folder_entries().empty());
}

TEST_F(ArtifactDownloadTest, TemporaryNamesAlreadyTakenAreSkippedSixteenTimesAtMost) {
  std::uint64_t next = 1000;
  options_.random_number = [&] { return next++; };
  for (std::uint64_t n = 1000; n < 1015; ++n) std::ofstream(folder_ / temporary_name(n)) << "left over";
  ASSERT_TRUE(download());
  EXPECT_EQ(read_file(image_), image_bytes_);
  EXPECT_EQ(next, 1016u);

  fs::remove(image_);
  next = 1000;
  std::ofstream(folder_ / temporary_name(1015)) << "left over";
  auto result = download();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().text, "Failed to create temporary update file");
  EXPECT_EQ(next, 1016u);
  EXPECT_FALSE(fs::exists(image_));
  EXPECT_EQ(read_file(folder_ / temporary_name(1003)), "left over");
}

TEST_F(ArtifactDownloadTest, ImagePathNeedsAFolderAndAName) {
  struct Case {
    fs::path path;
    std::string text;
  } cases[] = {
      {"", "Update file has no parent directory: "},
      {home() / "missing" / "..", "Update file has no file name: " + (home() / "missing" / "..").string()},
  };
  for (const auto& c : cases) {
    auto result = download_update_artifact(url(), c.path, image_bytes_.size(), sha256_hex(image_bytes_), options_);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().text, c.text);
  }
}

TEST_F(ArtifactDownloadTest, OnlyHttpsIsFetched) {
  auto result = download_update_artifact("http://127.0.0.1:1/Kestrine.dmg", image_, 1, sha256_hex("x"), options_);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().text, "Strict HTTP client requires HTTPS: http://127.0.0.1:1/Kestrine.dmg");
  EXPECT_TRUE(folder_entries().empty());
}

TEST_F(ArtifactDownloadTest, CacheRemovalTakesFilesAndLinksOnly) {
  const fs::path target = home() / "target";
  std::ofstream(target) << "stays";
  const fs::path file = folder_ / "file", link = folder_ / "link", dir = folder_ / "dir", fifo = folder_ / "fifo";
  std::ofstream(file) << "x";
  fs::create_symlink(target, link);
  fs::create_directory(dir);
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);

  EXPECT_TRUE(remove_update_cache_file(folder_ / "absent"));
  for (const auto& removable : {file, link}) {
    EXPECT_TRUE(remove_update_cache_file(removable));
    EXPECT_FALSE(fs::symlink_status(removable).type() != fs::file_type::not_found);
  }
  EXPECT_EQ(read_file(target), "stays");
  for (const auto& refused : {dir, fifo}) {
    auto result = remove_update_cache_file(refused);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().text, "Refusing to remove update cache path that is not a file: " + refused.string());
    EXPECT_TRUE(fs::exists(fs::symlink_status(refused)));
  }
  // A status that cannot be read for another reason than absence is an error too.
  auto below_file = remove_update_cache_file(target / "child");
  ASSERT_FALSE(below_file);
  EXPECT_EQ(below_file.error().text, std::error_code(ENOTDIR, std::system_category()).message());
}

}  // namespace
}  // namespace libkestrine::updater
