// The machine list and the address book come from the account server. Any reply gives a list of
// peers with ids, at most one of them this computer, and a book; a book that did not arrive whole
// or well formed is never offered for writing back.
#include <cstddef>
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "peers.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  // The first byte says whether the book's reply arrived whole; the rest is the body.
  const bool complete = (data[0] & 1) != 0;
  const std::string body(reinterpret_cast<const char*>(data + 1), size - 1);

  launcher::HttpResponse reply;
  reply.status = 200;
  reply.body = body;
  reply.body_complete = complete;
  const launcher::AddressBook book = launcher::read_address_book(reply, body);
  if (!complete && book.well_formed) __builtin_trap();
  if (!book.well_formed && book.book != launcher::empty_address_book()) __builtin_trap();

  const nlohmann::json parsed = nlohmann::json::parse(body, nullptr, false);
  const nlohmann::json& list = parsed.is_object() && parsed.contains("data") ? parsed["data"] : parsed;
  const launcher::LocalIdentity local{"123456789", "", ""};
  const auto peers = launcher::read_peer_list(list, local, book.book);
  if (peers.size() > (list.is_array() ? list.size() : 0)) __builtin_trap();
  for (const auto& peer : peers) {
    if (peer.id.empty()) __builtin_trap();
    if (peer.local && peer.id != local.device_id) __builtin_trap();
    (void)peer.to_json().dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  }
  return 0;
}
