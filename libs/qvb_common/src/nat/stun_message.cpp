#include "qvb_common/nat/stun_message.h"

#include <sodium.h>

#include <optional>

namespace qvb_common::nat {

namespace ip = boost::asio::ip;

namespace {

constexpr std::size_t kMaxSoftwareLength = 763;
constexpr std::uint8_t kFamilyIpv4 = 0x01;
constexpr std::uint8_t kFamilyIpv6 = 0x02;

std::uint16_t read_u16(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::uint16_t>((b[at] << 8) | b[at + 1]);
}

void put_u16(std::vector<std::uint8_t>& out, std::uint16_t v) {
  out.push_back(static_cast<std::uint8_t>(v >> 8));
  out.push_back(static_cast<std::uint8_t>(v));
}

// The cookie followed by the transaction id: the XOR mask of an IPv6 address.
std::array<std::uint8_t, 16> xor_mask(const StunTransactionId& id) {
  std::array<std::uint8_t, 16> mask{0x21, 0x12, 0xA4, 0x42};
  std::copy(id.begin(), id.end(), mask.begin() + 4);
  return mask;
}

Result<ip::udp::endpoint, StunParseError> invalid(std::string text) {
  return fail(StunParseError{false, "Invalid STUN response: " + std::move(text)});
}

Result<ip::udp::endpoint, StunParseError> parse_address(std::span<const std::uint8_t> value, bool xored,
                                                        const StunTransactionId& id) {
  if (value.size() < 4) return invalid("address attribute too short");
  const std::uint8_t family = value[1];
  std::uint16_t port = read_u16(value, 2);
  const auto mask = xor_mask(id);
  if (xored) port ^= static_cast<std::uint16_t>(kStunMagicCookie >> 16);
  if (family == kFamilyIpv4) {
    if (value.size() != 8) return invalid("IPv4 address attribute of wrong length");
    ip::address_v4::bytes_type bytes;
    for (std::size_t i = 0; i < 4; ++i) bytes[i] = value[4 + i] ^ (xored ? mask[i] : 0);
    return ip::udp::endpoint(ip::address_v4(bytes), port);
  }
  if (family == kFamilyIpv6) {
    if (value.size() != 20) return invalid("IPv6 address attribute of wrong length");
    ip::address_v6::bytes_type bytes;
    for (std::size_t i = 0; i < 16; ++i) bytes[i] = value[4 + i] ^ (xored ? mask[i] : 0);
    return ip::udp::endpoint(ip::address_v6(bytes), port);
  }
  return invalid("unknown address family " + std::to_string(family));
}

// The reason phrase as it may reach a log line: printable ASCII only.
std::string printable(std::span<const std::uint8_t> bytes) {
  std::string text;
  for (auto b : bytes) text.push_back(b >= 0x20 && b < 0x7F ? static_cast<char>(b) : '?');
  return text;
}

}  // namespace

StunTransactionId new_stun_transaction_id() {
  StunTransactionId id;
  randombytes_buf(id.data(), id.size());
  return id;
}

std::vector<std::uint8_t> stun_binding_request(const StunTransactionId& id, std::string_view software) {
  software = software.substr(0, kMaxSoftwareLength);
  const std::size_t padded = (software.size() + 3) / 4 * 4;
  std::vector<std::uint8_t> out;
  out.reserve(kStunHeaderSize + 4 + padded);
  put_u16(out, kStunBindingRequest);
  put_u16(out, static_cast<std::uint16_t>(software.empty() ? 0 : 4 + padded));
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(kStunMagicCookie >> shift));
  out.insert(out.end(), id.begin(), id.end());
  if (!software.empty()) {
    put_u16(out, kStunSoftware);
    put_u16(out, static_cast<std::uint16_t>(software.size()));
    out.insert(out.end(), software.begin(), software.end());
    out.resize(kStunHeaderSize + 4 + padded, 0);
  }
  return out;
}

Result<ip::udp::endpoint, StunParseError> parse_stun_binding_response(std::span<const std::uint8_t> datagram,
                                                                      const StunTransactionId& id) {
  const auto foreign = [](std::string text) {
    return Result<ip::udp::endpoint, StunParseError>(fail(StunParseError{true, std::move(text)}));
  };
  if (datagram.size() < kStunHeaderSize || (datagram[0] & 0xC0) != 0) return foreign("not a STUN message");
  const std::uint32_t cookie = (std::uint32_t{datagram[4]} << 24) | (std::uint32_t{datagram[5]} << 16) |
                               (std::uint32_t{datagram[6]} << 8) | datagram[7];
  if (cookie != kStunMagicCookie) return foreign("not a STUN message");
  if (!std::equal(id.begin(), id.end(), datagram.begin() + 8)) return foreign("another transaction");

  const std::uint16_t type = read_u16(datagram, 0);
  const std::size_t length = read_u16(datagram, 2);
  if (length % 4 != 0 || kStunHeaderSize + length != datagram.size()) return invalid("length mismatch");
  auto attributes = datagram.subspan(kStunHeaderSize);

  std::optional<Result<ip::udp::endpoint, StunParseError>> xor_mapped, mapped;
  std::string error_text;
  for (std::size_t at = 0; at < attributes.size();) {
    if (attributes.size() - at < 4) return invalid("truncated attribute");
    const std::uint16_t attr = read_u16(attributes, at);
    const std::size_t attr_length = read_u16(attributes, at + 2);
    const std::size_t padded = (attr_length + 3) / 4 * 4;
    if (attributes.size() - at - 4 < padded) return invalid("truncated attribute");
    auto value = attributes.subspan(at + 4, attr_length);
    if (attr == kStunXorMappedAddress && !xor_mapped) xor_mapped = parse_address(value, true, id);
    else if (attr == kStunMappedAddress && !mapped) mapped = parse_address(value, false, id);
    else if (attr == kStunErrorCode && value.size() >= 4 && error_text.empty())
      error_text = std::to_string((value[2] & 0x07) * 100 + value[3]) + " " + printable(value.subspan(4));
    at += 4 + padded;
  }

  if (type == kStunBindingError)
    return invalid("error response " + (error_text.empty() ? std::string("without code") : error_text));
  if (type != kStunBindingSuccess) return invalid("unexpected message type " + std::to_string(type));
  if (xor_mapped) return *xor_mapped;
  if (mapped) return *mapped;
  return invalid("no mapped address");
}

std::string socket_address_text(const ip::udp::endpoint& endpoint) {
  const auto& address = endpoint.address();
  if (address.is_v6()) return "[" + address.to_string() + "]:" + std::to_string(endpoint.port());
  return address.to_string() + ":" + std::to_string(endpoint.port());
}

}  // namespace qvb_common::nat
