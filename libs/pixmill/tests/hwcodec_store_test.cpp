#include "pixmill/common/hwcodec_store.h"

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <toml++/toml.h>

#include "support/test_env.h"

namespace {

using namespace pixmill::common::hwcodec;
namespace fs = std::filesystem;

constexpr std::string_view kGoodText =
    R"({"signature":42,"ram_encode":[{"name":"h264_vaapi","mc_name":"ignored","format":"H264",)"
    R"("priority":-2,"hwdevice":"AV_HWDEVICE_TYPE_VAAPI"}],"ram_decode":[]})";
constexpr std::string_view kOtherText = R"({"signature":43})";

HwCodecConfig good_config() {
  return {42, {CodecInfo{"h264_vaapi", std::nullopt, CodecFormat::H264, -2, HwDeviceType::Vaapi}}, {}};
}

class HwcodecStoreTest : public qvb_test::TempHomeTest {
 protected:
  fs::path folder() const { return home() / "Library/Preferences/com.morvale.Kestrine"; }
  fs::path file() const { return folder() / "Kestrine_hwcodec.toml"; }

  std::string file_text() const {
    std::ifstream in(file());
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  std::vector<std::string> folder_entries() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder())) names.push_back(e.path().filename().string());
    return names;
  }
  ino_t file_inode() const {
    struct stat st {};
    return ::stat(file().c_str(), &st) == 0 ? st.st_ino : 0;
  }

  HwcodecStore store;
};

TEST_F(HwcodecStoreTest, NothingBeforeTheFirstStoreEvenWithAFileFromAnEarlierRun) {
  fs::create_directories(folder());
  std::ofstream(file()) << "config = '''\n{\"signature\":1}'''\n";
  EXPECT_FALSE(store.checked());
  EXPECT_FALSE(store.get());
}

TEST_F(HwcodecStoreTest, StoresInMemoryAndInTheFile) {
  ASSERT_TRUE(store.set(kGoodText));
  EXPECT_TRUE(store.checked());
  EXPECT_EQ(store.get(), good_config());

  const std::string pretty = hwcodec_config_to_pretty_json(good_config());
  EXPECT_EQ(file_text(), "config = '''\n" + pretty + "'''\n");
  EXPECT_EQ(file_text().find("mc_name"), std::string::npos);
  EXPECT_EQ(toml::parse_file(file().string())["config"].value<std::string>(), pretty);

  struct stat st {};
  ASSERT_EQ(::stat(file().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(folder_entries(), std::vector<std::string>{"Kestrine_hwcodec.toml"});

  EXPECT_EQ(logs.count("pixmill::common::hwcodec|info|set hwcodec config"), 1);
  EXPECT_EQ(logs.count("pixmill::common::hwcodec|debug|HwCodecConfig { signature: 42, ram_encode: [CodecInfo { "
                       "name: \"h264_vaapi\", mc_name: None"),
            1);
}

TEST_F(HwcodecStoreTest, LaterStoreReplacesMemoryAndFile) {
  ASSERT_TRUE(store.set(kGoodText));
  ASSERT_TRUE(store.set(kOtherText));
  EXPECT_EQ(store.get(), (HwCodecConfig{43, {}, {}}));
  EXPECT_EQ(file_text(), "config = '''\n" + hwcodec_config_to_pretty_json({43, {}, {}}) + "'''\n");
}

TEST_F(HwcodecStoreTest, MalformedTextIsReportedAndKeepsTheGoodConfig) {
  ASSERT_TRUE(store.set(kGoodText));
  const std::string before = file_text();
  const ino_t inode = file_inode();
  logs.clear();

  for (std::string_view bad : {std::string_view("not json"), std::string_view(R"({"signature":-1})"),
                               std::string_view(R"({"ram_encode":[{"name":"x","format":"h264"}]})")}) {
    SCOPED_TRACE(bad);
    auto result = store.set(bad);
    ASSERT_FALSE(result);
    EXPECT_FALSE(result.error().text.empty());
    EXPECT_EQ(store.get(), good_config());
    EXPECT_TRUE(store.checked());
    EXPECT_EQ(file_text(), before);
    EXPECT_EQ(file_inode(), inode);
  }
  EXPECT_EQ(logs.count("pixmill::common::hwcodec|error|Rejected hwcodec config"), 3);
  EXPECT_EQ(logs.count("set hwcodec config"), 0);
}

TEST_F(HwcodecStoreTest, MalformedFirstTextLeavesTheCheckUndone) {
  ASSERT_FALSE(store.set("{"));
  EXPECT_FALSE(store.checked());
  EXPECT_FALSE(store.get());
  EXPECT_FALSE(fs::exists(file()));
}

TEST_F(HwcodecStoreTest, FileFailureIsLoggedAndMemoryStillUpdated) {
  // A plain file where the settings folder should be: the folder cannot be made.
  fs::create_directories(folder().parent_path());
  std::ofstream(folder()) << "in the way";

  ASSERT_TRUE(store.set(kGoodText));
  EXPECT_EQ(logs.count("qvb_common::config|error|Failed to store _hwcodec config: Failed to create directory"), 1);
  EXPECT_TRUE(store.checked());
  EXPECT_EQ(store.get(), good_config());
}

TEST_F(HwcodecStoreTest, ConcurrentStoresLeaveOneWholeResult) {
  std::vector<HwCodecConfig> configs;
  for (std::uint64_t i = 1; i <= 6; ++i) configs.push_back({i, {}, {}});
  std::vector<std::thread> threads;
  for (const auto& c : configs) {
    threads.emplace_back([&, text = hwcodec_config_to_json(c)] {
      for (int round = 0; round < 5; ++round) {
        EXPECT_TRUE(store.set(text));
        auto seen = store.get();
        EXPECT_TRUE(seen && seen->signature >= 1 && seen->signature <= 6);
      }
    });
  }
  for (auto& t : threads) t.join();

  auto kept = store.get();
  ASSERT_TRUE(kept);
  EXPECT_NE(std::find(configs.begin(), configs.end(), *kept), configs.end());
  auto in_file = read_hwcodec_config(*toml::parse_file(file().string())["config"].value<std::string>());
  ASSERT_TRUE(in_file);
  EXPECT_NE(std::find(configs.begin(), configs.end(), *in_file), configs.end());
  EXPECT_EQ(folder_entries(), std::vector<std::string>{"Kestrine_hwcodec.toml"});
}

TEST_F(HwcodecStoreTest, HandlerCallsUseTheProcessWideStore) {
  EXPECT_FALSE(hwcodec_checked());
  EXPECT_FALSE(get_hwcodec_config());
  ASSERT_TRUE(set_hwcodec_config(kGoodText));
  EXPECT_TRUE(hwcodec_checked());
  EXPECT_EQ(get_hwcodec_config(), good_config());
  EXPECT_EQ(hwcodec_config_to_json(*get_hwcodec_config()),
            R"({"signature":42,"ram_encode":[{"name":"h264_vaapi","format":"H264","priority":-2,)"
            R"("hwdevice":"AV_HWDEVICE_TYPE_VAAPI"}],"ram_decode":[]})");
  EXPECT_TRUE(fs::exists(file()));
}

}  // namespace
