// The position map from macOS keycodes to an X server's keycodes, which the input simulator's
// X back end posts by.
#include "tapwire/x11_connection.h"

#include <gtest/gtest.h>

#include <map>

namespace {

using namespace tapwire;

TEST(X11KeycodesTest, MacKeycodesMapToServerKeycodesByPosition) {
  struct Case {
    uint16_t mac;
    std::optional<uint8_t> x;
  };
  const Case cases[] = {{0, 38},   {12, 24},  {36, 36},  {49, 65},  {51, 22},  {53, 9},
                        {55, 133}, {56, 50},  {122, 67}, {123, 113}, {126, 111}, {52, std::nullopt},
                        {127, std::nullopt}, {65535, std::nullopt}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mac);
    EXPECT_EQ(x11::x_keycode_for_mac(c.mac), c.x);
  }
}

TEST(X11KeycodesTest, NoTwoMacKeycodesShareAServerKeycode) {
  std::map<uint8_t, uint16_t> seen;
  for (uint16_t mac = 0; mac < 128; ++mac) {
    auto x = x11::x_keycode_for_mac(mac);
    if (!x) continue;
    auto [at, inserted] = seen.emplace(*x, mac);
    EXPECT_TRUE(inserted) << "mac " << mac << " and mac " << at->second << " both post X keycode " << int(*x);
  }
}

}  // namespace
