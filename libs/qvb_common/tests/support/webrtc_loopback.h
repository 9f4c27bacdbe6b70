#pragma once
// Two real sessions on the GStreamer stack over loopback: a local STUN responder and 127.0.0.1
// as the only ICE address. Tests of this fixture share one suite name so the leak suppressions
// of the GStreamer stack (webrtc_loopback_test.cpp) cover them all.
#include <dirent.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "qvb_common/config/options.h"
#include "qvb_common/webrtc/stack.h"
#include "support/stun_responder.h"
#include "support/test_env.h"
#include "support/webrtc_fake.h"

namespace qvb_test {

class WebRtcLoopbackTest : public TempHomeTest {
 protected:
  void SetUp() override {
    TempHomeTest::SetUp();
    qvb_common::webrtc::set_gst_ice_local_addresses({"127.0.0.1"});
    qvb_common::config::set_option("ice-servers", "stun:127.0.0.1:" + std::to_string(stun_.port()));
  }
  void TearDown() override {
    qvb_common::webrtc::set_gst_ice_local_addresses({});
    TempHomeTest::TearDown();
  }
  StunResponder stun_;
};

inline int webrtc_io_threads() {
  int n = 0;
  DIR* d = opendir("/proc/self/task");
  while (dirent* e = readdir(d)) {
    std::ifstream comm(std::string("/proc/self/task/") + e->d_name + "/comm");
    std::string name;
    if (std::getline(comm, name) && name == "webrtc-io") ++n;
  }
  closedir(d);
  return n;
}

// Bytes that differ from one position to the next, so a shifted or cut message shows.
inline std::vector<uint8_t> pattern(size_t n) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(i * 131 + i / 7);
  return v;
}

}  // namespace qvb_test
