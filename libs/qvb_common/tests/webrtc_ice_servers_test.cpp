#include <gtest/gtest.h>

#include "qvb_common/webrtc/ice_servers.h"
#include "support/test_env.h"

using namespace qvb_common::webrtc;

namespace {

struct Row {
  const char* text;
  std::vector<IceServer> want;  // without the built-in entry
  bool builtin;                 // the built-in entry comes first
  const char* warning;          // a warning the row must log ("" for none)
};

class IceServersTest : public qvb_test::TempHomeTest {};

TEST_F(IceServersTest, Table) {
  const Row rows[] = {
      {"", {}, true, ""},
      {"stun:Example.org", {{{"stun:Example.org:3478"}, "", ""}}, false, ""},
      {"STUNS://Example.ORG", {{{"stuns:example.org:3478"}, "", ""}}, false, ""},
      {"turn:host:3478", {}, true, "Ignoring TURN server without credentials: turn:host:3478 (use turn://user:pass@host:port)"},
      {"turn://u:p%40ss@h:5349", {{{"turn:h:5349"}, "u", "p@ss"}}, true, ""},
      {"turn://u@h", {}, true, "Ignoring TURN server without credentials: turn:h:3478"},
      {"stun:2001:db8::1", {}, true, "Ignoring ICE server 2001:db8::1: bracket IPv6 literals as [addr]:port"},
      {"stun:[2001:db8::1]:5000", {{{"stun:[2001:db8::1]:5000"}, "", ""}}, false, ""},
      {"stun:[2001:db8::1]:x", {{{"stun:[2001:db8::1]:3478"}, "", ""}}, false, ""},
      {"stun:h:70000", {}, true, "Ignoring ICE server h:70000: invalid port"},
      {"stun:h:", {}, true, "Ignoring ICE server h:: invalid port"},
      {"stun:h:+99", {{{"stun:h:99"}, "", ""}}, false, ""},
      {"stun::5", {{{"stun::5:3478"}, "", ""}}, false, ""},
      {"http://h, ,,nothing, stun:a:1", {{{"stun:a:1"}, "", ""}}, false, ""},
      {"stun:h:10?transport=udp#x", {{{"stun:h:10"}, "", ""}}, false, ""},
      {"stun://h:11/path?transport=tcp", {{{"stun:h:11"}, "", ""}}, false, ""},
      {"turn:alice:secret@h:3478", {}, true, "Ignoring ICE server ***@h:3478: bracket IPv6 literals"},
      {" turn://a:b@t:1 , stun:s:2 ", {{{"turn:t:1"}, "a", "b"}, {{"stun:s:2"}, "", ""}}, false, ""},
  };
  for (const Row& r : rows) {
    qvb_test::LogCapture log;
    auto got = parse_ice_servers(r.text);
    std::vector<IceServer> want;
    if (r.builtin) want.push_back(builtin_stun_servers());
    want.insert(want.end(), r.want.begin(), r.want.end());
    EXPECT_EQ(got, want) << r.text;
    if (*r.warning) {
      EXPECT_TRUE(log.contains(r.warning)) << r.text;
    } else {
      EXPECT_TRUE(log.lines().empty()) << r.text;
    }
    for (const auto& line : log.lines()) {
      EXPECT_EQ(line.find("secret"), std::string::npos) << line;
      EXPECT_EQ(line.find("alice"), std::string::npos) << line;
    }
  }
}

TEST_F(IceServersTest, BuiltinEntryHasFourStunServers) {
  IceServer b = builtin_stun_servers();
  ASSERT_EQ(b.urls.size(), 4u);
  const char* ports[] = {":3478", ":19302", ":3478", ":443"};
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_TRUE(b.urls[i].starts_with("stun:"));
    EXPECT_TRUE(b.urls[i].ends_with(ports[i]));
  }
}

}  // namespace
