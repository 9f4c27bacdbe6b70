/*
 * Runs tables of URLs and release ids through the release address helpers and compares results and
 * error texts. A release page URL yields a release id, the id yields the version to display, and
 * the id with a host yields the download folder, to which the metadata and signature file names
 * are added. Expected errors are built from the library's own prefix constants plus the input, so
 * a changed input or prefix shows up as a text mismatch.
 */
#include "updater/release_url.h"

#include <gtest/gtest.h>

#include <string>

namespace libkestrine::updater {
namespace {

// Passed explicitly, so the expected addresses do not depend on a configured host.
constexpr std::string_view kHost = "github.com";
const std::string kTag = "https://github.com/kestrine/kestrine/releases/tag/";

struct UrlCase {
  std::string url;
  // The full error text is this prefix followed by the URL exactly as it was given.
  std::string_view error_prefix;  // empty: accepted with the release id below
  std::string release_id = "v1.5.4";
};

TEST(ReleaseIdFromUrlTest, ChecksRunInOrderAndTheFirstFailureWins) {
  // One trailing slash is tolerated and two are not. Dot segments are resolved before the path is
  // matched, so tag/x/../v1.5.4 passes, while %2e%2e climbs out of the tag folder and fails. The
  // host ignores case but the path does not, and a written :443 is refused although it is the
  // https default.
  const UrlCase cases[] = {
      {kTag + "v1.5.4", {}},
      {kTag + "v1.5.4/", {}},
      {kTag + "1.5.4", {}, "1.5.4"},
      {"https://GitHub.COM/kestrine/kestrine/releases/tag/v1.5.4", {}},
      {"https://github.com/kestrine/kestrine/releases/tag/x/../v1.5.4", {}},
      {kTag + "v1.5.4//", kNotReleaseTagUrl},
      {kTag + "v1.5.4/x", kNotReleaseTagUrl},
      {"https://github.com/kestrine/kestrine/release/tag/v1.5.4", kNotReleaseTagUrl},
      {"https://github.com/Kestrine/kestrine/releases/tag/v1.5.4", kNotReleaseTagUrl},
      {"https://github.com/kestrine/kestrine/releases/tag", kNotReleaseTagUrl},
      {"https://github.com:443/kestrine/kestrine/releases/tag/v1.5.4", kCredentialsOrPort},
      {"https://github.com:8443/kestrine/kestrine/releases/tag/v1.5.4", kCredentialsOrPort},
      {"https://user@github.com/kestrine/kestrine/releases/tag/v1.5.4", kCredentialsOrPort},
      {"https://user:pw@github.com/kestrine/kestrine/releases/tag/v1.5.4", kCredentialsOrPort},
      {kTag + "v1.5.4?", kQueryOrFragment},
      {kTag + "v1.5.4#", kQueryOrFragment},
      {kTag + "v1.5.4?a=1", kQueryOrFragment},
      {"http://github.com/kestrine/kestrine/releases/tag/v1.5.4", kNotReleaseHostUrl},
      {"https://example.com/kestrine/kestrine/releases/tag/v1.5.4", kNotReleaseHostUrl},
      {"https://github.com.evil/kestrine/kestrine/releases/tag/v1.5.4", kNotReleaseHostUrl},
      // Host before port: an http URL with a port is refused for its host.
      {"http://github.com:443/kestrine/kestrine/releases/tag/v1.5.4", kNotReleaseHostUrl},
      {kTag + "v1.5%204", kNoReleaseId},
      {kTag + "v1.5 4", kNoReleaseId},
      {kTag + "v1.5\\4", kNotReleaseTagUrl},  // a backslash separates segments
      {kTag + "%2e%2e", kNotReleaseTagUrl},
      {kTag + "/", kNoReleaseId},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    auto id = release_id_from_url(c.url, kHost);
    if (c.error_prefix.empty()) {
      ASSERT_TRUE(id) << id.error().display();
      EXPECT_EQ(*id, c.release_id);
    } else {
      ASSERT_FALSE(id);
      EXPECT_EQ(id.error().text, std::string(c.error_prefix) + c.url);
      // These refusals are decisions of the function itself, so there is no underlying error to
      // carry along.
      EXPECT_FALSE(id.error().cause);
    }
  }
}

TEST(ReleaseIdFromUrlTest, UnparsableTextGivesTheParsersError) {
  // No scheme, no host, and a port above 65535: the text fails before any release rule is looked
  // at.
  for (std::string url : {"github.com/kestrine", "https://", "https://github.com:99999/x"}) {
    auto id = release_id_from_url(url, kHost);
    ASSERT_FALSE(id) << url;
    EXPECT_EQ(id.error().text.find("Update URL"), std::string::npos) << id.error().text;
    EXPECT_FALSE(id.error().text.empty());
  }
}

TEST(DisplayVersionTest, ThreeDecimalPartsAboveZero) {
  // One lowercase v may precede the number and is dropped; the rest is returned as written, so
  // v01.005.65535 keeps its leading zeros. A part of 65535 passes and 70000 does not. Three zero
  // parts are well formed and therefore get an error of their own.
  struct Case {
    std::string_view id;
    std::string_view version;       // empty: refused
    std::string_view error_prefix;
  } cases[] = {
      {"v1.5.4", "1.5.4", {}},
      {"1.5.4", "1.5.4", {}},
      {"v01.005.65535", "01.005.65535", {}},
      {"v0.0.1", "0.0.1", {}},
      {"v1.5.4-beta", {}, kNotStableVersion},
      {"v1.5", {}, kNotStableVersion},
      {"v1.5.4.1", {}, kNotStableVersion},
      {"1.5.70000", {}, kNotStableVersion},
      {"vv1.5.4", {}, kNotStableVersion},
      {"V1.5.4", {}, kNotStableVersion},
      {"v1..4", {}, kNotStableVersion},
      {"v+1.5.4", {}, kNotStableVersion},
      {"", {}, kNotStableVersion},
      {"0.0.0", {}, kInvalidDisplayVersion},
      {"v00.0.0", {}, kInvalidDisplayVersion},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    auto version = display_version_from_release_id(c.id);
    if (!c.version.empty()) {
      ASSERT_TRUE(version) << version.error().display();
      EXPECT_EQ(*version, c.version);
    } else {
      ASSERT_FALSE(version);
      // The error quotes the id with its v, not the shortened version.
      EXPECT_EQ(version.error().text, std::string(c.error_prefix) + std::string(c.id));
    }
  }
}

// The folder address ends in a slash because file names are appended to it directly, and the
// signature address is the metadata address plus .sig.
TEST(ReleaseAddressesTest, DownloadFolderAndSidecarFiles) {
  const auto prefix = release_download_prefix("v1.5.4", kHost);
  EXPECT_EQ(prefix, "https://github.com/kestrine/kestrine/releases/download/v1.5.4/");
  EXPECT_EQ(update_metadata_url(prefix),
            "https://github.com/kestrine/kestrine/releases/download/v1.5.4/kestrine-update.json");
  EXPECT_EQ(update_signature_url(update_metadata_url(prefix)),
            "https://github.com/kestrine/kestrine/releases/download/v1.5.4/kestrine-update.json.sig");
}

}  // namespace
}  // namespace libkestrine::updater
