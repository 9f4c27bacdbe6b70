#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "account_client.h"
#include "commands.h"
#include "http_client.h"

namespace launcher {

// One machine of the account as the side list shows it.
struct Peer {
  std::string id;
  std::string name;
  std::string os;
  std::string note;
  std::string alias;
  bool local = false;

  Json to_json() const;
};

// The account's address book as the server answered it. `book` is what the machines' aliases are read
// from; `well_formed` is false when the reply was not a book at all (a body or `data` text that does not
// parse, `data` of another kind, a body cut short). Such a reply must never be written back: `book` is
// then only the empty stand-in.
struct AddressBook {
  nlohmann::json book;
  bool well_formed = true;
};

// A device id as the product names peers: not empty, only ASCII letters, digits, "-" and "_". Checked
// before an id becomes a file name, a command-line argument or part of a link.
bool is_peer_id(std::string_view id);

// The empty address book: {"peers":[],"tags":[]}.
nlohmann::json empty_address_book();

// What GET /api/ab answered, judged: only a well-formed reply is a book that may be written back. An
// absent, null or empty `data` is an account without a book yet.
AddressBook read_address_book(const HttpResponse& reply, const std::string& body);

// The side list from the `data` array of the machine-list reply: elements without an id are left out,
// this computer is marked, aliases come from the address book, and the list is sorted by shown name.
std::vector<Peer> read_peer_list(const nlohmann::json& data, const LocalIdentity& local, const nlohmann::json& book);

// GET /api/ab with the given bearer token.
tl::expected<AddressBook, std::string> fetch_ab(const CommandContext& context, const std::string& token);

CommandResult list_peers(const CommandContext& context);
CommandResult rename_peer(const CommandContext& context, const std::string& id, const std::string& alias);

}  // namespace launcher
