#include <gtest/gtest.h>

#include "identity.h"
#include "product_settings.h"
#include "recording_process_runner.h"
#include "test_support.h"

namespace launcher {
namespace {

namespace fs = std::filesystem;

// What `ioreg -rd1 -c IOPlatformExpertDevice` prints on a Mac (trimmed to the lines that matter).
constexpr char kIoregFixture[] =
    "+-o MacBookPro16,1  <class IOPlatformExpertDevice, id 0x100000110, registered, matched, active, busy 0 (1 ms), "
    "retain 37>\n"
    "    {\n"
    "      \"IOPlatformSerialNumber\" = \"C02XL0GHJGH5\"\n"
    "      \"IOPlatformUUID\" = \"8A7D1E52-6A0C-5E39-9B62-3C1E2A9B7F41\"\n"
    "      \"manufacturer\" = <\"Apple Inc.\">\n"
    "    }\n";

class IdentityTest : public launcher_test::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    layout = Layout::rooted_at(root_);
    processes.on(kIoregTool, ProcessResult{0, kIoregFixture, ""});
  }
  fs::path user_id_file() const { return root_ / "home/Library/Preferences/com.morvale.Kestrine/Kestrine.toml"; }
  fs::path support_id_file() const { return root_ / "home/Library/Application Support/Kestrine/config/Kestrine.toml"; }
  fs::path exe() const { return root_ / "Applications/Kestrine.app/Contents/MacOS/Kestrine"; }
  bool asked_product() const {
    for (const auto& call : processes.calls()) {
      if (call.program == exe().string()) return true;
    }
    return false;
  }

  Layout layout = Layout::rooted_at("/");
  RecordingProcessRunner processes;
};

TEST(ComputerName, HostnameWithoutItsLocalSuffixes) {
  const std::pair<std::string, std::string> cases[] = {
      {"Amys-MacBook.local\n", "Amys-MacBook"},
      {"  studio-mac \n", "studio-mac"},
      {"twice.local.local\n", "twice"},
      {"Mixed.LOCAL\n", "Mixed.LOCAL"},
      {"local.lan\n", "local.lan"},
      {".local", ""},
      {"bad\xff.local\n", "bad\xEF\xBF\xBD"},
  };
  for (const auto& [output, name] : cases) {
    RecordingProcessRunner processes;
    processes.on(kHostnameTool, ProcessResult{1, output, ""});
    EXPECT_EQ(computer_name(processes), name) << output;
    EXPECT_EQ(processes.calls(), (std::vector<ProcessCall>{{"/bin/hostname", {}, std::nullopt}}));
  }
  RecordingProcessRunner missing;
  missing.on(kHostnameTool, tl::unexpected(std::string("No such file or directory")));
  EXPECT_EQ(computer_name(missing), "");
}

TEST_F(IdentityTest, HardwareIdIsTheBase64OfThePlatformUuidText) {
  write(user_id_file(), "id = '123456789'\n");
  const DeviceIds ids = local_device_ids(layout, processes);
  EXPECT_EQ(ids.hardware_id, b64("8A7D1E52-6A0C-5E39-9B62-3C1E2A9B7F41"));
  EXPECT_EQ(ids.hardware_id.size(), 48u);
  EXPECT_EQ(processes.calls().front(),
            (ProcessCall{"/usr/sbin/ioreg", {"-rd1", "-c", "IOPlatformExpertDevice"}, std::nullopt}));
}

