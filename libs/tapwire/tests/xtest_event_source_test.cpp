// Events posted through XTest reach an X client.
#include "tapwire/xtest_event_source.h"

#include <gtest/gtest.h>

#include "support/x_input_recorder.h"
#include "support/xvfb_server.h"
#include "tapwire/simulate.h"

namespace {

using namespace std::chrono_literals;
using namespace tapwire;
using tapwire_test::XInputRecord;
using Kind = XInputRecord::Kind;

TEST(XTestEventSourceTest, KeysButtonsMovesAndWheelReachAnXClient) {
  START_XVFB_OR_SKIP(xvfb);
  auto recorder = tapwire_test::XInputRecorder::open(xvfb->display());
  ASSERT_TRUE(recorder);
  std::shared_ptr<EventSource> source = XTestEventSource::open(xvfb->display());
  ASSERT_TRUE(source);
  const VirtualInputState state{source, TapLocation::Hid};

  ASSERT_TRUE(simulate_event(state, MouseMotion{50, 60}));
  EXPECT_EQ(source->pointer_location(), (Point{50, 60}));
  for (const SimulatedEvent& event : std::initializer_list<SimulatedEvent>{
           MouseButtonPress{SimulatorButton::Left}, MouseButtonRelease{SimulatorButton::Left},
           MouseButtonPress{SimulatorButton::Right}, MouseButtonRelease{SimulatorButton::Right},
           KeyPress{mac_virtual_keycode(0)}, KeyRelease{mac_virtual_keycode(0)},
           KeyPress{NamedKey::Return}, KeyRelease{NamedKey::Return}, WheelScroll{0, 3},
           WheelScroll{-1, 0}})
    ASSERT_TRUE(simulate_event(state, event));

  auto records = recorder->wait_for(12, 5s);
  ASSERT_GE(records.size(), 1u);
  EXPECT_EQ(records[0].kind, Kind::motion);
  EXPECT_EQ(records[0].x, 50);
  EXPECT_EQ(records[0].y, 60);
  std::vector<std::pair<Kind, unsigned>> rest;
  for (size_t i = 1; i < records.size(); ++i) {
    if (records[i].kind == Kind::motion) continue;
    rest.emplace_back(records[i].kind, records[i].code);
    if (records[i].kind == Kind::button_down) {
      EXPECT_EQ(records[i].x, 50);
      EXPECT_EQ(records[i].y, 60);
    }
  }
  // X keycodes: "a" 38, Return 36; wheel up is button 4, right is button 7.
  const std::vector<std::pair<Kind, unsigned>> expected = {
      {Kind::button_down, 1}, {Kind::button_up, 1}, {Kind::button_down, 3}, {Kind::button_up, 3},
      {Kind::key_down, 38},   {Kind::key_up, 38},   {Kind::key_down, 36},   {Kind::key_up, 36},
      {Kind::button_down, 4}, {Kind::button_up, 4}, {Kind::button_down, 7}, {Kind::button_up, 7},
  };
  EXPECT_EQ(rest, expected);
}

TEST(XTestEventSourceTest, NoSourceWithoutAServer) {
  EXPECT_FALSE(XTestEventSource::open(":65000"));
}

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
    if (c.x) {
      EXPECT_EQ(x11::mac_keycode_for_x(*c.x), c.mac);
    }
  }
}

}  // namespace
