#pragma once
// The STUN binding exchange (RFC 5389) as far as the public IPv6 probe needs it: a binding
// request with a SOFTWARE attribute, and the mapped address of a success response, taken from
// XOR-MAPPED-ADDRESS or, from older servers, MAPPED-ADDRESS. Pure functions over bytes.
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/ip/udp.hpp>

#include "qvb_common/result.h"

namespace qvb_common::nat {

inline constexpr std::uint32_t kStunMagicCookie = 0x2112A442;
inline constexpr std::size_t kStunHeaderSize = 20;
inline constexpr std::uint16_t kStunBindingRequest = 0x0001;
inline constexpr std::uint16_t kStunBindingSuccess = 0x0101;
inline constexpr std::uint16_t kStunBindingError = 0x0111;
inline constexpr std::uint16_t kStunMappedAddress = 0x0001;
inline constexpr std::uint16_t kStunErrorCode = 0x0009;
inline constexpr std::uint16_t kStunXorMappedAddress = 0x0020;
inline constexpr std::uint16_t kStunSoftware = 0x8022;

using StunTransactionId = std::array<std::uint8_t, 12>;

// A fresh random transaction id.
StunTransactionId new_stun_transaction_id();

// A binding request carrying `software` (at most 763 bytes are sent).
std::vector<std::uint8_t> stun_binding_request(const StunTransactionId& id, std::string_view software);

struct StunParseError {
  // The datagram is not a response to this transaction (another id, or not STUN at all): the
  // client ignores it and keeps waiting.
  bool foreign = false;
  std::string text;
};

// The mapped address of a binding success response to `id`.
Result<boost::asio::ip::udp::endpoint, StunParseError> parse_stun_binding_response(
    std::span<const std::uint8_t> datagram, const StunTransactionId& id);

// "a.b.c.d:port" or "[v6]:port".
std::string socket_address_text(const boost::asio::ip::udp::endpoint& endpoint);

}  // namespace qvb_common::nat
