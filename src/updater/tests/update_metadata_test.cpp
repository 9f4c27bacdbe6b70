/*
 * Checks that signed update metadata is accepted only as a consistent whole, and that each refusal
 * has its fixed text. The signature file is parsed and checked first, then the signature over the
 * raw metadata bytes, then the JSON, its fields against the expectations, and finally the one
 * artifact that fits the platform. The fixture signs with a key made for the test and lists that
 * key as the accepted one. Later tests call the artifact selection and address check directly, and
 * the last looks at the built-in key table.
 */
#include "updater/update_metadata.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "updater/tests/update_test_keys.h"

namespace libkestrine::updater {
namespace {

using kestrine_test::artifact;
using kestrine_test::kDmgSha256;
using kestrine_test::kReleasePrefix;
using kestrine_test::release_metadata;
using kestrine_test::UpdateSigningKey;
using nlohmann::ordered_json;
namespace ps = qvb_common::password_security;

class UpdateMetadataTest : public ::testing::Test {
 protected:
  // Matches the sample from release_metadata(), so a test that changes one field fails on that
  // field.
  UpdateExpectations expectations() const {
    UpdateExpectations e;
    e.version = "1.5.4";
    e.release_id = "v1.5.4";
    e.selector = {"macos", "x86_64", "dmg"};
    e.package_id = "kestrine";
    e.trusted_keys = {key_.trusted()};
    e.release_download_prefix = kReleasePrefix;
    return e;
  }
  // Signs whatever it is given, so changed or malformed metadata gets past the signature and
  // reaches the later checks.
  UpdateResult<VerifiedUpdate> verify(const std::string& metadata) const {
    return verify_update_metadata(metadata, key_.sign(metadata), expectations());
  }

  UpdateSigningKey key_;
};

TEST_F(UpdateMetadataTest, SignedMetadataGivesTheMatchingArtifact) {
  auto meta = release_metadata();
  // Uppercase digits are valid and come back unchanged, not converted to lowercase.
  meta["artifacts"][0]["sha256"] = "9F86D081884C7D659A2FEAA0C55AD015A3BF4F1B2B0B822CD15D6C15B0F00A08";
  // Unknown members, here and in an artifact, are ignored.
  meta["extra"] = {{"any", "thing"}};
  meta["artifacts"][1]["mirror"] = "x";
  // Indentation and the final line break are part of the signed bytes.
  auto verified = verify(meta.dump(2) + "\n");
  ASSERT_TRUE(verified) << verified.error().display();
  EXPECT_EQ(*verified, (VerifiedUpdate{"1.5.4", kReleasePrefix + "Kestrine-1.5.4-x86_64.dmg",
                                       "Kestrine-1.5.4-x86_64.dmg",
                                       "9F86D081884C7D659A2FEAA0C55AD015A3BF4F1B2B0B822CD15D6C15B0F00A08",
                                       123456789}));
}

TEST_F(UpdateMetadataTest, ArraysStandInForObjects) {
  const std::string url = kReleasePrefix + "K.dmg";
  // The values stand in the order of the object's members, for the document as well as for each
  // artifact. The size is 2^64 - 1, the largest unsigned 64-bit value, and must not pass through a
  // signed or floating-point type.
  const std::string metadata = R"([1, "kestrine", "kestrine", "1.5.4", "v1.5.4", "", "2026-ed25519-main",
      [["macos", "x86_64", "dmg", ")" + url + R"(", "K.dmg", 18446744073709551615, ")" + kDmgSha256 + R"("]]])";
  const auto sig = ps::encode_base64(key_.signature_bytes(metadata));
  const std::string signature = R"([1, "ed25519", "2026-ed25519-main", ")" + sig + R"("])";
  auto verified = verify_update_metadata(metadata, signature, expectations());
  ASSERT_TRUE(verified) << verified.error().display();
  EXPECT_EQ(verified->size, 18446744073709551615ull);
  EXPECT_EQ(verified->file_name, "K.dmg");
}

