// What the status line and the connection page read of the stand-in: the connection to the
// rendezvous server, whether it is the public one, and the peer of the last session (kept).
// The status follows the script's "home" entry, one step a call, the last one kept:
//   {"home": {"connect_status": ["connecting", "ready", "not_ready"]}}
// Without it the server counts as reached. A stopped service ("stop-service" "Y") is never ready.
#include <algorithm>
#include <memory>
#include <mutex>

#include "standin_hooks.h"
#include "standin_state.h"

namespace kestrine::standin {

namespace {

int statusNum(const std::string& step) {
  if (step == "connecting") return 0;
  if (step == "ready") return 1;
  return -1;
}

struct LastSession {
  std::mutex lock;
  uint64_t generation = 0;
  size_t turn = 0;
};

}  // namespace

void addConnectStatusHandlers(Core& core, std::unordered_map<std::string, Handler>& h) {
  auto state = std::make_shared<LastSession>();
  h["main_get_connect_status"] = [&core, state](const Request&) {
    int status = 1;
    const Json stopped = core.readStore({"options", "stop-service"});
    const Json home = core.scriptEntry("home");
    const Json steps = home.is_object() && home.contains("connect_status") ? home["connect_status"] : Json();
    if (stopped.is_string() && stopped.get<std::string>() == "Y") {
      status = -1;
    } else if (steps.is_array() && !steps.empty()) {
      std::lock_guard guard(state->lock);
      // A new script starts its sequence again.
      if (const uint64_t g = core.scriptGeneration(); g != state->generation) state->generation = g, state->turn = 0;
      const Json& step = steps[std::min(state->turn, steps.size() - 1)];
      ++state->turn;
      status = statusNum(step.is_string() ? step.get<std::string>() : std::string());
    }
    return Answer{Json(Json{{"status_num", status}, {"video_conn_count", 0}}.dump())};
  };
  h["main_is_using_public_server"] = [&core](const Request&) {
    const Json server = core.readStore({"options", "custom-rendezvous-server"});
    return Answer{Json(!server.is_string() || server.get<std::string>().empty())};
  };
  // Kept in the state file, as a core keeps it for the next start.
  h["main_get_last_remote_id"] = [&core](const Request&) {
    const Json id = core.readStore({"last_remote_id"});
    return Answer{Json(id.is_string() ? id.get<std::string>() : std::string())};
  };
  if (const auto added = h.find("session_add_sync"); added != h.end()) {
    h["session_add_sync"] = [&core, original = added->second](const Request& r) {
      Answer answer = original(r);
      if (answer.failed || answer.value != Json("")) return answer;
      // The session goes on without it; the UI does not read this call's answer, so the session
      // says why the peer will not be offered at the next start.
      if (std::string refused = core.writeStore({"last_remote_id"}, Json(r.text("id"))); !refused.empty()) {
        core.queueSessionEvent(r.text("sessionId"), Json{{"name", "toast"}, {"type", "warn-error"}, {"text", refused}}.dump(
                                                        -1, ' ', false, Json::error_handler_t::replace));
      }
      return answer;
    };
  }
}

}  // namespace kestrine::standin

// Forgets the peer of the last session, so "main_get_last_remote_id" answers "" as on a first start.
extern "C" KESTRINE_CORE_EXPORT void kestrine_standin_forget_last_session(void) {
  kestrine::standin::Core::get().writeStore({"last_remote_id"}, kestrine::standin::Json(""));
}
