#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <qrencode.h>

#include <memory>
#include <cctype>
#include <cstdlib>
#include <set>
#include <vector>

#include <nlohmann/json.hpp>

#include "account_client.h"
#include "mobile_qr.h"

namespace launcher {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

constexpr char kPassword[] = "Ab3dEf6hIj9kLm2n";

LauncherSettings test_settings() {
  LauncherSettings settings;
  settings.server_host = "rs.example.net";
  settings.api_base = "http://rs.example.net:21114";
  settings.server_key = "OeVuKk5nlHiXp+APNn0Y3pC1Iwpwn44JGqrQCsWqmBw=";
  settings.shared_password = kPassword;
  return settings;
}

std::string base64_decode(const std::string& text) {
  static const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::uint32_t bits = 0;
  int count = 0;
  for (char c : text) {
    if (c == '=') break;
    const auto value = alphabet.find(c);
    if (value == std::string::npos) return "<bad base64>";
    bits = (bits << 6) | static_cast<std::uint32_t>(value);
    count += 6;
    if (count >= 8) {
      count -= 8;
      out += static_cast<char>((bits >> count) & 0xFF);
    }
  }
  return out;
}

struct Drawing {
  int width = 0;
  int height = 0;
  int rects = 0;
  int paths = 0;
  int s = 0;
  std::vector<std::pair<int, int>> squares;  // (x, y) of each subpath, in document order
  bool well_formed_subpaths = true;
};

// Reads back what the SVG draws; any subpath that is not one module square marks the drawing as malformed.
// (Parsed by hand: std::regex recurses per character and overflows the stack on a large path.)
Drawing read_svg(const std::string& svg) {
  Drawing d;
  const std::string open = R"(<?xml version="1.0" standalone="yes"?><svg xmlns="http://www.w3.org/2000/svg" version="1.1" width=")";
  if (svg.rfind(open, 0) != 0) return d;
  const int w = std::atoi(svg.c_str() + open.size());
  const std::string ws = std::to_string(w);
  const std::string head = open + ws + R"(" height=")" + ws + R"(" viewBox="0 0 )" + ws + " " + ws +
                           R"(" shape-rendering="crispEdges"><rect x="0" y="0" width=")" + ws + R"(" height=")" + ws +
                           R"(" fill="#fff"/><path fill="#000" d=")";
  const std::string tail = R"("/></svg>)";
  if (svg.rfind(head, 0) != 0 || svg.size() < head.size() + tail.size() ||
      svg.compare(svg.size() - tail.size(), tail.size(), tail) != 0) {
    return d;
  }
  d.width = d.height = w;
  d.rects = d.paths = 1;
  const std::string path = svg.substr(head.size(), svg.size() - head.size() - tail.size());
  if (path.find('"') != std::string::npos || path.find('<') != std::string::npos) return {};
  std::size_t at = 0;
  auto number = [&](char letter) -> int {
    if (at >= path.size() || path[at] != letter) {
      d.well_formed_subpaths = false;
      return -1;
    }
    ++at;
    const std::size_t begin = at;
    while (at < path.size() && std::isdigit(static_cast<unsigned char>(path[at]))) ++at;
    if (at == begin || (path[begin] == '0' && at - begin > 1)) {
      d.well_formed_subpaths = false;
      return -1;
    }
    return std::stoi(path.substr(begin, at - begin));
  };
  while (at < path.size() && d.well_formed_subpaths) {
    const int x = number('M'), y = number(' '), h = number('h'), v = number('v'), hx = number('H'), vy = number('V');
    if (!d.well_formed_subpaths) break;
    if (h != v || hx != x || vy != y || (d.s != 0 && h != d.s)) d.well_formed_subpaths = false;
    d.s = h;
    d.squares.emplace_back(x, y);
  }
  return d;
}