struct SignatureCase {
  const char* label;
  std::function<std::string(const UpdateSigningKey&, const std::string& metadata)> signature_file;
  std::string_view error;
  // Set where a parser or decoder failed underneath and its message is kept; a plain comparison
  // that fails has no cause.
  bool has_cause = false;
};

// A case has to pass all checks before the one it names, so most carry a real signature of the
// same metadata.
TEST_F(UpdateMetadataTest, SignatureFileChecksInOrder) {
  const std::string metadata = release_metadata().dump();
  const auto sig = [&](const UpdateSigningKey& k) { return ps::encode_base64(k.signature_bytes(metadata)); };
  const auto with_signature = [](std::string text) { return UpdateSigningKey::signature_file(std::move(text)); };
  auto high_bit_bytes = key_.signature_bytes(metadata);
  // 0x20 sets one of the top three bits of the last byte. The second half of an Ed25519 signature
  // is a number below 2^253, so those bits must be zero.
  high_bit_bytes[63] = 0x20;

  const SignatureCase cases[] = {
      {"not JSON", [](auto&, auto&) { return std::string("sig"); }, texts::kSignatureJson, true},
      {"empty", [](auto&, auto&) { return std::string(); }, texts::kSignatureJson, true},
      {"member missing",
       [](auto&, auto&) { return std::string(R"({"schema_version":1,"algorithm":"ed25519","key_id":"k"})"); },
       texts::kSignatureJson, true},
      {"member twice",
       [&](auto& k, auto&) {
         // Both values are the same and valid; the repetition alone is refused.
         return R"({"schema_version":1,"schema_version":1,"algorithm":"ed25519","key_id":"2026-ed25519-main","signature":")" +
                sig(k) + "\"}";
       },
       texts::kSignatureJson, true},
      {"text after the value", [&](auto& k, auto& m) { return k.sign(m) + " x"; }, texts::kSignatureJson, true},
      {"negative schema",
       [&](auto& k, auto&) {
         return R"({"schema_version":-1,"algorithm":"ed25519","key_id":"2026-ed25519-main","signature":")" + sig(k) + "\"}";
       },
       texts::kSignatureJson, true},
      {"fractional schema",
       [&](auto& k, auto&) {
         // 1.0 equals 1 in value but is not written as an integer.
         return R"({"schema_version":1.0,"algorithm":"ed25519","key_id":"2026-ed25519-main","signature":")" + sig(k) + "\"}";
       },
       texts::kSignatureJson, true},
      {"schema beyond 32 bits",
       [&](auto& k, auto&) {
         // This is 2^32 + 1, which would turn into the valid schema 1 if it were cut to 32 bits.
         return R"({"schema_version":4294967297,"algorithm":"ed25519","key_id":"2026-ed25519-main","signature":")" + sig(k) + "\"}";
       },
       texts::kSignatureJson, true},
      {"schema 2",
       [&](auto& k, auto&) {
         return R"({"schema_version":2,"algorithm":"ed25519","key_id":"2026-ed25519-main","signature":")" + sig(k) + "\"}";
       },
       texts::kSignatureSchema},
      {"algorithm in capitals",
       [&](auto& k, auto&) {
         return R"({"schema_version":1,"algorithm":"Ed25519","key_id":"2026-ed25519-main","signature":")" + sig(k) + "\"}";
       },
       texts::kSignatureAlgorithm},
      {"padding dropped", [&](auto& k, auto&) { auto s = sig(k); s.resize(s.size() - 2); return with_signature(s); },
       texts::kSignatureBase64, true},
      {"line break inside", [&](auto& k, auto&) { auto s = sig(k); s.insert(20, "\\n"); return with_signature(s); },
       texts::kSignatureBase64, true},
      {"unused bits set",
       [&](auto& k, auto&) {
         // 64 bytes: the character before "==" carries two bits and four unused zero bits.
         static constexpr std::string_view kAlphabet =
             "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
         auto s = sig(k);
         // Two used bits in front give the index 0, 16, 32 or 48, that is A, Q, g or w. Adding 1,
         // as from Q to R, stays inside the alphabet and sets the lowest unused bit. A lenient
         // decoder would return the same 64 bytes.
         s[s.size() - 3] = kAlphabet[kAlphabet.find(s[s.size() - 3]) + 1];
         return with_signature(s);
       },
       texts::kSignatureBase64, true},
      {"63 bytes", [&](auto&, auto&) { return with_signature(ps::encode_base64(std::vector<std::uint8_t>(63))); },
       texts::kSignatureLength},
      {"65 bytes", [&](auto&, auto&) { return with_signature(ps::encode_base64(std::vector<std::uint8_t>(65))); },
       texts::kSignatureLength},
      {"high bits of the last byte, before the key lookup",
       [&](auto&, auto&) { return UpdateSigningKey::signature_file(ps::encode_base64(high_bit_bytes), "unknown"); },
       texts::kSignatureBytes},
      {"key id not trusted although the signature verifies",
       [&](auto& k, auto& m) { return k.sign(m, "2025-ed25519-old"); }, texts::kSignatureKey},
      {"signed by another key", [&](auto&, auto& m) { return UpdateSigningKey().sign(m); },
       texts::kMetadataSignature},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto verified = verify_update_metadata(metadata, c.signature_file(key_, metadata), expectations());
    ASSERT_FALSE(verified);
    EXPECT_EQ(verified.error().text, c.error);
    // Separates a parser's failure from a refused value even where the texts look alike.
    EXPECT_EQ(verified.error().cause.has_value(), c.has_cause) << verified.error().display();
  }
}

