#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>

#include "app_context.h"
#include "build_info.h"
#include "page_files.h"
#include "test_support.h"

namespace launcher {
namespace {

namespace fs = std::filesystem;

std::uint32_t big_endian(const std::string& bytes, std::size_t at) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < 4; ++i) value = (value << 8) | static_cast<unsigned char>(bytes.at(at + i));
  return value;
}

unsigned little_endian16(const std::string& bytes, std::size_t at) {
  return static_cast<unsigned char>(bytes.at(at)) | (static_cast<unsigned char>(bytes.at(at + 1)) << 8);
}

TEST(AppContext, IdentityPackageRecordAndBundle) {
  const AppContext context = build_app_context();
  EXPECT_EQ(context.product_name, "Tolvane");
  EXPECT_EQ(context.version, "0.3.24");
  EXPECT_EQ(context.identifier, "yrm.remote.launcher");
  EXPECT_EQ(context.package_name, "yrm-remote-launcher");

  EXPECT_EQ(context.package.name, "Tolvane");
  EXPECT_EQ(context.package.version, (SemanticVersion{0, 3, 24, "", ""}));
  EXPECT_TRUE(context.package.authors.empty());
  EXPECT_EQ(context.package.description, "");
  EXPECT_EQ(context.package.package_name, "yrm-remote-launcher");
  // One version for the record, app_info and the update check.
  EXPECT_EQ(std::string(kVersion), "0.3.24");

  EXPECT_EQ(context.bundle.icons,
            (std::vector<std::string>{"icons/32x32.png", "icons/128x128.png", "icons/icon.ico", "icons/icon.icns"}));
  EXPECT_EQ(context.bundle.minimum_macos, "10.13");

  const WindowConfig& window = context.window;
  EXPECT_EQ(window.label, "main");
  EXPECT_EQ(window.start_page, "index.html");
  EXPECT_TRUE(window.resizable && window.maximizable && window.minimizable && window.closable && window.decorated);
  EXPECT_FALSE(window.zoom_hotkeys || window.developer_tools || window.file_access_from_page);
}

TEST(AppContext, TheDefaultIconIsThe32PixelIconDecodedToRgba) {
  const AppContext context = build_app_context();
  const IconImage& icon = context.default_icon;
  ASSERT_EQ(icon.width, 32);
  ASSERT_EQ(icon.height, 32);
  ASSERT_EQ(icon.rgba.size(), 4096u);
  // The artwork's rounded corners are see-through, its middle is not: the alpha channel survived.
  EXPECT_EQ(icon.rgba[3], 0);
  EXPECT_EQ(icon.rgba[(16 * 32 + 16) * 4 + 3], 255);
  // The built-in picture is the bundle's 32x32.png, byte for byte.
  EXPECT_EQ(std::string(default_icon_png()), launcher_test::read(fs::path(LAUNCHER_ICON_DIR) / "32x32.png"));
}

TEST(AppContext, BrokenPicturesDoNotDecode) {
  const std::string png(default_icon_png());
  EXPECT_FALSE(decode_png("").has_value());
  EXPECT_FALSE(decode_png("not a picture").has_value());
  EXPECT_FALSE(decode_png(png.substr(0, png.size() / 2)).has_value());
  EXPECT_FALSE(decode_png(png.substr(0, png.size() - 1)).has_value());
  EXPECT_FALSE(decode_png(png + "x").has_value());
  EXPECT_TRUE(decode_png(png).has_value());
}

TEST(AppContext, TheFourIconFilesAreMadeFromTheOneSource) {
  const fs::path dir = LAUNCHER_ICON_DIR;
  for (const auto& [name, size] : {std::pair{"32x32.png", 32u}, std::pair{"128x128.png", 128u}}) {
    SCOPED_TRACE(name);
    const std::string png = launcher_test::read(dir / name);
    ASSERT_GE(png.size(), 24u);
    EXPECT_EQ(png.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
    EXPECT_EQ(png.substr(12, 4), "IHDR");
    EXPECT_EQ(big_endian(png, 16), size);
    EXPECT_EQ(big_endian(png, 20), size);
  }

  // An icon directory holding the two sizes (a width byte of 0 would mean 256).
  const std::string ico = launcher_test::read(dir / "icon.ico");
  ASSERT_GE(ico.size(), 6u + 2 * 16);
  EXPECT_EQ(little_endian16(ico, 0), 0u);
  EXPECT_EQ(little_endian16(ico, 2), 1u);
  ASSERT_EQ(little_endian16(ico, 4), 2u);
  std::vector<unsigned> widths{static_cast<unsigned char>(ico[6]), static_cast<unsigned char>(ico[22])};
  std::sort(widths.begin(), widths.end());
  EXPECT_EQ(widths, (std::vector<unsigned>{32, 128}));

  // An icon family whose length is the file's and whose entries fill it exactly, with a 32 and a 128 image.
  const std::string icns = launcher_test::read(dir / "icon.icns");
  ASSERT_GE(icns.size(), 8u);
  EXPECT_EQ(icns.substr(0, 4), "icns");
  EXPECT_EQ(big_endian(icns, 4), icns.size());
  std::vector<std::string> types;
  std::size_t at = 8;
  while (at + 8 <= icns.size()) {
    const std::uint32_t length = big_endian(icns, at + 4);
    ASSERT_GE(length, 8u);
    types.push_back(icns.substr(at, 4));
    at += length;
  }
  EXPECT_EQ(at, icns.size());
  EXPECT_NE(std::find(types.begin(), types.end(), "il32"), types.end());
  EXPECT_NE(std::find(types.begin(), types.end(), "it32"), types.end());
}

TEST(SemanticVersion, ParsesOnlySemanticVersions) {
  struct Case {
    const char* text;
    std::optional<SemanticVersion> expected;
  };
  const Case cases[] = {
      {"0.3.24", SemanticVersion{0, 3, 24, "", ""}},
      {"1.0.0-rc.1+build.5", SemanticVersion{1, 0, 0, "rc.1", "build.5"}},
      {"10.20.30-alpha-2", SemanticVersion{10, 20, 30, "alpha-2", ""}},
      {"1.2.3+001", SemanticVersion{1, 2, 3, "", "001"}},
      {"01.2.3", std::nullopt},
      {"1.2", std::nullopt},
      {"1.2.3.4", std::nullopt},
      {"1.2.3-", std::nullopt},
      {"1.2.3-01", std::nullopt},
      {"1.2.3-a..b", std::nullopt},
      {"1.2.3+", std::nullopt},
      {"1.2.3 ", std::nullopt},
      {"v1.2.3", std::nullopt},
      {"1.2.x", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_semantic_version(c.text), c.expected) << c.text;
}

TEST(PageFiles, ThePhonePanelShowsTheReleasesAddressOfTheBuild) {
  const auto index = serve_page_file("/index.html");
  ASSERT_TRUE(index.has_value());
  EXPECT_NE(index->bytes.find(std::string("<span id=\"releases\" class=\"releases\">") + LAUNCHER_RELEASES_URL +
                              "</span>"),
            std::string::npos);
  EXPECT_EQ(index->bytes.find("@LAUNCHER_"), std::string::npos);
  // The source keeps the setting's name, not an address.
  EXPECT_NE(launcher_test::read(fs::path(LAUNCHER_FRONT_SOURCE_DIR) / "index.html").find("@LAUNCHER_RELEASES_URL@"),
            std::string::npos);
}

}  // namespace
}  // namespace launcher
