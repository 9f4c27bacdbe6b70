// The tunnels of port-forward sessions, kept in the peer's stored record under "port_forwards" as
// [local port, remote host, remote port], in the order they were added. The stand-in only keeps
// the list: it listens on no local port and opens no connection, and an RDP request is only noted.
#include <cstdio>

#include "standin_state.h"

namespace kestrine::standin {

namespace {

Json storedTunnels(Core& core, const std::string& peerId) {
  const Json v = core.readStore({"port_forwards", peerId});
  return v.is_array() ? v : Json::array();
}

bool validPort(int64_t port) { return port >= 0 && port <= 65535; }

}  // namespace

void addPortForwardHandlers(Core& core, std::unordered_map<std::string, Handler>& h) {
  auto peerOf = [&core](const Request& r) { return core.sessionPeer(r.text("sessionId")); };
  h["session_add_port_forward"] = [&core, peerOf](const Request& r) {
    const std::string peer = peerOf(r);
    // Like the other calls of a session that is gone: nothing happens.
    if (peer.empty()) return Answer{Json()};
    const int64_t local = r.number("localPort");
    const int64_t remote = r.number("remotePort");
    const std::string host = r.text("remoteHost");
    if (!validPort(local) || !validPort(remote) || host.empty()) return Answer::error("INVALID_TUNNEL", "A port outside 0 to 65535 or an empty host");
    Json tunnels = storedTunnels(core, peer);
    // A local port carries one tunnel: a second one for it is refused, and the list shows that.
    for (const Json& t : tunnels)
      if (t.is_array() && !t.empty() && t[0] == local) return Answer{Json()};
    tunnels.push_back(Json::array({local, host, remote}));
    core.writeStore({"port_forwards", peer}, tunnels);
    return Answer{Json()};
  };
  h["session_remove_port_forward"] = [&core, peerOf](const Request& r) {
    const std::string peer = peerOf(r);
    if (peer.empty()) return Answer{Json()};
    const int64_t local = r.number("localPort");
    Json kept = Json::array();
    for (const Json& t : storedTunnels(core, peer))
      if (!(t.is_array() && !t.empty() && t[0] == local)) kept.push_back(t);
    core.writeStore({"port_forwards", peer}, kept);
    return Answer{Json()};
  };
  h["session_new_rdp"] = [peerOf](const Request& r) {
    const std::string peer = peerOf(r);
    std::fprintf(stderr, "stand-in: an RDP connection to %s was asked for; no RDP client is started\n",
                 peer.empty() ? "an unknown session" : peer.c_str());
    return Answer{Json()};
  };
  // The stored record as the other handlers make it, with this peer's tunnels.
  if (const auto found = h.find("main_get_peer_sync"); found != h.end()) {
    h["main_get_peer_sync"] = [&core, original = found->second](const Request& r) {
      Answer a = original(r);
      if (a.failed || !a.value.is_string()) return a;
      Json record = Json::parse(a.value.get<std::string>(), nullptr, false);
      if (!record.is_object()) return a;
      record["port_forwards"] = storedTunnels(core, r.text("id"));
      return Answer{Json(record.dump(-1, ' ', false, Json::error_handler_t::replace))};
    };
  }
}

}  // namespace kestrine::standin