// The changes leave the JSON's content as it was: an extra space, another line ending, wider
// indentation, a byte order mark. They fail because the signature covers bytes, not parsed values.
TEST_F(UpdateMetadataTest, AnyChangedByteBreaksTheSignature) {
  const std::string metadata = release_metadata().dump(2) + "\n";
  const std::string signature = key_.sign(metadata);
  // Shows that the unchanged pair verifies, so the failures below come from the changes.
  ASSERT_TRUE(verify_update_metadata(metadata, signature, expectations()));
  for (const std::string& changed : {metadata + " ", metadata.substr(0, metadata.size() - 1) + "\r\n",
                                     release_metadata().dump(4) + "\n", "\xEF\xBB\xBF" + metadata}) {
    auto verified = verify_update_metadata(changed, signature, expectations());
    ASSERT_FALSE(verified);
    EXPECT_EQ(verified.error().text, texts::kMetadataSignature);
  }
}

struct MetadataCase {
  const char* label;
  // Edits a fresh copy of the sample, which is signed afterwards.
  std::function<void(ordered_json&)> change;
  std::string_view error;
};

TEST_F(UpdateMetadataTest, MetadataChecksInOrderAfterTheSignature) {
  // Cases with two faults fix the order: the schema is checked before the app, and the release id
  // before file names. File names are checked in all artifacts, even ones not chosen, whereas hash
  // and address cases alter artifact 0, the one that matches the selector.
  const MetadataCase cases[] = {
      {"schema 2", [](auto& m) { m["schema_version"] = 2; }, texts::kMetadataSchema},
      {"schema 2 wins over a wrong app", [](auto& m) { m["schema_version"] = 2; m["app"] = "other"; },
       texts::kMetadataSchema},
      {"key id differs from the signature's", [](auto& m) { m["signature_key_id"] = "other"; }, texts::kMetadataKeyId},
      {"app in capitals", [](auto& m) { m["app"] = "Kestrine"; }, texts::kMetadataApp},
      {"package", [](auto& m) { m["package_id"] = "kestrine-beta"; }, texts::kMetadataPackage},
      {"version keeps its v", [](auto& m) { m["version"] = "v1.5.4"; }, texts::kMetadataVersion},
      {"release id without the v", [](auto& m) { m["release_id"] = "1.5.4"; }, texts::kMetadataReleaseId},
      {"release id wins over a bad file name",
       [](auto& m) { m["release_id"] = "v1.5.5"; m["artifacts"][1]["file_name"] = "../x.dmg"; },
       texts::kMetadataReleaseId},
      {"unchosen artifact climbs out of its folder", [](auto& m) { m["artifacts"][1]["file_name"] = "../x.dmg"; },
       texts::kArtifactFileName},
      {"unchosen artifact with a space", [](auto& m) { m["artifacts"][1]["file_name"] = "a b.dmg"; },
       texts::kArtifactFileName},
      {"file name of two dots", [](auto& m) { m["artifacts"][1]["file_name"] = ".."; }, texts::kArtifactFileName},
      {"no artifacts", [](auto& m) { m["artifacts"] = ordered_json::array(); }, texts::kArtifactNotFound},
      {"other architecture only", [](auto& m) { m["artifacts"].erase(0); }, texts::kArtifactNotFound},
      {"two identical matches",
       [](auto& m) { m["artifacts"].push_back(m["artifacts"][0]); }, texts::kArtifactMultiple},
      {"sha256 of 63 digits", [](auto& m) { m["artifacts"][0]["sha256"] = kDmgSha256.substr(1); },
       texts::kArtifactSha256},
      {"sha256 with a g", [](auto& m) { m["artifacts"][0]["sha256"] = "g" + kDmgSha256.substr(1); },
       texts::kArtifactSha256},
      {"url with a query",
       [](auto& m) { m["artifacts"][0]["url"] = kReleasePrefix + "Kestrine-1.5.4-x86_64.dmg?x=1"; },
       texts::kArtifactQuery},
      {"url with an empty fragment",
       [](auto& m) { m["artifacts"][0]["url"] = kReleasePrefix + "Kestrine-1.5.4-x86_64.dmg#"; },
       texts::kArtifactQuery},
      {"url in another release's folder",
       [](auto& m) {
         // The file name is right and the host too; just the release folder differs from the
         // expected prefix.
         m["artifacts"][0]["url"] =
             "https://github.com/kestrine/kestrine/releases/download/v1.5.3/Kestrine-1.5.4-x86_64.dmg";
       },
       texts::kArtifactPrefix},
      {"url on another host",
       [](auto& m) {
         m["artifacts"][0]["url"] =
             "https://evil.example/kestrine/kestrine/releases/download/v1.5.4/Kestrine-1.5.4-x86_64.dmg";
       },
       texts::kArtifactPrefix},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto meta = release_metadata();
    c.change(meta);
    auto verified = verify(meta.dump());
    ASSERT_FALSE(verified);
    EXPECT_EQ(verified.error().text, c.error);
  }
}

