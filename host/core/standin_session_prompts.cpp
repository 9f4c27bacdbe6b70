// The pretend peer's questions while a session connects: its session password, its two-factor
// secret, an OS account ({"os_account": {"username": u, "password": p}}, asked as a terminal's
// administrator login is) and its Windows sessions come from the script's "peer" entry, and the
// answers are checked against them. Without a "peer" entry a session connects without asking anything.
// A reconnect asks the same questions again.
#include <ctime>
#include <mutex>
#include <set>

#include "standin_state.h"
#include "totp.h"

namespace kestrine::standin {

namespace {

std::string text(const Json& v) { return v.dump(-1, ' ', false, Json::error_handler_t::replace); }

Json msgbox(const std::string& type, const std::string& title, const std::string& body) {
  return {{"name", "msgbox"}, {"type", type}, {"title", title}, {"text", body}, {"link", ""}, {"hasRetry", ""}};
}

void emit(Core& core, const std::string& sessionId, const Json& event) { core.queueSessionEvent(sessionId, text(event)); }

// The sessions asked for the OS account, and those that gave it.
struct OsAccounts {
  std::mutex lock;
  std::set<std::string> asked;
  std::set<std::string> given;
};
OsAccounts& osAccounts() {
  static OsAccounts a;
  return a;
}

bool asksOsAccount(const Json& peer) { return peer.contains("os_account") && peer["os_account"].is_object(); }

void forgetOsAccount(const std::string& sessionId) {
  OsAccounts& a = osAccounts();
  std::lock_guard guard(a.lock);
  a.asked.erase(sessionId);
  a.given.erase(sessionId);
}

bool askedOsAccount(const std::string& sessionId) {
  OsAccounts& a = osAccounts();
  std::lock_guard guard(a.lock);
  return a.asked.count(sessionId) != 0 && a.given.count(sessionId) == 0;
}

// What follows an accepted password: the code, else the session choice and the scripted boxes.
void afterPassword(Core& core, const std::string& sessionId, const Json& peer);

bool asksSessionChoice(const Json& peer) {
  return peer.contains("windows_sessions") && peer["windows_sessions"].is_array() && !peer["windows_sessions"].empty();
}

void connected(Core& core, const std::string& sessionId, const Json& peer) {
  if (asksOsAccount(peer)) {
    OsAccounts& a = osAccounts();
    std::unique_lock guard(a.lock);
    if (a.given.count(sessionId) == 0) {
      a.asked.insert(sessionId);
      guard.unlock();
      // The OS account alone: the session's password, if the peer has one, is settled by now, and
      // a prompt asking for it again would take a password that nothing checks.
      emit(core, sessionId, msgbox("terminal-admin-login", "OS Account", ""));
      return;
    }
  }
  if (asksSessionChoice(peer)) {
    emit(core, sessionId, {{"name", "set_multiple_windows_session"}, {"windows_sessions", text(peer["windows_sessions"])}});
    return;
  }
  // Before the scripted boxes, so the peer's information does not close them.
  core.completeLogin(sessionId);
  if (peer.contains("msgboxes") && peer["msgboxes"].is_array()) {
    for (const Json& box : peer["msgboxes"]) {
      if (box.is_object())
        emit(core, sessionId, msgbox(box.value("type", ""), box.value("title", ""), box.value("text", "")));
    }
  }
}

void afterPassword(Core& core, const std::string& sessionId, const Json& peer) {
  if (peer.value("totp_secret", std::string()).empty()) {
    connected(core, sessionId, peer);
    return;
  }
  emit(core, sessionId, msgbox("input-2fa", "2FA", ""));
}

}  // namespace

bool peerAsksAtStart(const Json& peer) {
  return peer.is_object() &&
         (peer.contains("password") || peer.contains("totp_secret") || asksOsAccount(peer) || asksSessionChoice(peer));
}

void promptAtSessionStart(Core& core, const std::string& sessionId) {
  const Json peer = core.scriptPeer();
  if (!peer.is_object()) return;
  if (peer.contains("password")) {
    emit(core, sessionId, msgbox("input-password", "Password Required", ""));
    return;
  }
  afterPassword(core, sessionId, peer);
}

void addSessionPromptHandlers(Core& core, std::unordered_map<std::string, Handler>& h) {
  h["session_login"] = [&core](const Request& r) {
    const Json peer = core.scriptPeer();
    if (!peer.is_object()) return Answer{Json()};
    const std::string sessionId = r.text("sessionId");
    if (askedOsAccount(sessionId)) {
      const Json& account = peer.contains("os_account") ? peer["os_account"] : Json();
      const bool right = account.is_object() && account.value("username", Json()) == Json(r.text("osUsername")) &&
                         account.value("password", Json()) == Json(r.text("osPassword"));
      if (!right) {
        emit(core, sessionId, msgbox("terminal-admin-login", "OS Account", "Wrong OS account"));
        return Answer{Json()};
      }
      {
        OsAccounts& a = osAccounts();
        std::lock_guard guard(a.lock);
        a.given.insert(sessionId);
      }
      connected(core, sessionId, peer);
      return Answer{Json()};
    }
    if (peer.contains("password") && r.text("password") != peer.value("password", std::string())) {
      emit(core, sessionId, msgbox("re-input-password", "Password Error", "Wrong Password"));
      return Answer{Json()};
    }
    afterPassword(core, sessionId, peer);
    return Answer{Json()};
  };
  h["session_send2fa"] = [&core](const Request& r) {
    const Json peer = core.scriptPeer();
    if (!peer.is_object()) return Answer{Json()};
    const std::string sessionId = r.text("sessionId");
    const auto key = base32Decode(peer.value("totp_secret", std::string()));
    // An unreadable secret accepts no code: a check that cannot run never lets anyone in.
    if (!key || key->empty() || !totpAccepts(*key, r.text("code"), static_cast<int64_t>(std::time(nullptr)))) {
      emit(core, sessionId, msgbox("input-2fa", "2FA", "Wrong 2FA Code"));
      return Answer{Json()};
    }
    connected(core, sessionId, peer);
    return Answer{Json()};
  };
  h["session_get_enable_trusted_devices"] = [&core](const Request&) {
    const Json peer = core.scriptPeer();
    return Answer{Json(peer.is_object() && peer.value("trusted_devices", false))};
  };
  if (const auto closing = h.find("session_close"); closing != h.end()) {
    h["session_close"] = [original = closing->second](const Request& r) {
      forgetOsAccount(r.text("sessionId"));
      return original(r);
    };
  }
  // A new connection to the same peer: it asks its questions again, as it did at the start.
  h["session_reconnect"] = [&core](const Request& r) {
    const std::string sessionId = r.text("sessionId");
    forgetOsAccount(sessionId);
    if (core.reconnectSession(sessionId)) promptAtSessionStart(core, sessionId);
    return Answer{Json()};
  };
  h["session_send_selected_session_id"] = [&core](const Request& r) {
    Json peer = core.scriptPeer();
    if (!peer.is_object()) return Answer{Json()};
    peer.erase("windows_sessions");  // chosen: the remaining steps follow
    connected(core, r.text("sessionId"), peer);
    return Answer{Json()};
  };
}

}  // namespace kestrine::standin
