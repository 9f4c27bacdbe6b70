// Parses arbitrary datagrams as STUN binding responses, both to the transaction the datagram
// names and to a fixed one. A parsed address must be IPv4 or IPv6 and come from a datagram that
// fits the header's length; a refusal must carry a text.
#include <cstddef>
#include <cstdint>
#include <span>

#include "qvb_common/nat/stun_message.h"

namespace {

namespace nat = qvb_common::nat;

void check(bool ok) {
  if (!ok) __builtin_trap();
}

void parse_against(std::span<const std::uint8_t> datagram, const nat::StunTransactionId& id) {
  auto parsed = nat::parse_stun_binding_response(datagram, id);
  if (!parsed) {
    check(!parsed.error().text.empty());
    return;
  }
  check(parsed->address().is_v4() || parsed->address().is_v6());
  check(datagram.size() >= nat::kStunHeaderSize && (datagram.size() - nat::kStunHeaderSize) % 4 == 0);
  check(!nat::socket_address_text(*parsed).empty());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> datagram(data, size);
  nat::StunTransactionId own{};
  if (size >= nat::kStunHeaderSize) std::copy(data + 8, data + 20, own.begin());
  parse_against(datagram, own);
  parse_against(datagram, nat::StunTransactionId{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12});
  return 0;
}