// The signatures are valid here, so the error comes from reading the JSON: a missing member, text
// after the value, a repeated member, a byte that is not UTF-8, and a negative size.
TEST_F(UpdateMetadataTest, MalformedMetadataIsReportedWithItsCause) {
  auto meta = release_metadata();
  meta.erase("published_at");
  const std::string cases[] = {
      meta.dump(),
      release_metadata().dump() + "{}",
      R"({"schema_version":1,"schema_version":1})",
      std::string(R"({"schema_version":1,"app":"kestr)") + "\xff" + R"(ine"})",
      R"({"schema_version":1,"app":"kestrine","package_id":"kestrine","version":"1.5.4","release_id":"v1.5.4","published_at":"","signature_key_id":"2026-ed25519-main","artifacts":[{"platform":"macos","arch":"x86_64","format":"dmg","url":"u","file_name":"f","size":-1,"sha256":"s"}]})",
  };
  for (const auto& metadata : cases) {
    SCOPED_TRACE(metadata);
    auto verified = verify(metadata);
    ASSERT_FALSE(verified);
    EXPECT_EQ(verified.error().text, texts::kMetadataJson);
    ASSERT_TRUE(verified.error().cause);
    // The displayed form is the fixed text, a colon and a space, then the cause.
    EXPECT_EQ(verified.error().display(), std::string(texts::kMetadataJson) + ": " + *verified.error().cause);
  }
}

// Platform, architecture and format must all match with the same letter case, so "MacOS" does not
// count. Two matches are an error even if they are identical, since no rule prefers one.
TEST(SelectUpdateArtifactTest, ExactlyOneExactMatch) {
  const UpdateSelector selector{"macos", "x86_64", "dmg"};
  const auto make = [](std::string platform, std::string arch, std::string format, std::string name) {
    return UpdateArtifact{platform, arch, format, kReleasePrefix + name, name, 1, std::string(kDmgSha256)};
  };
  const auto x86 = make("macos", "x86_64", "dmg", "a.dmg");
  const auto arm = make("macos", "aarch64", "dmg", "b.dmg");
  const auto pkg = make("macos", "x86_64", "pkg", "c.pkg");
  const auto upper = make("MacOS", "x86_64", "dmg", "d.dmg");

  auto chosen = select_update_artifact({arm, pkg, x86, upper}, selector);
  ASSERT_TRUE(chosen);
  EXPECT_EQ(chosen->file_name, "a.dmg");
  EXPECT_EQ(select_update_artifact({arm, pkg, upper}, selector).error().text, texts::kArtifactNotFound);
  EXPECT_EQ(select_update_artifact({}, selector).error().text, texts::kArtifactNotFound);
  EXPECT_EQ(select_update_artifact({x86, arm, x86}, selector).error().text, texts::kArtifactMultiple);
}

// The address must equal prefix plus file name as text, and its last path segment must be the file
// name.
TEST(CheckUpdateArtifactTest, AddressMustBeThePrefixAndTheFileName) {
  struct Case {
    std::string url, file_name, prefix;
    std::string_view error;  // empty: passes
  } cases[] = {
      {kReleasePrefix + "a.dmg", "a.dmg", kReleasePrefix, {}},
      {kReleasePrefix + "a.dmg", "a.dmg ", kReleasePrefix, texts::kArtifactFileName},
      {"https://[::1/a.dmg", "a.dmg", kReleasePrefix, texts::kArtifactUrl},
      {"https://h/da.dmg", "a.dmg", "https://h/d", texts::kArtifactBasename},
      {"mailto:a.dmg", "a.dmg", "mailto:", texts::kArtifactNoBasename},
      {"HTTPS://github.com/kestrine/kestrine/releases/download/v1.5.4/a.dmg", "a.dmg", kReleasePrefix,
       texts::kArtifactPrefix},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    const UpdateArtifact a{"macos", "x86_64", "dmg", c.url, c.file_name, 1, std::string(kDmgSha256)};
    auto checked = check_update_artifact(a, c.prefix);
    if (c.error.empty()) {
      EXPECT_TRUE(checked) << checked.error().display();
    } else {
      ASSERT_FALSE(checked);
      EXPECT_EQ(checked.error().text, c.error);
      // Only an address that cannot be parsed brings a cause with it.
      EXPECT_EQ(checked.error().cause.has_value(), c.error == texts::kArtifactUrl);
    }
  }
}

TEST(UpdateKeysTest, BuiltInTableAndContext) {
  // The context is part of what gets signed, so its length and final line break are pinned;
  // changing either would invalidate existing signatures.
  EXPECT_EQ(update_signature_context().size(), 28u);
  EXPECT_EQ(update_signature_context().back(), '\n');
  // Asserted before the entry is read, as indexing an empty table would be undefined.
  ASSERT_EQ(builtin_trusted_keys().size(), 1u);
  EXPECT_EQ(builtin_trusted_keys()[0].key_id, "2026-ed25519-main");
  EXPECT_EQ(builtin_trusted_keys()[0].algorithm, "ed25519");
  EXPECT_TRUE(init_update_crypto_once());
}

}  // namespace
}  // namespace libkestrine::updater