// libqrencode's own matrix for the payload (dark = true).
std::vector<std::vector<bool>> reference_modules(const std::string& payload) {
  std::unique_ptr<QRcode, decltype(&QRcode_free)> code(
      QRcode_encodeString(payload.c_str(), 0, QR_ECLEVEL_M, QR_MODE_8, 1), &QRcode_free);
  if (!code) return {};
  std::vector<std::vector<bool>> rows(code->width, std::vector<bool>(code->width));
  for (int r = 0; r < code->width; ++r) {
    for (int c = 0; c < code->width; ++c) rows[r][c] = (code->data[r * code->width + c] & 1) != 0;
  }
  return rows;
}

// The modules the SVG paints, back on the code's grid (quiet zone removed).
std::vector<std::vector<bool>> drawn_modules(const Drawing& d) {
  const int n = d.width / d.s - 8;
  std::vector<std::vector<bool>> rows(n, std::vector<bool>(n));
  for (const auto& [x, y] : d.squares) {
    const int c = x / d.s - 4, r = y / d.s - 4;
    if (x % d.s != 0 || y % d.s != 0 || c < 0 || r < 0 || c >= n || r >= n) return {};
    rows[r][c] = true;
  }
  return rows;
}

// The error-correction level written in the code's own format information (first copy, beside the top-left
// finder), independent of the encoder: 0b00 is level M.
int format_level(const std::vector<std::vector<bool>>& m) {
  // Bits 14..0 of the format word: (8,0..5), (8,7), (8,8), (7,8), (5..0,8).
  std::vector<bool> bits;
  for (int c : {0, 1, 2, 3, 4, 5, 7, 8}) bits.push_back(m[8][c]);
  for (int r : {7, 5, 4, 3, 2, 1, 0}) bits.push_back(m[r][8]);
  int word = 0;
  for (bool b : bits) word = (word << 1) | (b ? 1 : 0);
  word ^= 0x5412;
  return (word >> 13) & 3;
}

TEST(MobileQr, ConfigPayloadReadsBackToTheServerSettings) {
  const std::string payload = mobile::config_payload(test_settings());
  ASSERT_THAT(payload, StartsWith("config="));
  std::string rest(payload.rbegin(), payload.rend() - 7);
  for (char& c : rest) c = c == '-' ? '+' : c == '_' ? '/' : c;
  EXPECT_EQ(rest.size() % 4, 0u);
  const std::string json_text = base64_decode(rest);
  EXPECT_EQ(json_text,
            R"({"api":"http://rs.example.net:21114","host":"rs.example.net","key":"OeVuKk5nlHiXp+APNn0Y3pC1Iwpwn44JGqrQCsWqmBw=","relay":"rs.example.net"})");
  // Same settings, same code.
  EXPECT_EQ(mobile::config_payload(test_settings()), payload);
}

TEST(MobileQr, PaddingOfTheReversedTextStandsRightAfterThePrefix) {
  LauncherSettings settings = test_settings();
  // Lengths that give one and two padding characters.
  for (const std::string host : {"a.example", "ab.example", "abc.example"}) {
    settings.server_host = host;
    const std::string payload = mobile::config_payload(settings);
    const std::string json_text =
        nlohmann::json{{"api", settings.api_base}, {"host", host}, {"key", settings.server_key}, {"relay", host}}.dump();
    const std::size_t pads = (3 - json_text.size() % 3) % 3;
    EXPECT_EQ(payload.substr(7, pads), std::string(pads, '=')) << host;
    EXPECT_NE(payload[7 + pads], '=') << host;
  }
}

TEST(MobileQr, PeerIdsAreCheckedBeforeTheyEnterTheLink) {
  Log log;
  CommandContext context{Layout::rooted_at("/nonexistent-launcher-root"), test_settings(), &log, nullptr, nullptr,
                         nullptr, {}};
  for (const std::string good : {"123456789", "Office-PC_2"}) {
    auto answer = mobile_qr(context, good);
    ASSERT_TRUE(answer.has_value()) << good;
    EXPECT_EQ(answer->get<std::string>(), *mobile::svg_of("kestrine://connect/" + good + "?password=" + kPassword));
  }
  for (const std::string bad : {"12 34", " 123", "123 ", "a.b", "a/b", "a?password=x", "１２３", "é1", "a&b"}) {
    auto answer = mobile_qr(context, bad);
    ASSERT_FALSE(answer.has_value()) << bad;
    EXPECT_EQ(answer.error(), account_text::kBadPeerId) << bad;
  }
  EXPECT_TRUE(mobile_qr(context, "").has_value());
  EXPECT_TRUE(log.entries().empty());
}

TEST(MobileQr, ConnectCodeNeedsTheProvisionedPassword) {
  LauncherSettings settings = test_settings();
  settings.shared_password.clear();
  CommandContext context{Layout::rooted_at("/nonexistent-launcher-root"), settings, nullptr, nullptr, nullptr,
                         nullptr, {}};
  auto answer = mobile_qr(context, "123456789");
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error(), kNoSharedPasswordText);
  // The configuration code carries no password and still works.
  EXPECT_TRUE(mobile_qr(context, "").has_value());
}

