#include "peers.h"

#include <algorithm>

#include "account_client.h"
#include "state.h"
#include "strict_json.h"
#include "text_util.h"
#include "unicode_text.h"

namespace launcher {

namespace {

using nlohmann::json;

constexpr std::size_t kMaxAliasChars = 40;

std::string text_member(const json& object, const char* key) {
  if (!object.is_object()) return {};
  const auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::string compact(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

void give_aliases(std::vector<Peer>& peers, const json& book) {
  if (!book.is_object()) return;
  const auto entries = book.find("peers");
  if (entries == book.end() || !entries->is_array()) return;
  for (Peer& peer : peers) {
    for (const json& entry : *entries) {
      if (!entry.is_object()) continue;
      const auto id = entry.find("id");
      if (id == entry.end() || !id->is_string() || id->get_ref<const std::string&>() != peer.id) continue;
      peer.alias = text_member(entry, "alias");
      break;
    }
  }
}

void sort_peers(std::vector<Peer>& peers) {
  std::vector<std::pair<std::string, Peer>> keyed;
  keyed.reserve(peers.size());
  for (Peer& peer : peers) keyed.emplace_back(lower_case(peer.alias.empty() ? peer.name : peer.alias), std::move(peer));
  // std::string compares bytes as unsigned, which is UTF-8 code point order.
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  peers.clear();
  for (auto& [key, peer] : keyed) peers.push_back(std::move(peer));
}

}  // namespace

bool is_peer_id(std::string_view id) {
  return !id.empty() && std::all_of(id.begin(), id.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
  });
}

Json Peer::to_json() const {
  Json out = Json::object();
  out["id"] = id;
  out["name"] = name;
  out["os"] = os;
  out["note"] = note;
  out["alias"] = alias;
  out["local"] = local;
  return out;
}

json empty_address_book() { return json{{"peers", json::array()}, {"tags", json::array()}}; }

AddressBook read_address_book(const HttpResponse& reply, const std::string& body) {
  if (!reply.body_complete) return {empty_address_book(), false};
  if (trim_unicode(body).empty()) return {empty_address_book(), true};
  // The book is copied and written back whole, which recurses once per level.
  if (!json_depth_within_limit(body)) return {empty_address_book(), false};
  const json parsed = json::parse(body, nullptr, false);
  if (!parsed.is_object()) return {empty_address_book(), false};
  const auto data = parsed.find("data");
  if (data == parsed.end() || data->is_null()) return {empty_address_book(), true};
  if (data->is_object()) return {*data, true};
  if (!data->is_string()) return {empty_address_book(), false};
  const std::string& text = data->get_ref<const std::string&>();
  if (trim_unicode(text).empty()) return {empty_address_book(), true};
  if (!json_depth_within_limit(text)) return {empty_address_book(), false};
  json book = json::parse(text, nullptr, false);
  if (book.is_discarded()) return {empty_address_book(), false};
  return {std::move(book), true};
}

std::vector<Peer> read_peer_list(const json& data, const LocalIdentity& local, const json& book) {
  std::vector<Peer> peers;
  if (!data.is_array()) return peers;
  for (const json& element : data) {
    const std::string id = text_member(element, "id");
    if (id.empty()) continue;
    Peer peer;
    peer.id = id;
    if (const auto info = element.find("info"); info != element.end()) {
      peer.name = text_member(*info, "device_name");
      peer.os = text_member(*info, "os");
    }
    peer.note = text_member(element, "note");
    peers.push_back(std::move(peer));
  }

  const std::size_t this_computer = find_this_computer(data, local);
  // Matched by its hardware id, the element may carry no id of its own: then no entry is this computer.
  const std::string local_id = this_computer != std::string::npos ? text_member(data[this_computer], "id") : std::string();
  if (!local_id.empty()) {
    for (Peer& peer : peers) peer.local = peer.id == local_id;
  }
  give_aliases(peers, book);
  sort_peers(peers);
  return peers;
}

tl::expected<AddressBook, std::string> fetch_ab(const CommandContext& context, const std::string& token) {
  auto client = account_http(context);
  if (!client) return tl::unexpected(client.error());
  auto reply = client->send(get_request(context.settings.api_base + "/api/ab", token));
  if (!reply) return tl::unexpected(reply.error());
  const std::string body = reply->body_complete ? utf8_lossy(reply->body) : std::string();
  log_line(context, "GET /api/ab → " + status_text(reply->status) + "：" + clip(mask(context, body), 500));
  if (!is_success(reply->status)) return tl::unexpected(api_error(body, account_text::kAbReadFailed));
  return read_address_book(*reply, body);
}

CommandResult list_peers(const CommandContext& context) {
  const State state = load_state(context.layout);
  auto client = account_http(context);
  if (!client) return tl::unexpected(client.error());
  auto reply = client->send(get_request(context.settings.api_base + kPeersPath, state.token));
  if (!reply) return tl::unexpected(std::string(account_text::kNoConnection));
  const std::string body = reply->body_complete ? utf8_lossy(reply->body) : std::string();
  log_line(context, "获取电脑列表 → " + status_text(reply->status) + "：" + clip(mask(context, body), 1200));
  if (reply->status == 401) return tl::unexpected(std::string(account_text::kSessionExpired));
  if (!is_success(reply->status)) return tl::unexpected(api_error(body, account_text::kListFailed));
  const json parsed = json::parse(body, nullptr, false);
  if (parsed.is_discarded()) return tl::unexpected(std::string(account_text::kBadFormat));

  static const json kNoData = json::array();
  const auto data_it = parsed.is_object() ? parsed.find("data") : parsed.end();
  const json& data = data_it != parsed.end() && data_it->is_array() ? *data_it : kNoData;

  const LocalIdentity local = local_identity(context);
  // Aliases only decorate the list: an unreadable book costs the aliases, not the list.
  json book = json::object();
  if (auto fetched = fetch_ab(context, state.token)) {
    book = std::move(fetched->book);
  } else {
    log_line(context, "读取自定义名称失败（不影响列表）：" + fetched.error());
  }
  const std::vector<Peer> peers = read_peer_list(data, local, book);
  Json answer = Json::array();
  for (const Peer& peer : peers) answer.push_back(peer.to_json());
  return answer;
}

CommandResult rename_peer(const CommandContext& context, const std::string& id, const std::string& alias) {
  if (!is_peer_id(id)) return tl::unexpected(std::string(account_text::kBadPeerId));
  const std::string trimmed = trim_unicode(alias);
  if (char_count(trimmed) > kMaxAliasChars) return tl::unexpected(std::string(account_text::kAliasTooLong));

  const State state = load_state(context.layout);
  auto fetched = fetch_ab(context, state.token);
  if (!fetched) return tl::unexpected(fetched.error());
  // Writing back anything but the book the server really holds would replace the whole book.
  if (!fetched->well_formed) return tl::unexpected(std::string(account_text::kAbBadFormat));
  json book = std::move(fetched->book);
  if (book.is_null()) book = json::object();
  if (!book.is_object()) return tl::unexpected(std::string(account_text::kAbBadFormat));

  json& entries = book["peers"];
  if (!entries.is_array()) entries = json::array();
  auto existing = std::find_if(entries.begin(), entries.end(), [&](const json& entry) {
    if (!entry.is_object()) return false;
    const auto entry_id = entry.find("id");
    return entry_id != entry.end() && entry_id->is_string() && entry_id->get_ref<const std::string&>() == id;
  });
  if (existing != entries.end()) {
    (*existing)["alias"] = trimmed;
  } else {
    entries.push_back(json{{"alias", trimmed},
                           {"hostname", ""},
                           {"id", id},
                           {"platform", ""},
                           {"tags", json::array()},
                           {"username", ""}});
  }
  for (json& entry : entries) {
    if (!entry.is_object()) continue;
    entry.erase("created_at");
    entry.erase("updated_at");
  }

  auto client = account_http(context);
  if (!client) return tl::unexpected(client.error());
  auto reply = client->send(post_json_request(context.settings.api_base + "/api/ab",
                                                compact(json{{"data", compact(book)}}), state.token));
  if (!reply) return tl::unexpected(std::string(account_text::kNoConnection));
  const std::string body = reply->body_complete ? utf8_lossy(reply->body) : std::string();
  log_line(context, "改名 " + id + " → " + debug_quoted(trimmed) + "：POST /api/ab → " + status_text(reply->status) +
                        " " + clip(mask(context, body), 300));
  if (!is_success(reply->status)) return tl::unexpected(api_error(body, account_text::kAbSaveFailed));
  return Json(nullptr);
}

}  // namespace launcher
