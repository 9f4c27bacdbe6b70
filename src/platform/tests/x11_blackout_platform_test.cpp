// Privacy mode on a real X server: the gamma ramps read back black while it is on and come
// back when it ends; physical input devices are grabbed and released, software input still
// arrives.
#include "platform/linux/x11_blackout_platform.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <iostream>
#include <thread>

#include "platform/blackout_layer.h"
#include "support/test_env.h"
#include "support/x_input_recorder.h"
#include "support/xtest_key_source.h"
#include "support/xvfb_server.h"

// After gtest: Xlib's macros (None, Status, ...) clash with its names.
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/Xrandr.h>

namespace {

using namespace std::chrono_literals;
using namespace libkestrine::platform;

// A second client that looks at the server the way any other program would.
class Observer {
 public:
  explicit Observer(const std::string& display) : connection_(tapwire::x11::Connection::open(display)) {}
  bool ok() const { return connection_ != nullptr; }
  Display* d() const { return connection_->display(); }

  RRCrtc first_active_crtc() {
    RRCrtc found = None;
    XRRScreenResources* resources = XRRGetScreenResourcesCurrent(d(), DefaultRootWindow(d()));
    for (int i = 0; resources && i < resources->ncrtc && found == None; ++i) {
      XRRCrtcInfo* info = XRRGetCrtcInfo(d(), resources, resources->crtcs[i]);
      if (info && info->mode != None) found = resources->crtcs[i];
      if (info) XRRFreeCrtcInfo(info);
    }
    if (resources) XRRFreeScreenResources(resources);
    return found;
  }
  std::vector<unsigned short> red_ramp(RRCrtc crtc) {
    XRRCrtcGamma* gamma = XRRGetCrtcGamma(d(), crtc);
    std::vector<unsigned short> red(gamma->red, gamma->red + gamma->size);
    XRRFreeGamma(gamma);
    return red;
  }
  // A ramp that is not the server's initial one, so the restore is visible.
  std::vector<unsigned short> set_test_ramp(RRCrtc crtc) {
    const int size = XRRGetCrtcGammaSize(d(), crtc);
    XRRCrtcGamma* gamma = XRRAllocGamma(size);
    for (int i = 0; i < size; ++i) {
      const auto v = static_cast<unsigned short>(size == 1 ? 65535 : i * 65535 / (size - 1) * 3 / 4);
      gamma->red[i] = gamma->green[i] = gamma->blue[i] = v;
    }
    XRRSetCrtcGamma(d(), crtc, gamma);
    XSync(d(), False);
    std::vector<unsigned short> red(gamma->red, gamma->red + size);
    XRRFreeGamma(gamma);
    return red;
  }
  // Switches the CRTC to a new mode of its output, or turns it off (mode None) as an unplug does.
  void set_mode(RRCrtc crtc, RRMode mode) {
    XRRScreenResources* resources = XRRGetScreenResourcesCurrent(d(), DefaultRootWindow(d()));
    RROutput output = resources->outputs[0];
    XRRSetCrtcConfig(d(), resources, crtc, CurrentTime, 0, 0, mode, RR_Rotate_0, mode == None ? nullptr : &output,
                     mode == None ? 0 : 1);
    XSync(d(), False);
    XRRFreeScreenResources(resources);
  }
  RRMode add_mode(const char* name, unsigned width, unsigned height) {
    XRRModeInfo info{};
    info.width = width;
    info.height = height;
    info.dotClock = 40000000;
    info.hTotal = width + 256;
    info.vTotal = height + 28;
    info.name = const_cast<char*>(name);
    info.nameLength = static_cast<unsigned>(std::strlen(name));
    const RRMode mode = XRRCreateMode(d(), DefaultRootWindow(d()), &info);
    XRRScreenResources* resources = XRRGetScreenResourcesCurrent(d(), DefaultRootWindow(d()));
    XRRAddOutputMode(d(), resources->outputs[0], mode);
    XSync(d(), False);
    XRRFreeScreenResources(resources);
    return mode;
  }
  bool is_black(RRCrtc crtc) {
    const auto red = red_ramp(crtc);
    return !red.empty() && std::all_of(red.begin(), red.end(), [](unsigned short v) { return v == 0; });
  }
  // Whether this client can grab the device; a grab it gets is released at once.
  bool can_grab(int device) {
    unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
    XISetMask(bits, XI_KeyPress);
    XIEventMask mask{device, sizeof(bits), bits};
    const Status status = XIGrabDevice(d(), device, DefaultRootWindow(d()), CurrentTime, None, XIGrabModeAsync,
                                       XIGrabModeAsync, False, &mask);
    if (status == Success) XIUngrabDevice(d(), device, CurrentTime);
    XSync(d(), False);
    return status == Success;
  }

