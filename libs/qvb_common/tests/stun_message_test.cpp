// The STUN binding request bytes and the parser of binding responses.
#include <gtest/gtest.h>

#include "qvb_common/nat/stun_message.h"
#include "support/stun_fakes.h"

namespace {

namespace nat = qvb_common::nat;
using boost::asio::ip::make_address;
using boost::asio::ip::udp;

const nat::StunTransactionId kId{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};

TEST(StunMessageTest, BindingRequestCarriesCookieIdAndPaddedSoftware) {
  const auto request = nat::stun_binding_request(kId, "Kestrine");
  const std::vector<std::uint8_t> expected{0x00, 0x01, 0x00, 0x0C, 0x21, 0x12, 0xA4, 0x42, 1, 2, 3, 4, 5, 6, 7, 8,
                                           9,    10,   11,   12,   0x80, 0x22, 0x00, 0x08, 'K', 'e', 's', 't', 'r',
                                           'i',  'n',  'e'};
  EXPECT_EQ(request, expected);
  const auto odd = nat::stun_binding_request(kId, "abcde");
  EXPECT_EQ(odd.size(), 20u + 4 + 8);
  EXPECT_EQ(odd[3], 12);  // length counts the padding
  EXPECT_EQ(odd[24 + 5], 0);
}

TEST(StunMessageTest, MappedAddressOfASuccessResponse) {
  const udp::endpoint v6(make_address("2001:db8::77"), 5555), v4(make_address("203.0.113.9"), 40000),
      other(make_address("2001:db8::99"), 1);
  std::vector<std::uint8_t> plain_only, both;
  qvb_test::put_attribute(plain_only, nat::kStunMappedAddress, qvb_test::address_value(v6, false, kId));
  qvb_test::put_attribute(both, nat::kStunMappedAddress, qvb_test::address_value(other, false, kId));
  qvb_test::put_attribute(both, 0x8028, {0, 0, 0, 0});  // FINGERPRINT, ignored
  qvb_test::put_attribute(both, nat::kStunXorMappedAddress, qvb_test::address_value(v6, true, kId));
  const std::pair<std::vector<std::uint8_t>, udp::endpoint> cases[] = {
      {qvb_test::xor_mapped_response(kId, v6), v6},
      {qvb_test::xor_mapped_response(kId, v4), v4},
      {qvb_test::stun_message(nat::kStunBindingSuccess, kId, plain_only), v6},
      {qvb_test::stun_message(nat::kStunBindingSuccess, kId, both), v6},  // XOR form preferred
  };
  for (const auto& [bytes, expected] : cases) {
    auto parsed = nat::parse_stun_binding_response(bytes, kId);
    ASSERT_TRUE(parsed.has_value()) << parsed.error().text;
    EXPECT_EQ(*parsed, expected);
  }
}

TEST(StunMessageTest, RefusesWhatIsNotAUsableResponse) {
  const udp::endpoint v6(make_address("2001:db8::77"), 5555);
  const auto good = qvb_test::xor_mapped_response(kId, v6);
  nat::StunTransactionId other_id = kId;
  other_id[11] ^= 1;
  std::vector<std::uint8_t> error_code;
  qvb_test::put_attribute(error_code, nat::kStunErrorCode, {0, 0, 4, 20, 'B', 'a', 'd', '\n'});
  std::vector<std::uint8_t> bad_family, short_v6;
  qvb_test::put_attribute(bad_family, nat::kStunXorMappedAddress, {0, 3, 0, 1, 1, 2, 3, 4});
  qvb_test::put_attribute(short_v6, nat::kStunXorMappedAddress, {0, 2, 0, 1, 1, 2, 3, 4});
  auto truncated = good;
  truncated[3] += 4;  // announces an attribute that is not there
  truncated.insert(truncated.end(), {0x00, 0x20, 0x00, 0x14});
  auto not_stun = good;
  not_stun[0] = 0x40;
  auto wrong_cookie = good;
  wrong_cookie[4] = 0;
  struct Case {
    std::vector<std::uint8_t> bytes;
    bool foreign;
    std::string_view text;
  };
  const Case cases[] = {
      {{}, true, "not a STUN message"},
      {not_stun, true, "not a STUN message"},
      {wrong_cookie, true, "not a STUN message"},
      {qvb_test::xor_mapped_response(other_id, v6), true, "another transaction"},
      {std::vector<std::uint8_t>(good.begin(), good.end() - 4), false, "Invalid STUN response: length mismatch"},
      {truncated, false, "Invalid STUN response: truncated attribute"},
      {qvb_test::stun_message(nat::kStunBindingError, kId, error_code), false,
       "Invalid STUN response: error response 420 Bad?"},
      {qvb_test::stun_message(nat::kStunBindingSuccess, kId, {}), false, "Invalid STUN response: no mapped address"},
      {qvb_test::stun_message(nat::kStunBindingRequest, kId, {}), false,
       "Invalid STUN response: unexpected message type 1"},
      {qvb_test::stun_message(nat::kStunBindingSuccess, kId, bad_family), false,
       "Invalid STUN response: unknown address family 3"},
      {qvb_test::stun_message(nat::kStunBindingSuccess, kId, short_v6), false,
       "Invalid STUN response: IPv6 address attribute of wrong length"},
  };
  for (const auto& c : cases) {
    auto parsed = nat::parse_stun_binding_response(c.bytes, kId);
    ASSERT_FALSE(parsed.has_value()) << c.text;
    EXPECT_EQ(parsed.error().foreign, c.foreign) << c.text;
    EXPECT_EQ(parsed.error().text, c.text);
  }
}

TEST(StunMessageTest, SocketAddressText) {
  EXPECT_EQ(nat::socket_address_text(udp::endpoint(make_address("2001:db8::5"), 0)), "[2001:db8::5]:0");
  EXPECT_EQ(nat::socket_address_text(udp::endpoint(make_address("203.0.113.9"), 7)), "203.0.113.9:7");
}

}  // namespace
