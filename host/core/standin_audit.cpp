// The audit record of the pretend connection: its audit server, GUID and last note come from the
// script's "peer" entry ("audit_server", "audit_guid", "last_note"); a GUID the UI looked up and a
// note sent during the session replace them for that session. Without them a session has none.
#include "standin_state.h"

namespace kestrine::standin {

namespace {

std::string peerText(Core& core, const char* key) {
  const Json peer = core.scriptPeer();
  if (!peer.is_object()) return {};
  const auto it = peer.find(key);
  return it != peer.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The session's own value, else the script's.
std::string sessionOrScript(Core& core, const std::string& sessionId, const char* setting, const char* key) {
  const Json own = core.sessionSetting(sessionId, setting);
  return own.is_string() ? own.get<std::string>() : peerText(core, key);
}

}  // namespace

void addSessionAuditHandlers(Core& core, std::unordered_map<std::string, Handler>& h) {
  // The record types of a connection ("conn", and "conn/active" for the GUID lookup) share one server.
  h["session_get_audit_server_sync"] = [&core](const Request& r) {
    const std::string type = r.text("typ");
    const bool conn = type == "conn" || type.rfind("conn/", 0) == 0;
    return Answer{Json(conn && core.hasSession(r.text("sessionId")) ? peerText(core, "audit_server") : std::string())};
  };
  h["session_get_audit_guid"] = [&core](const Request& r) {
    return Answer{Json(sessionOrScript(core, r.text("sessionId"), "audit:guid", "audit_guid"))};
  };
  h["session_set_audit_guid"] = [&core](const Request& r) {
    core.setSessionSetting(r.text("sessionId"), "audit:guid", r.text("guid"));
    return Answer{Json()};
  };
  h["session_get_last_audit_note"] = [&core](const Request& r) {
    return Answer{Json(sessionOrScript(core, r.text("sessionId"), "audit:note", "last_note"))};
  };
  h["session_send_note"] = [&core](const Request& r) {
    core.setSessionSetting(r.text("sessionId"), "audit:note", r.text("note"));
    return Answer{Json()};
  };
  // The pretend connection belongs to its one session: closing the session ends it.
  h["will_session_close_close_session"] = [&core](const Request& r) {
    return Answer{Json(core.hasSession(r.text("sessionId")))};
  };
}

}  // namespace kestrine::standin