 private:
  std::unique_ptr<tapwire::x11::Connection> connection_;
};

TEST(X11BlackoutPlatformTest, PrivacyModeDarkensTheScreenAndGrabsInputUntilItEnds) {
  START_XVFB_OR_SKIP(xvfb);
  Observer observer(xvfb->display());
  ASSERT_TRUE(observer.ok());
  const RRCrtc crtc = observer.first_active_crtc();
  ASSERT_NE(crtc, static_cast<RRCrtc>(None)) << "the server has no active CRTC";
  const auto before = observer.set_test_ramp(crtc);

  MainQueue queue{std::this_thread::get_id()};
  X11BlackoutPlatform platform(xvfb->display(), queue, 5ms);
  BlackoutLayer layer(platform, queue);
  EXPECT_EQ(platform.online_displays(), std::vector<DisplayId>{static_cast<DisplayId>(crtc)});
  EXPECT_FALSE(platform.display_uuid(static_cast<DisplayId>(crtc)).empty());

  ASSERT_TRUE(layer.set_privacy_mode(true));
  const auto dark = observer.red_ramp(crtc);
  ASSERT_EQ(dark.size(), before.size());
  for (unsigned short v : dark) ASSERT_EQ(v, 0);

  const std::vector<int> grabbed = platform.grabbed_devices();
  if (grabbed.empty()) {
    std::cout << "Xvfb offers no physical input device here; the grab step is not checked\n";
  } else {
    for (int device : grabbed) EXPECT_FALSE(observer.can_grab(device)) << "device " << device;
  }

  // Software input arrives through the server's XTEST devices, which stay ungrabbed.
  auto recorder = tapwire_test::XInputRecorder::open(xvfb->display());
  ASSERT_TRUE(recorder);
  auto source = tapwire_test::XTestKeySource::open(xvfb->display());
  ASSERT_TRUE(source);
  const auto press = source->create_keyboard_event(1, true);  // "s"
  ASSERT_TRUE(press);
  source->post(*press, tapwire::TapLocation::Hid);
  source->post(*source->create_keyboard_event(1, false), tapwire::TapLocation::Hid);
  EXPECT_EQ(recorder->wait_for(2, 5s).size(), 2u);
  // Events the grab took are read off the connection on the main queue.
  std::this_thread::sleep_for(20ms);
  queue.run_pending();

  ASSERT_TRUE(layer.set_privacy_mode(false));
  EXPECT_EQ(observer.red_ramp(crtc), before);
  EXPECT_TRUE(platform.grabbed_devices().empty());
  for (int device : grabbed) EXPECT_TRUE(observer.can_grab(device)) << "device " << device;
}

// Pumps the main queue until the condition holds or the time is up.
bool pump_until(MainQueue& queue, const std::function<bool()>& condition) {
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (std::chrono::steady_clock::now() < deadline) {
    queue.run_pending();
    if (condition()) return true;
    std::this_thread::sleep_for(5ms);
  }
  return false;
}

TEST(X11BlackoutPlatformTest, ModeChangesAndReplugsDuringPrivacyModeAreDarkened) {
  START_XVFB_OR_SKIP(xvfb);
  Observer observer(xvfb->display());
  ASSERT_TRUE(observer.ok());
  const RRCrtc crtc = observer.first_active_crtc();
  ASSERT_NE(crtc, static_cast<RRCrtc>(None));
  const auto before = observer.set_test_ramp(crtc);
  const RRMode smaller = observer.add_mode("800x600_privacy_test", 800, 600);

  MainQueue queue{std::this_thread::get_id()};
  X11BlackoutPlatform platform(xvfb->display(), queue, 5ms);
  BlackoutLayer layer(platform, queue, BlackoutOptions{.tick_interval = 10ms});
  qvb_test::LogCapture logs;
  ASSERT_TRUE(layer.set_privacy_mode(true));
  ASSERT_TRUE(observer.is_black(crtc));

  // A mode change after which the system lights the screen again.
  observer.set_mode(crtc, smaller);
  observer.set_test_ramp(crtc);
  EXPECT_TRUE(pump_until(queue, [&] {
    return logs.contains("mode changed during privacy mode") && logs.contains("Gamma was restored by system") &&
           observer.is_black(crtc);
  }));

  // Unplugged, then plugged back in lit.
  observer.set_mode(crtc, None);
  EXPECT_TRUE(pump_until(queue, [&] { return logs.contains("removed during privacy mode"); }));
  observer.set_mode(crtc, smaller);
  observer.set_test_ramp(crtc);
  EXPECT_TRUE(pump_until(queue, [&] {
    return logs.contains("added during privacy mode, applying blackout") && observer.is_black(crtc);
  }));
  EXPECT_TRUE(layer.is_on());

  ASSERT_TRUE(layer.set_privacy_mode(false));
  EXPECT_EQ(observer.red_ramp(crtc), before);
}

TEST(X11BlackoutPlatformTest, WithoutAServerNothingIsOnlineAndTheTapIsRefused) {
  MainQueue queue{std::this_thread::get_id()};
  X11BlackoutPlatform platform(":65000", queue);
  BlackoutLayer layer(platform, queue);
  EXPECT_TRUE(platform.online_displays().empty());
  EXPECT_EQ(platform.gamma_capacity(1), 0u);
  EXPECT_FALSE(layer.set_privacy_mode(true));
  EXPECT_TRUE(layer.set_privacy_mode(false));
}

}  // namespace
