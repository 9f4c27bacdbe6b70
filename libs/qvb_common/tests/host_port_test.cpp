// Editing the port of "host:port" texts, IPv6 aware.
#include <gtest/gtest.h>

#include "qvb_common/socket_client/host_port.h"

namespace qvb_common::socket_client {
namespace {

TEST(HostPort, OffsetHostPortTable) {
  struct Case {
    const char* text;
    int32_t offset;
    const char* expected;
  };
  const Case cases[] = {
      {"1.2.3.4:21116", -1, "1.2.3.4:21115"},
      {"rs.example.com:21116", -2, "rs.example.com:21114"},
      {"[fe80::1]:21116", -2, "[fe80::1]:21114"},
      {"host:+21116", -1, "host:21115"},
      {"[::1]:21116", -2, "[::1]:21116"},  // the pattern needs a hex group before the first colon
      {"fe80::1", -1, "fe80::1"},          // bare IPv6, no port
      {"host", -1, "host"},
      {"host:0", -1, "host:0"},
      {"host:-5", 1, "host:-5"},
      {"host:abc", -1, "host:abc"},
      {"a:b:c", -1, "a:b:c"},
      {"host:99999999999", -1, "host:99999999999"},
      {"", 3, ""},
      // The sum neither wraps nor overflows.
      {"host:2147483647", 1, "host:2147483648"},
      {"host:1", -2147483647 - 1, "host:-2147483647"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(offset_host_port(c.text, c.offset), c.expected);
  }
}

TEST(HostPort, AddDefaultPortTable) {
  struct Case {
    const char* text;
    const char* expected;
  };
  const Case cases[] = {
      {"rs.example.com", "rs.example.com:21116"},
      {"rs.example.com:5", "rs.example.com:5"},
      {"fe80::1", "[fe80::1]:21116"},
      {"[fe80::1]:5", "[fe80::1]:5"},
      {"abcd:1234", "[abcd:1234]:21116"},  // reads as a bare IPv6 address
      {"::1", "::1"},
      {"1.2.3.4", "1.2.3.4:21116"},
      {"", ":21116"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(add_default_port(c.text, kDefaultRendezvousPort), c.expected);
  }
}

}  // namespace
}  // namespace qvb_common::socket_client
