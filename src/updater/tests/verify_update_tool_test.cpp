#include <gtest/gtest.h>
#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <string>

#include "support/test_env.h"
#include "updater/sidecar.h"
#include "updater/tests/update_test_keys.h"

namespace libkestrine::updater {
namespace {

using kestrine_test::release_metadata;
using kestrine_test::UpdateSigningKey;

struct ToolRun {
  int exit_code = -1;
  std::string output;  // standard output and error together
};

class VerifyUpdateToolTest : public qvb_test::TempHomeTest {
 protected:
  void write(const std::string& name, const std::string& bytes) {
    std::ofstream(home() / name, std::ios::binary) << bytes;
  }
  ToolRun run(const std::string& arguments) {
    const std::string command = std::string("'") + KESTRINE_VERIFY_UPDATE_TOOL + "' " + arguments + " 2>&1";
    ToolRun result;
    FILE* out = ::popen(command.c_str(), "r");
    if (!out) return result;
    std::array<char, 512> buffer;
    while (std::fgets(buffer.data(), buffer.size(), out)) result.output += buffer.data();
    const int status = ::pclose(out);
    if (WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
    return result;
  }
  std::string files() const {
    return "'" + (home() / "meta.json").string() + "' '" + (home() / "meta.json.sig").string() + "'";
  }

  UpdateSigningKey key_;
};

TEST_F(VerifyUpdateToolTest, PrintsTheVerifiedUpdate) {
  const std::string metadata = release_metadata().dump(2) + "\n";
  write("meta.json", metadata);
  write("meta.json.sig", key_.sign(metadata));
  auto result = run("--release-host github.com --trusted-key 2026-ed25519-main=" + key_.public_text() +
                    " https://github.com/kestrine/kestrine/releases/tag/v1.5.4 " + files());
  EXPECT_EQ(result.exit_code, 0) << result.output;
  EXPECT_EQ(result.output,
            "version: 1.5.4\n"
            "url: https://github.com/kestrine/kestrine/releases/download/v1.5.4/Kestrine-1.5.4-x86_64.dmg\n"
            "file_name: Kestrine-1.5.4-x86_64.dmg\n"
            "size: 123456789\n"
            "sha256: " + kestrine_test::kDmgSha256 + "\n");
}

TEST_F(VerifyUpdateToolTest, PrintsTheExactError) {
  const std::string metadata = release_metadata().dump();
  write("meta.json", metadata);
  write("meta.json.sig", key_.sign(metadata));
  const std::string key = " --release-host github.com --trusted-key 2026-ed25519-main=" + key_.public_text() + " ";
  struct Case {
    std::string arguments;
    int exit_code;
    std::string output;
  } cases[] = {
      // The key built into this build is not the test key.
      {"--release-host github.com https://github.com/kestrine/kestrine/releases/tag/v1.5.4 " + files(), 1,
       "invalid update metadata signature\n"},
      {key + "https://github.com/kestrine/kestrine/releases/tag/v1.5.3 " + files(), 1,
       "update metadata version mismatch\n"},
      {key + "https://github.com:443/kestrine/kestrine/releases/tag/v1.5.4 " + files(), 1,
       "Update URL must not contain credentials or an explicit port: "
       "https://github.com:443/kestrine/kestrine/releases/tag/v1.5.4\n"},
      {key + "https://github.com/kestrine/kestrine/releases/tag/v1.5 " + files(), 1,
       "Release id is not a stable display version: v1.5\n"},
      {key + "https://github.com/kestrine/kestrine/releases/tag/v1.5.4 '" + (home() / "meta.json").string() +
           "' '" + (home() / "meta.json").string() + "'",
       1, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments);
    auto result = run(c.arguments);
    EXPECT_EQ(result.exit_code, c.exit_code);
    if (!c.output.empty()) { EXPECT_EQ(result.output, c.output); }
    else EXPECT_EQ(result.output.rfind("invalid update signature JSON: ", 0), 0u) << result.output;
  }
  EXPECT_EQ(run("only-one-argument").exit_code, 2);
  EXPECT_EQ(run("--trusted-key bad https://x " + files()).exit_code, 2);
}

TEST_F(VerifyUpdateToolTest, RefusesFilesTheServiceWouldNotDownload) {
  const std::string key = "--release-host github.com --trusted-key 2026-ed25519-main=" + key_.public_text() +
                          " https://github.com/kestrine/kestrine/releases/tag/v1.5.4 ";
  const std::string too_large = "Update metadata sidecar exceeds maximum allowed size of 1048576 bytes\n";
  // Trailing white space keeps the document valid, so only the size can refuse it.
  auto padded = [](std::size_t size) {
    std::string metadata = release_metadata().dump();
    metadata.resize(size, ' ');
    return metadata;
  };
  struct Case {
    const char* name;
    std::string metadata;
    std::string signature;  // empty: the metadata's own signature
    int exit_code;
    std::string output_start;
  } cases[] = {
      {"at the limit", padded(kSidecarMaxBytes), "", 0, "version: 1.5.4\n"},
      {"one byte over", padded(kSidecarMaxBytes + 1), "", 1, too_large},
      {"a signed document of 1,049,493 bytes", padded(1049493), "", 1, too_large},
      {"an oversized signature file", release_metadata().dump(), std::string(kSidecarMaxBytes + 1, ' '), 1,
       too_large},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write("meta.json", c.metadata);
    write("meta.json.sig", c.signature.empty() ? key_.sign(c.metadata) : c.signature);
    auto result = run(key + files());
    EXPECT_EQ(result.exit_code, c.exit_code) << result.output;
    EXPECT_EQ(result.output.substr(0, c.output_start.size()), c.output_start);
    if (c.exit_code != 0) {
      EXPECT_EQ(result.output, c.output_start);
    }
  }
}

}  // namespace
}  // namespace libkestrine::updater