TEST_F(IdentityTest, HardwareIdEmptyWithoutAUsableRegistryLine) {
  write(user_id_file(), "id = '1'\n");
  const struct {
    const char* name;
    RecordingProcessRunner::Answer answer;
  } cases[] = {
      {"no such key", ProcessResult{0, "  \"IOPlatformSerialNumber\" = \"X\"\n", ""}},
      {"too few quotes on the first such line", ProcessResult{0, "IOPlatformUUID = \"A\n\"IOPlatformUUID\" = \"B\"\n", ""}},
      {"ioreg missing", tl::unexpected(std::string("No such file or directory"))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    processes.on(kIoregTool, c.answer);
    EXPECT_EQ(local_device_ids(layout, processes), (DeviceIds{"1", ""}));
  }
}

TEST_F(IdentityTest, DeviceIdFromTheProductsFilesBeforeAskingTheProduct) {
  write(exe(), "binary");
  processes.on(exe().string(), ProcessResult{0, "999\n", ""});
  const struct {
    const char* name;
    std::optional<std::string> user_file;
    std::optional<std::string> support_file;
    std::string id;
  } cases[] = {
      {"quoted digits in the first file", "enc_id = ''\nid = '123456789'\npassword = ''\n", std::nullopt, "123456789"},
      {"double quotes and blanks", "id =   \"42\"  \r\n", "id = '7'\n", "42"},
      {"letters in the first, digits in the second", "id = 'abc'\nid = '5'\n", "id = '77'\n", "77"},
      {"indented line does not count", "  id = '5'\n", "id='6'\nid = '8'\n", "8"},
      {"empty id moves on", "id = ''\n", "key = 1\nid = \"31\"\n", "31"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(root_ / "home");
    if (c.user_file) write(user_id_file(), *c.user_file);
    if (c.support_file) write(support_id_file(), *c.support_file);
    processes.clear_calls();
    EXPECT_EQ(local_device_ids(layout, processes).device_id, c.id);
    EXPECT_FALSE(asked_product());
  }
}

TEST_F(IdentityTest, DeviceIdFromTheProductsLastOutputLine) {
  write(user_id_file(), "id = 'not-a-number'\n");
  write(exe(), "binary");
  const struct {
    const char* name;
    RecordingProcessRunner::Answer answer;
    std::string id;
  } cases[] = {
      {"last line", ProcessResult{0, "starting\n 123456789 \r\n", ""}, "123456789"},
      {"exit status ignored", ProcessResult{3, "1\n2", ""}, "2"},
      {"non-numeric last line", ProcessResult{0, "123\nerror: no id\n", ""}, ""},
      {"empty last line", ProcessResult{0, "123\n\n", ""}, ""},
      {"no output", ProcessResult{0, "", ""}, ""},
      {"cannot run", tl::unexpected(std::string("Exec format error")), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    processes.on(exe().string(), c.answer);
    processes.clear_calls();
    EXPECT_EQ(local_device_ids(layout, processes).device_id, c.id);
    EXPECT_EQ(processes.calls().back(), (ProcessCall{exe().string(), {"--get-id"}, std::nullopt}));
  }
}

TEST_F(IdentityTest, WithoutTheProductTheDeviceIdIsEmpty) {
  EXPECT_EQ(local_device_ids(layout, processes), (DeviceIds{"", b64("8A7D1E52-6A0C-5E39-9B62-3C1E2A9B7F41")}));
  EXPECT_FALSE(asked_product());
  // Without a home folder there are no files to read either.
  EXPECT_EQ(local_device_ids(Layout::rooted_without_home(root_), processes).device_id, "");
}

TEST(IoregStandIn, MachineIdGivesARegistryStyleUuidTheParserReads) {
  EXPECT_EQ(platform_uuid_from_machine_id("8a7d1e526a0c5e399b623c1e2a9b7f41\n"),
            "8A7D1E52-6A0C-5E39-9B62-3C1E2A9B7F41");
  EXPECT_EQ(platform_uuid_from_machine_id("xyz"), std::nullopt);
  EXPECT_EQ(platform_uuid_from_machine_id("8a7d1e526a0c5e399b623c1e2a9b7f4g"), std::nullopt);

  RecordingProcessRunner processes;
  processes.on(kIoregTool, ProcessResult{0, ioreg_platform_output("8A7D1E52-6A0C-5E39-9B62-3C1E2A9B7F41"), ""});
  EXPECT_EQ(local_device_ids(Layout::rooted_without_home("/nonexistent-launcher-root"), processes).hardware_id,
            b64("8A7D1E52-6A0C-5E39-9B62-3C1E2A9B7F41"));
}

}  // namespace
}  // namespace launcher