TEST(MobileQr, SvgPaintsExactlyTheEncodersModules) {
  struct Case {
    std::string payload;
    int version;
  };
  const std::string link = std::string("kestrine://connect/123456789?password=") + kPassword;
  for (const Case& c : std::vector<Case>{{"HELLO", 1},
                                         {link, 0},
                                         {mobile::config_payload(test_settings()), 0},
                                         {std::string(1000, '7') + "mixed Text 0123", 0}}) {
    SCOPED_TRACE(c.payload.substr(0, 40));
    auto svg = mobile::svg_of(c.payload);
    ASSERT_TRUE(svg.has_value());
    const Drawing d = read_svg(*svg);
    ASSERT_EQ(d.rects, 1);
    ASSERT_TRUE(d.well_formed_subpaths);
    const auto reference = reference_modules(c.payload);
    ASSERT_FALSE(reference.empty());
    const int n = static_cast<int>(reference.size());
    const int total = n + 8;
    EXPECT_EQ(d.s, std::max(1, (220 + total - 1) / total));
    EXPECT_EQ(d.width, total * d.s);
    EXPECT_EQ(d.height, d.width);
    EXPECT_GE(d.width, 220);
    if (c.version == 1) {
      EXPECT_EQ(n, 21);
      EXPECT_EQ(d.s, 8);
      EXPECT_EQ(d.width, 232);
    }
    const auto drawn = drawn_modules(d);
    ASSERT_EQ(drawn, reference);
    EXPECT_EQ(format_level(drawn), 0) << "not level M";
    std::size_t dark = 0;
    for (const auto& row : reference) dark += std::count(row.begin(), row.end(), true);
    EXPECT_EQ(d.squares.size(), dark);
  }
}

TEST(MobileQr, SizesFollowTheVersion) {
  // Versions 5, 9 and 40 at level M: 225, 244 and 370 pixels.
  const std::vector<std::pair<std::size_t, int>> cases = {{80, 225}, {170, 244}, {2300, 370}};
  for (const auto& [length, pixels] : cases) {
    auto svg = mobile::svg_of(std::string(length, 'a'));
    ASSERT_TRUE(svg.has_value());
    EXPECT_EQ(read_svg(*svg).width, pixels) << length;
  }
}

TEST(MobileQr, TooLongPayloadFailsWithTheEncodersText) {
  auto svg = mobile::svg_of(std::string(3000, 'a'));
  ASSERT_FALSE(svg.has_value());
  EXPECT_FALSE(svg.error().empty());
  LauncherSettings settings = test_settings();
  CommandContext context{Layout::rooted_at("/nonexistent-launcher-root"), settings, nullptr, nullptr, nullptr,
                         nullptr, {}};
  auto answer = mobile_qr(context, std::string(3000, '1') + std::string(3000, 'x'));
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error(), svg.error());
}

}  // namespace
}  // namespace launcher
