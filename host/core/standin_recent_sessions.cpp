// The stand-in core's pretend recent-session store behind the address book's sync: the peers
// that sessions stored (their id, user, host, platform and password hash), and which of them were
// stored since the UI last asked. Nothing connects: tests fill the store through the in-process
// hook kestrine_standin_recent_sessions.
#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "standin_hooks.h"
#include "standin_state.h"

namespace kestrine::standin {

namespace {

struct RecentState {
  std::mutex mutex;
  std::vector<Json> peers;         // in the order first stored
  std::vector<std::string> fresh;  // ids stored since the last main_get_new_stored_peers
};

RecentState& recent() {
  static RecentState state;
  return state;
}

std::string dumped(const Json& v) { return v.dump(-1, ' ', false, Json::error_handler_t::replace); }

}  // namespace

void addRecentSessionHandlers(Core&, std::unordered_map<std::string, Handler>& h) {
  h["main_get_new_stored_peers"] = [](const Request&) {
    RecentState& s = recent();
    std::lock_guard lock(s.mutex);
    Json ids = Json::array();
    for (const std::string& id : s.fresh) ids.push_back(id);
    s.fresh.clear();
    return Answer{Json(dumped(ids))};
  };
  // The filter is a JSON list of ids; the empty list asks for every stored peer.
  h["main_load_recent_peers_for_ab"] = [](const Request& r) {
    const Json filter = Json::parse(r.text("filter"), nullptr, false);
    if (!filter.is_array()) return Answer{Json("")};
    RecentState& s = recent();
    std::lock_guard lock(s.mutex);
    Json out = Json::array();
    for (const Json& p : s.peers) {
      if (filter.empty() || std::find(filter.begin(), filter.end(), p["id"]) != filter.end()) out.push_back(p);
    }
    return Answer{Json(dumped(out))};
  };
}

}  // namespace kestrine::standin

using kestrine::standin::Json;

// {"store": [peer, ...]} records sessions with these peers (a peer with an id already held
// replaces it) and marks their ids newly stored; {"reset": true} forgets every peer. Returns the
// number of peers held, or -1 for text that is neither (or a peer without a text "id").
extern "C" KESTRINE_CORE_EXPORT int32_t kestrine_standin_recent_sessions(const char* json) {
  using namespace kestrine::standin;
  const Json action = Json::parse(json == nullptr ? "" : json, nullptr, false);
  if (!action.is_object()) return -1;
  RecentState& s = recent();
  std::lock_guard lock(s.mutex);
  if (action.contains("reset") && action["reset"] == true) {
    s.peers.clear();
    s.fresh.clear();
    return 0;
  }
  const auto store = action.find("store");
  if (store == action.end() || !store->is_array()) return -1;
  for (const Json& p : *store) {
    if (!p.is_object() || !p.contains("id") || !p["id"].is_string()) return -1;
  }
  for (const Json& p : *store) {
    const std::string id = p["id"].get<std::string>();
    auto held = std::find_if(s.peers.begin(), s.peers.end(), [&](const Json& q) { return q["id"] == id; });
    if (held != s.peers.end()) {
      *held = p;
    } else {
      s.peers.push_back(p);
    }
    if (std::find(s.fresh.begin(), s.fresh.end(), id) == s.fresh.end()) s.fresh.push_back(id);
  }
  return static_cast<int32_t>(s.peers.size());
}
