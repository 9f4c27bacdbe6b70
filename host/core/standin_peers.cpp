// The stand-in core's peers: the recent sessions, the favourites and the discovered peers, each
// peer optionally online or with a remembered password. A script's "peers" entry sets them:
// {"peers": {"recent": [peer, ...], "lan": [peer, ...], "favs": [id, ...]}}, where a peer is the
// record the lists carry plus "online" and "remembered_password" (both false when absent). Without
// the entry there are two offline recent peers. Removals, aliases, forgotten passwords and
// favourites change what the next load answers, until the next script is set. The recent peers
// are kept in the stores ("recent_peers"): with a state file, the two default peers are seeded only
// into a new one, so a removal or rename outlives the program; a script's entry still replaces
// them. Nobody is online unless scripted: the stand-in reaches no peer.
#include <algorithm>
#include <mutex>
#include <set>
#include <string>

#include "standin_state.h"

namespace kestrine::standin {

namespace {

struct PeerLists {
  std::mutex mutex;
  bool seeded = false;
  uint64_t generation = 0;
  Json recent = Json::array();
  Json lan = Json::array();
  std::set<std::string> online;
  std::set<std::string> remembered;
};

PeerLists& lists() {
  static PeerLists state;
  return state;
}

Json defaultPeers() {
  return Json{{"recent", Json::array({{{"id", "123456789"}, {"username", "demo"}, {"hostname", "stand-in-host"},
                                       {"platform", "Linux"}, {"alias", ""}, {"tags", Json::array()}},
                                      {{"id", "987654321"}, {"username", "guest"}, {"hostname", "lab-pc"},
                                       {"platform", "Windows"}, {"alias", "Lab"}, {"tags", Json::array()}}})}};
}

std::string dumped(const Json& v) { return v.dump(-1, ' ', false, Json::error_handler_t::replace); }

std::string idOf(const Json& peer) {
  const auto it = peer.find("id");
  return it != peer.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Takes a script's peers in once per script; the aliases become the peers' stored alias option.
void ensureSeeded(Core& core, PeerLists& s) {
  const uint64_t generation = core.scriptGeneration();
  if (s.seeded && s.generation == generation) return;
  s.seeded = true;
  s.generation = generation;
  Json entry = core.scriptEntry("peers");
  const bool scripted = entry.is_object();
  // A kept list is what the user left it; the defaults only start a new state file.
  const Json kept = core.readStore({"recent_peers"});
  const bool keep = !scripted && core.keepsState() && kept.is_array();
  if (!scripted) entry = defaultPeers();
  if (keep) entry["recent"] = kept;
  s.online.clear();
  s.remembered.clear();
  auto take = [&](const char* name) {
    Json out = Json::array();
    const auto list = entry.find(name);
    if (list == entry.end() || !list->is_array()) return out;
    for (Json peer : *list) {
      const std::string id = idOf(peer);
      if (!peer.is_object() || id.empty()) continue;
      if (peer.value("online", false)) s.online.insert(id);
      if (peer.value("remembered_password", false)) s.remembered.insert(id);
      peer.erase("online");
      peer.erase("remembered_password");
      if (!keep) core.writeStore({"peer", id, "alias"}, peer.value("alias", std::string()));
      out.push_back(std::move(peer));
    }
    return out;
  };
  s.recent = take("recent");
  s.lan = take("lan");
  if (!keep) core.writeStore({"recent_peers"}, s.recent);
  if (entry.contains("favs") && entry["favs"].is_array()) core.writeStore({"favs"}, entry["favs"]);
}

// A list as a load event carries it: every record with its stored alias (the store forgets an
// empty text, so the record keeps the last alias set too).
Json withAliases(Core& core, const Json& peers) {
  Json out = Json::array();
  for (Json peer : peers) {
    const Json alias = core.readStore({"peer", idOf(peer), "alias"});
    if (alias.is_string()) peer["alias"] = alias;
    out.push_back(std::move(peer));
  }
  return out;
}

void setAlias(PeerLists& s, const std::string& id, const std::string& alias) {
  for (Json* list : {&s.recent, &s.lan})
    for (Json& p : *list)
      if (idOf(p) == id) p["alias"] = alias;
}

Json loadEvent(const char* name, const Json& peers) {
  std::string ids;
  for (const auto& p : peers) ids += (ids.empty() ? "" : ",") + idOf(p);
  return {{"name", name}, {"peers", dumped(peers)}, {"ids", ids}};
}

void eraseId(Json& list, const std::string& id) {
  Json out = Json::array();
  for (const Json& p : list)
    if (idOf(p) != id) out.push_back(p);
  list = std::move(out);
}

const Json* findPeer(const PeerLists& s, const std::string& id) {
  for (const Json* list : {&s.recent, &s.lan})
    for (const Json& p : *list)
      if (idOf(p) == id) return &p;
  return nullptr;
}

}  // namespace

void addPeerListHandlers(Core& core, std::unordered_map<std::string, Handler>& h) {
  auto locked = [&core](auto body) {
    return [&core, body](const Request& r) {
      PeerLists& s = lists();
      std::lock_guard lock(s.mutex);
      ensureSeeded(core, s);
      return body(s, r);
    };
  };
  // The alias is a peer option and the favourites a store: both must see the script's values.
  for (const char* reader : {"main_get_peer_option", "main_get_peer_option_sync", "main_get_fav", "main_store_fav"}) {
    Handler inner = h.at(reader);
    h[reader] = locked([inner](PeerLists&, const Request& r) { return inner(r); });
  }
  h["main_load_recent_peers"] = locked([&core](PeerLists& s, const Request&) {
    core.emitGlobal(loadEvent("load_recent_peers", withAliases(core, s.recent)));
    return Answer();
  });
  h["main_load_lan_peers"] = locked([&core](PeerLists& s, const Request&) {
    core.emitGlobal(loadEvent("load_lan_peers", withAliases(core, s.lan)));
    return Answer();
  });
  // The favourites in their stored order; one the core holds no record of is a bare id.
  h["main_load_fav_peers"] = locked([&core](PeerLists& s, const Request&) {
    const Json favs = core.readStore({"favs"});
    Json peers = Json::array();
    for (const Json& id : favs.is_array() ? favs : Json::array()) {
      if (!id.is_string()) continue;
      const Json* held = findPeer(s, id.get<std::string>());
      peers.push_back(held ? *held : Json{{"id", id}, {"alias", ""}, {"tags", Json::array()}});
    }
    core.emitGlobal(loadEvent("load_fav_peers", withAliases(core, peers)));
    return Answer();
  });
  // The list changes only once the file holds the change: a refused removal leaves the peer listed.
  h["main_remove_peer"] = locked([&core](PeerLists& s, const Request& r) {
    Json kept = s.recent;
    eraseId(kept, r.text("id"));
    if (std::string refused = core.writeStore({"recent_peers"}, kept); !refused.empty())
      return Answer::error("STORE_REFUSED", std::move(refused));
    s.recent = std::move(kept);
    return Answer();
  });
  h["main_remove_discovered"] = locked([](PeerLists& s, const Request& r) {
    eraseId(s.lan, r.text("id"));
    return Answer();
  });
  h["main_set_peer_alias"] = locked([&core](PeerLists& s, const Request& r) {
    if (std::string refused = core.writeStore({"peer", r.text("id"), "alias"}, r.text("alias")); !refused.empty())
      return Answer::error("STORE_REFUSED", std::move(refused));
    setAlias(s, r.text("id"), r.text("alias"));
    // The list's own copy only: a load shows the stored alias, which the file holds already.
    core.writeStore({"recent_peers"}, s.recent);
    return Answer();
  });
  // A peer the core still holds a record of: one of its recent sessions.
  h["main_peer_exists"] = locked([](PeerLists& s, const Request& r) {
    const std::string id = r.text("id");
    const bool held = std::any_of(s.recent.begin(), s.recent.end(), [&](const Json& p) { return idOf(p) == id; });
    return Answer{Json(held)};
  });
  h["main_peer_has_password"] = locked([](PeerLists& s, const Request& r) {
    return Answer{Json(s.remembered.count(r.text("id")) > 0)};
  });
  h["main_forget_password"] = locked([](PeerLists& s, const Request& r) {
    s.remembered.erase(r.text("id"));
    return Answer();
  });
  h["query_onlines"] = locked([&core](PeerLists& s, const Request& r) {
    std::string on, off;
    for (const auto& id : r.args.value("ids", Json::array())) {
      if (!id.is_string()) continue;
      std::string& into = s.online.count(id.get<std::string>()) ? on : off;
      into += (into.empty() ? "" : ",") + id.get<std::string>();
    }
    core.emitGlobal({{"name", "callback_query_onlines"}, {"onlines", on}, {"offlines", off}});
    return Answer();
  });
  // The stored record of a peer; one the core has not stored yet gets the empty record.
  h["main_get_peer_sync"] = locked([](PeerLists& s, const Request& r) {
    Json info = {{"username", ""}, {"hostname", ""}, {"platform", ""}};
    if (const Json* p = findPeer(s, r.text("id"))) {
      info = {{"username", p->value("username", "")}, {"hostname", p->value("hostname", "")},
              {"platform", p->value("platform", "")}};
    }
    return Answer{Json(dumped(Json{{"info", info}, {"port_forwards", Json::array()}}))};
  });
}

}  // namespace kestrine::standin
