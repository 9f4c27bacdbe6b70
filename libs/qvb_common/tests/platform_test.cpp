#include <gtest/gtest.h>

#include <fstream>

#include "qvb_common/platform/linux_system_info.h"
#include "support/test_env.h"

namespace {

using qvb_common::platform::LinuxSystemInfo;
using qvb_common::platform::machine_id_to_platform_uuid;

TEST(MachineIdFormatTest, MachineIdBecomesAnUpperCaseUuid) {
  EXPECT_EQ(machine_id_to_platform_uuid("3d1219c7c4c5404aaa1f6d2a48adfda4\n"),
            "3D1219C7-C4C5-404A-AA1F-6D2A48ADFDA4");
  EXPECT_EQ(machine_id_to_platform_uuid("3D1219C7C4C5404AAA1F6D2A48ADFDA4"),
            "3D1219C7-C4C5-404A-AA1F-6D2A48ADFDA4");
  for (const char* bad : {"", "\n", "3d1219c7c4c5404aaa1f6d2a48adfda", "3d1219c7c4c5404aaa1f6d2a48adfda4a",
                          "3d1219c7-c4c5-404a-aa1f-6d2a48adfda4", "zd1219c7c4c5404aaa1f6d2a48adfda4",
                          "3d1219c7c4c5404aaa1f6d2a48adfda4\n\n"})
    EXPECT_FALSE(machine_id_to_platform_uuid(bad)) << '"' << bad << '"';
}

class LinuxSystemInfoTest : public qvb_test::TempHomeTest {};

TEST_F(LinuxSystemInfoTest, ReadsTheMachineIdFile) {
  const auto file = home() / "machine-id";
  std::ofstream(file) << "0123456789abcdef0123456789abcdef\n";
  EXPECT_EQ(LinuxSystemInfo(file).read_machine_id(), "01234567-89AB-CDEF-0123-456789ABCDEF");

  std::ofstream(file, std::ios::trunc) << "";
  auto empty = LinuxSystemInfo(file).read_machine_id();
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error(), "machine id is empty");

  auto missing = LinuxSystemInfo(home() / "nothing-here").read_machine_id();
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().find("nothing-here"), std::string::npos);
}

TEST_F(LinuxSystemInfoTest, AnswersFromTheRunningSystem) {
  LinuxSystemInfo info;
  auto addresses = info.link_layer_addresses();
  ASSERT_TRUE(addresses) << addresses.error();
  auto host = info.host_name();
  ASSERT_TRUE(host) << host.error();
  EXPECT_FALSE(host->empty());
}

}  // namespace
