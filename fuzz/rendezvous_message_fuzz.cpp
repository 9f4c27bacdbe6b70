// Parses arbitrary frame payloads as rendezvous messages. Whatever parses must write back into
// exactly its encoded size and parse again, and writing that gives the same bytes again; a
// failed parse must carry one of the fixed decode texts.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "qvb_common/rendezvous/rendezvous_message.h"

namespace {

namespace rdv = qvb_common::rendezvous;

void check(bool ok) {
  if (!ok) __builtin_trap();
}

bool known_error(std::string_view text) {
  for (std::string_view fixed : {rdv::kUnexpectedEof, rdv::kUnexpectedWireType, rdv::kIncorrectTag,
                                 rdv::kIncorrectVarint, rdv::kInvalidUtf8, rdv::kOverRecursionLimit,
                                 rdv::kLimitOverflow, rdv::kNewLimitTooLarge, rdv::kOverMemoryBudget})
    if (text == fixed) return true;
  return text.starts_with(rdv::kValueTooLargeForU32) || text.starts_with(rdv::kValueTooLargeForI32);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto parsed = rdv::rendezvous_message_parse(std::span(data, size));
  if (!parsed) {
    check(known_error(parsed.error()));
    return 0;
  }
  auto written = rdv::rendezvous_message_write_to_bytes(*parsed);
  check(written.has_value() && written->size() == written->capacity());
  auto again = rdv::rendezvous_message_parse(written->bytes());
  check(again.has_value());
  auto rewritten = rdv::rendezvous_message_write_to_bytes(*again);
  check(rewritten.has_value() && rewritten->to_vector() == written->to_vector());
  return 0;
}
