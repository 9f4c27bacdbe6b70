// Key releases and layouts through a real X server.
#include "keyloom/xtest_keyboard_backend.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "keyloom/input_simulator.h"
#include "support/prerequisite.h"
#include "support/x_input_recorder.h"
#include "support/xtest_key_source.h"
#include "support/xvfb_server.h"
#include "tapwire/simulate.h"

namespace {

using namespace std::chrono_literals;
using namespace keyloom;
using tapwire_test::XInputRecord;
using Kind = XInputRecord::Kind;

InputSimulator simulator_on(const std::string& display) {
  return InputSimulator(std::make_unique<XTestKeyboardBackend>(display));
}

TEST(XTestKeyboardBackendTest, KeyReleasesReachAnXClient) {
  START_XVFB_OR_SKIP(xvfb);
  auto recorder = tapwire_test::XInputRecorder::open(xvfb->display());
  ASSERT_TRUE(recorder);
  // Keys pressed by other injected input, then released by the simulator.
  std::shared_ptr<tapwire::EventSource> presser = tapwire_test::XTestKeySource::open(xvfb->display());
  ASSERT_TRUE(presser);
  const tapwire::VirtualInputState state{presser, tapwire::TapLocation::Hid};
  for (uint16_t mac : {0, 36, 56})
    ASSERT_TRUE(tapwire::simulate_event(state, tapwire::KeyPress{tapwire::mac_virtual_keycode(mac)}));
  EXPECT_TRUE(recorder->key_is_down(38));

  auto sim = simulator_on(xvfb->display());
  ASSERT_TRUE(sim.has_event_source());
  sim.key_up(KeyLayout{'a'});
  sim.key_up(KeyName::Return);
  sim.key_up(KeyRaw{56});          // left shift
  sim.key_up(KeyName::Cancel);     // no key: nothing reaches the server

  auto records = recorder->wait_for(6, 5s);
  std::vector<std::pair<Kind, unsigned>> seen;
  for (const auto& r : records) seen.emplace_back(r.kind, r.code);
  const std::vector<std::pair<Kind, unsigned>> expected = {
      {Kind::key_down, 38}, {Kind::key_down, 36}, {Kind::key_down, 50},
      {Kind::key_up, 38},   {Kind::key_up, 36},   {Kind::key_up, 50}};
  EXPECT_EQ(seen, expected);
  for (uint8_t x : {38, 36, 50}) EXPECT_FALSE(recorder->key_is_down(x));
}

TEST(XTestKeyboardBackendTest, LayoutIsTheServersKeymap) {
  START_XVFB_OR_SKIP(xvfb);
  auto sim = simulator_on(xvfb->display());
  ASSERT_TRUE(sim.has_event_source());
  EXPECT_EQ(sim.char_to_keycode('a'), 0);
  EXPECT_EQ(sim.char_to_keycode('z'), 6);
  EXPECT_EQ(sim.char_to_keycode(';'), 41);
  ASSERT_EQ(sim.layout_maps().size(), 1u);
  EXPECT_EQ(sim.layout_maps().begin()->first, "xkb:us");

  if (access("/usr/bin/setxkbmap", X_OK) != 0) SKIP_OR_FAIL_IN_CI() << "setxkbmap is not installed";
  const std::string command = "/usr/bin/setxkbmap -display " + xvfb->display() + " fr";
  ASSERT_EQ(std::system(command.c_str()), 0);
  EXPECT_EQ(sim.char_to_keycode('a'), 12);  // the Q key on AZERTY
  EXPECT_EQ(sim.char_to_keycode('z'), 13);
  EXPECT_EQ(sim.char_to_keycode('m'), 41);
  EXPECT_EQ(sim.char_to_keycode('7'), 26);  // digits keep their US keys
  EXPECT_EQ(sim.layout_maps().count("xkb:fr"), 1u);
}

TEST(XTestKeyboardBackendTest, NoEventSourceWithoutAServer) {
  auto sim = simulator_on(":65000");
  EXPECT_FALSE(sim.has_event_source());
  EXPECT_EQ(sim.char_to_keycode('q'), 12);
}

}  // namespace
