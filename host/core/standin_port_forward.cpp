// The tunnels of port-forward sessions, kept in the peer's stored record under "port_forwards" as
// [local port, remote host, remote port], in the order they were added. A port-forward session
// listens on 127.0.0.1 at each of its peer's local ports from when the peer let it in (its
// password, code or session choice answered) until it ends, and forwards to the remote host and
// port as this computer reaches them (standin_tunnel.cpp): the pretend peer is this computer. Every
// refused tunnel is told to the session. An RDP request starts no RDP client, and the session says so.
#include <cstdio>
#include <set>

#include "standin_state.h"
#include "standin_tunnel.h"

namespace kestrine::standin {

namespace {

Json storedTunnels(Core& core, const std::string& peerId) {
  const Json v = core.readStore({"port_forwards", peerId});
  return v.is_array() ? v : Json::array();
}

bool validPort(int64_t port) { return port >= 1 && port <= 65535; }

// A box of the session that leaves it open ("custom"), with an OK button only.
void tell(Core& core, const std::string& sessionId, const std::string& type, const std::string& title,
          const std::string& body) {
  core.queueSessionEvent(sessionId, Json{{"name", "msgbox"},
                                         {"type", type},
                                         {"title", title},
                                         {"text", body},
                                         {"link", ""},
                                         {"hasRetry", ""}}
                                        .dump(-1, ' ', false, Json::error_handler_t::replace));
}

// The sessions that forward: started for port forwarding and not for RDP; and those of them that
// listen, as their peer let them in.
struct Forwarding {
  std::mutex lock;
  std::set<std::string> sessions;
  std::set<std::string> listening;
  bool has(const std::string& id) {
    std::lock_guard guard(lock);
    return sessions.count(id) != 0;
  }
  bool listens(const std::string& id) {
    std::lock_guard guard(lock);
    return listening.count(id) != 0;
  }
  // True once for a forwarding session: the caller opens its listeners.
  bool startListening(const std::string& id) {
    std::lock_guard guard(lock);
    return sessions.count(id) != 0 && listening.insert(id).second;
  }
  void forget(const std::string& id) {
    std::lock_guard guard(lock);
    sessions.erase(id);
    listening.erase(id);
  }
};

// Listens on every stored tunnel of the session's peer; each refusal is told to the session.
void listenOnStored(Core& core, Forwarding& forwarding, const std::string& sessionId, const std::string& peerId) {
  for (const Json& t : storedTunnels(core, peerId)) {
    if (!t.is_array() || t.size() != 3 || !t[0].is_number_integer() || !t[1].is_string() || !t[2].is_number_integer())
      continue;
    const std::string refused = tunnels::open(sessionId, t[0].get<int>(), t[1].get<std::string>(), t[2].get<int>());
    if (!refused.empty()) tell(core, sessionId, "custom-error", "Port Forward", refused);
  }
  // A session that ended meanwhile listens on nothing.
  if (!forwarding.listens(sessionId)) tunnels::closeAll(sessionId);
}

// Why a tunnel cannot be, whatever else listens: "" for one that can.
std::string invalidTunnel(int64_t local, const std::string& host, int64_t remote) {
  if (!validPort(local))
    return "Local port " + std::to_string(local) + " cannot be listened on: a port is from 1 to 65535";
  if (!validPort(remote))
    return "Remote port " + std::to_string(remote) + " cannot be reached: a port is from 1 to 65535";
  if (host.empty()) return "The remote host is empty";
  return {};
}

}  // namespace

void addPortForwardHandlers(Core& core, std::unordered_map<std::string, Handler>& h) {
  auto peerOf = [&core](const Request& r) { return core.sessionPeer(r.text("sessionId")); };
  auto forwarding = std::make_shared<Forwarding>();
  h["session_add_port_forward"] = [&core, peerOf, forwarding](const Request& r) {
    const std::string sessionId = r.text("sessionId");
    const std::string peer = peerOf(r);
    // Like the other calls of a session that is gone: nothing happens.
    if (peer.empty()) return Answer{Json()};
    const int64_t local = r.number("localPort");
    const int64_t remote = r.number("remotePort");
    const std::string host = r.text("remoteHost");
    if (const std::string invalid = invalidTunnel(local, host, remote); !invalid.empty()) {
      tell(core, sessionId, "custom-error", "Port Forward", invalid);
      return Answer::error("INVALID_TUNNEL", invalid);
    }
    Json tunnels = storedTunnels(core, peer);
    // A local port carries one tunnel: a second one for it is refused, and the user told.
    std::string refused;
    for (const Json& t : tunnels)
      if (t.is_array() && !t.empty() && t[0] == local) refused = "Local port " + std::to_string(local) + " is already forwarded";
    // Before the peer lets the session in, the tunnel is only kept: it listens from the login on.
    if (refused.empty() && forwarding->listens(sessionId)) {
      refused = tunnels::open(sessionId, static_cast<int>(local), host, static_cast<int>(remote));
      if (refused.empty() && !forwarding->listens(sessionId)) tunnels::close(sessionId, static_cast<int>(local));
    }
    if (!refused.empty()) {
      tell(core, sessionId, "custom-error", "Port Forward", refused);
      return Answer::error("TUNNEL_REFUSED", refused);
    }
    tunnels.push_back(Json::array({local, host, remote}));
    // A tunnel the file does not hold is no tunnel: it stops listening, and the page hears why.
    if (std::string unsaved = core.writeStore({"port_forwards", peer}, tunnels); !unsaved.empty()) {
      tunnels::close(sessionId, static_cast<int>(local));
      return Answer::error("STORE_REFUSED", std::move(unsaved));
    }
    return Answer{Json()};
  };
  h["session_remove_port_forward"] = [&core, peerOf](const Request& r) {
    const std::string peer = peerOf(r);
    if (peer.empty()) return Answer{Json()};
    const int64_t local = r.number("localPort");
    Json kept = Json::array();
    for (const Json& t : storedTunnels(core, peer))
      if (!(t.is_array() && !t.empty() && t[0] == local)) kept.push_back(t);
    // A removal the file does not take leaves the tunnel stored, and so listening.
    if (std::string unsaved = core.writeStore({"port_forwards", peer}, kept); !unsaved.empty())
      return Answer::error("STORE_REFUSED", std::move(unsaved));
    tunnels::close(r.text("sessionId"), static_cast<int>(local));
    return Answer{Json()};
  };
  h["session_new_rdp"] = [&core, peerOf](const Request& r) {
    const std::string peer = peerOf(r);
    std::fprintf(stderr, "stand-in: an RDP connection to %s was asked for; no RDP client is started\n",
                 peer.empty() ? "an unknown session" : peer.c_str());
    if (!peer.empty())
      tell(core, r.text("sessionId"), "custom-nocancel-info", "RDP",
           "No RDP client was started: the stand-in core has none, and its pretend peer is this computer.");
    return Answer{Json()};
  };
  // A port-forward session listens on its peer's stored tunnels from its login until it ends; a
  // peer that asks nothing lets it in at once.
  if (const auto added = h.find("session_add_sync"); added != h.end()) {
    h["session_add_sync"] = [&core, forwarding, original = added->second](const Request& r) {
      Answer a = original(r);
      if (a.failed || a.value != Json("") || !r.args.value("isPortForward", false) || r.args.value("isRdp", false))
        return a;
      const std::string sessionId = r.text("sessionId");
      {
        std::lock_guard guard(forwarding->lock);
        forwarding->sessions.insert(sessionId);
      }
      if (core.loggedIn(sessionId) && forwarding->startListening(sessionId))
        listenOnStored(core, *forwarding, sessionId, r.text("id"));
      return a;
    };
  }
  core.addLoginListener([&core, forwarding](const std::string& sessionId) {
    if (forwarding->startListening(sessionId)) listenOnStored(core, *forwarding, sessionId, core.sessionPeer(sessionId));
  });
  if (const auto closing = h.find("session_close"); closing != h.end()) {
    h["session_close"] = [forwarding, original = closing->second](const Request& r) {
      const std::string sessionId = r.text("sessionId");
      forwarding->forget(sessionId);
      tunnels::closeAll(sessionId);
      return original(r);
    };
  }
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
