// Keys that remote input holds in a real X server are released when the process exits.
#include <gtest/gtest.h>

#include <thread>

#include "keyloom/xtest_keyboard_backend.h"
#include "platform/tests/support/pump.h"
#include "server/input_service.h"
#include "support/x_input_recorder.h"
#include "support/xtest_key_source.h"
#include "support/xvfb_server.h"

namespace {

using namespace std::chrono_literals;
using namespace libkestrine::server::input_service;
using tapwire_test::XInputRecord;

TEST(InputServiceXvfbTest, KeysHeldAtExitAreReleasedInTheServer) {
  START_XVFB_OR_SKIP(xvfb);
  auto recorder = tapwire_test::XInputRecorder::open(xvfb->display());
  ASSERT_TRUE(recorder);
  std::shared_ptr<tapwire::EventSource> source = tapwire_test::XTestKeySource::open(xvfb->display());
  ASSERT_TRUE(source);

  libkestrine::platform::MainQueue queue{std::this_thread::get_id()};
  keyloom::SharedInputSimulator simulator{[&] {
    return keyloom::InputSimulator(std::make_unique<keyloom::XTestKeyboardBackend>(xvfb->display()));
  }};
  InputService service(queue, simulator);
  const tapwire::VirtualInputState state{source, tapwire::TapLocation::Hid};
  service.set_virtual_input(state);

  // Remote input presses "s" (a character), left shift (a control key) and Return (a raw key).
  for (uint16_t mac : {1, 56, 36})
    ASSERT_TRUE(tapwire::simulate_event(state, tapwire::KeyPress{tapwire::mac_virtual_keycode(mac)}));
  service.record_key_state(NumberedKey{9999 + 's'}, true);
  service.record_key_state(NumberedKey{29}, true);
  service.record_key_state(PlatformKey{tapwire::mac_virtual_keycode(36)}, true);
  // X keycodes: "s" 39, left shift 50, Return 36.
  for (uint8_t x : {39, 50, 36}) ASSERT_TRUE(recorder->key_is_down(x));

  libkestrine::platform::testing::pump_while(queue, [&] { service.fix_key_down_timeout_at_exit(); });

  for (uint8_t x : {39, 50, 36}) EXPECT_FALSE(recorder->key_is_down(x)) << int(x);
  auto records = recorder->wait_for(6, 5s);
  std::vector<unsigned> released;
  for (const auto& r : records)
    if (r.kind == XInputRecord::Kind::key_up) released.push_back(r.code);
  std::sort(released.begin(), released.end());
  EXPECT_EQ(released, (std::vector<unsigned>{36, 39, 50}));
}

}  // namespace
