// The stand-in core's pretend incoming connections: the list the connection-manager window shows,
// the calls that change it, and the events a real core sends the --cm instance when a remote side
// connects, ends its connection or asks for a voice call. Clients come from a scenario file
// (KESTRINE_STANDIN_CM: {"clients": [...], "can_elevate": bool, "click_time": ms, "chat": [...],
// "file_log": [...], "later": [...]}) and from the in-process hook kestrine_standin_cm. "later" holds
// what remote sides do once the manager is up, each entry an action of that hook with its
// "after_ms" (a new request, a chat, an end, a voice call).
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "standin_hooks.h"
#include "standin_state.h"

namespace kestrine::standin {

namespace {

struct CmState {
  std::mutex mutex;
  std::vector<Json> clients;  // in the core's order
  std::vector<Json> chats;    // {"id", "text"} said by a remote side, replayed to a new manager
  std::vector<Json> fileLog;  // cm_file_transfer_log payloads, replayed likewise
  std::vector<Json> later;    // hook actions of the scenario, run once the manager is up
  // A manager started and has not read its list yet: the scenario's chat and file actions wait for
  // that read, since a manager drops events that reach it before it can place them.
  bool replayOwed = false;
  bool canElevate = false;
  double clickTime = 0;  // the last pretend remote click, ms since the epoch; 0: none
  int nextId = 1;
};

CmState& cm() {
  static CmState state;
  return state;
}

std::string text(const Json& v) { return v.dump(-1, ' ', false, Json::error_handler_t::replace); }

// A whole client record: the given members over the defaults of a pending remote-desktop client.
Json completeClient(const Json& given, int fallbackId) {
  Json c = Json::object();
  c["id"] = fallbackId;
  c["authorized"] = false;
  c["is_file_transfer"] = false;
  c["is_view_camera"] = false;
  c["is_terminal"] = false;
  c["port_forward"] = "";
  c["name"] = "";
  c["avatar"] = "";
  c["peer_id"] = "";
  for (const char* p : {"keyboard", "clipboard", "audio", "file", "restart", "recording"}) c[p] = true;
  c["block_input"] = false;
  c["privacy_mode"] = false;
  c["disconnected"] = false;
  c["from_switch"] = false;
  c["in_voice_call"] = false;
  c["incoming_voice_call"] = false;
  if (given.is_object()) {
    for (auto it = given.begin(); it != given.end(); ++it) c[it.key()] = it.value();
  }
  return c;
}

Json* find(CmState& s, int64_t id) {
  for (auto& c : s.clients) {
    if (c.value("id", int64_t(-1)) == id) return &c;
  }
  return nullptr;
}

void erase(CmState& s, int64_t id) {
  std::erase_if(s.clients, [id](const Json& c) { return c.value("id", int64_t(-1)) == id; });
}

bool toCm(const std::string& appType) { return appType == "cm"; }

void emitClient(Core& core, const char* event, const Json& client) {
  core.emitGlobal({{"name", event}, {"client", text(client)}}, toCm);
}

void emitChat(Core& core, const Json& chat) {
  core.emitGlobal({{"name", "chat_server_mode"}, {"id", std::to_string(chat.value("id", int64_t(0)))},
                   {"text", chat.value("text", std::string())}},
                  toCm);
}

// One payload: {"transfer": record or list | "remove" | "create_dir" | "rename": record}; each value
// travels as JSON text, as a real core sends it.
void emitFileLog(Core& core, const Json& payload) {
  Json event = {{"name", "cm_file_transfer_log"}};
  for (auto it = payload.begin(); it != payload.end(); ++it) event[it.key()] = text(it.value());
  core.emitGlobal(event, toCm);
}

void emitRemoved(Core& core, int64_t id, bool close) {
  core.emitGlobal({{"name", "on_client_remove"}, {"id", std::to_string(id)}, {"close", close ? "true" : "false"}}, toCm);
}

// A scenario entry's "after_ms" has the remote side act that long after the entry before it, as a
// transfer in progress reports again a second later. Timed entries run on a thread of their own,
// stopped and joined at exit before the core goes.
class TimedReplay {
 public:
  static TimedReplay& get() {
    static TimedReplay* replay = [] {
      auto* r = new TimedReplay;
      std::atexit([] { TimedReplay::get().stop(); });
      return r;
    }();
    return *replay;
  }
  void start(std::vector<Json> entries, std::function<void(const Json&)> emit) {
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    threads_.emplace_back([this, entries = std::move(entries), emit = std::move(emit)] {
      for (const Json& e : entries) {
        std::unique_lock lock(mutex_);
        if (changed_.wait_for(lock, std::chrono::milliseconds(delayOf(e)), [this] { return stopping_; })) return;
        lock.unlock();
        emit(e);
      }
    });
  }
  static int64_t delayOf(const Json& e) {
    const auto it = e.find("after_ms");
    return it != e.end() && it->is_number_integer() ? std::max<int64_t>(0, it->get<int64_t>()) : 0;
  }

 private:
  void stop() {
    std::vector<std::thread> threads;
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
      threads.swap(threads_);
    }
    changed_.notify_all();
    for (auto& t : threads) t.join();
  }
  std::mutex mutex_;
  std::condition_variable changed_;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

// Sends a list's entries in order: those up to the first timed one at once, the rest as timed.
void replay(const std::vector<Json>& entries, std::function<void(const Json&)> emit) {
  size_t i = 0;
  for (; i < entries.size() && TimedReplay::delayOf(entries[i]) == 0; ++i) emit(entries[i]);
  if (i < entries.size()) TimedReplay::get().start({entries.begin() + static_cast<std::ptrdiff_t>(i), entries.end()}, std::move(emit));
}

void loadScenario() {
  const char* path = std::getenv("KESTRINE_STANDIN_CM");
  if (path == nullptr || *path == '\0') return;
  std::ifstream in(path);
  std::stringstream body;
  body << in.rdbuf();
  const Json scenario = Json::parse(body.str(), nullptr, false);
  if (!in || !scenario.is_object()) {
    std::fprintf(stderr, "stand-in: unreadable connection-manager scenario %s\n", path);
    return;
  }
  CmState& s = cm();
  std::lock_guard lock(s.mutex);
  for (const Json& c : scenario.value("clients", Json::array())) {
    Json client = completeClient(c, s.nextId);
    s.nextId = std::max<int>(s.nextId, client.value("id", 0) + 1);
    s.clients.push_back(std::move(client));
  }
  s.canElevate = scenario.value("can_elevate", false);
  s.clickTime = scenario.value("click_time", 0.0);
  for (const Json& c : scenario.value("chat", Json::array())) {
    if (c.is_object()) s.chats.push_back(c);
  }
  for (const Json& f : scenario.value("file_log", Json::array())) {
    if (f.is_object()) s.fileLog.push_back(f);
  }
  for (const Json& a : scenario.value("later", Json::array())) {
    if (a.is_object()) s.later.push_back(a);
  }
}

}  // namespace

void cmGlobalStreamOpened(Core& core, const std::string& appType) {
  if (!toCm(appType)) return;
  std::vector<Json> clients;
  {
    CmState& s = cm();
    std::lock_guard lock(s.mutex);
    clients = s.clients;
    s.replayOwed = !s.chats.empty() || !s.fileLog.empty() || !s.later.empty();
  }
  // A real core announces each connection it holds to a connection manager that starts.
  for (const Json& c : clients) emitClient(core, "add_connection", c);
}

void addCmHandlers(Core& core, std::unordered_map<std::string, Handler>& h) {
  loadScenario();
  h["cm_get_clients_state"] = [&core](const Request&) {
    CmState& s = cm();
    std::lock_guard lock(s.mutex);
    Answer a{text(Json(s.clients))};
    if (s.replayOwed) {
      // The stream opens while the manager is still starting, before anything of it listens; its first
      // read of the list says its window is up. The remote sides act after that reply, as real ones
      // act on a connection the manager already shows.
      s.replayOwed = false;
      a.then = [&core, chats = s.chats, fileLog = s.fileLog, later = s.later] {
        replay(chats, [&core](const Json& c) { emitChat(core, c); });
        replay(fileLog, [&core](const Json& f) {
          Json payload = f;
          payload.erase("after_ms");
          emitFileLog(core, payload);
        });
        replay(later, [](const Json& action) {
          Json act = action;
          act.erase("after_ms");
          if (kestrine_standin_cm(text(act).c_str()) < 0) std::fprintf(stderr, "stand-in: unusable \"later\" entry %s\n", text(action).c_str());
        });
      };
    }
    return a;
  };
  // The local user's chat reaches the remote side; nothing comes back.
  h["cm_send_chat"] = [](const Request&) { return Answer{Json()}; };
  // The pretend remote user repeats what the session's user wrote.
  h["session_send_chat"] = [&core](const Request& r) {
    core.queueSessionEvent(r.text("sessionId"), text({{"name", "chat_client_mode"}, {"text", r.text("text")}}));
    return Answer{Json()};
  };
  h["cm_get_clients_length"] = [](const Request&) {
    CmState& s = cm();
    std::lock_guard lock(s.mutex);
    return Answer{Json(s.clients.size())};
  };
  h["cm_check_clients_length"] = [](const Request& r) {
    CmState& s = cm();
    std::lock_guard lock(s.mutex);
    const int64_t listed = r.number("length");
    if (listed == static_cast<int64_t>(s.clients.size())) return Answer{Json()};
    return Answer{Json("the core holds " + std::to_string(s.clients.size()) + " connections")};
  };
  h["cm_can_elevate"] = [](const Request&) {
    CmState& s = cm();
    std::lock_guard lock(s.mutex);
    return Answer{Json(s.canElevate)};
  };
  h["cm_get_click_time"] = [](const Request&) {
    CmState& s = cm();
    std::lock_guard lock(s.mutex);
    return Answer{Json(s.clickTime)};
  };
  h["cm_login_res"] = [&core](const Request& r) {
    const int64_t id = r.number("connId");
    const bool accept = r.args.value("res", false);
    CmState& s = cm();
    std::lock_guard lock(s.mutex);
    Json* c = find(s, id);
    if (c == nullptr) return Answer{};
    if (accept) {
      (*c)["authorized"] = true;
    } else {
      erase(s, id);
      emitRemoved(core, id, true);
    }
    return Answer{};
  };
  h["cm_close_connection"] = [&core](const Request& r) {
    const int64_t id = r.number("connId");
    CmState& s = cm();
    std::lock_guard lock(s.mutex);
    if (find(s, id) == nullptr) return Answer{};
    erase(s, id);
    emitRemoved(core, id, true);
    return Answer{};
  };
  h["cm_remove_disconnected_connection"] = [](const Request& r) {
    CmState& s = cm();
    std::lock_guard lock(s.mutex);
    erase(s, r.number("connId"));
    return Answer{};
  };
  h["cm_switch_permission"] = [](const Request& r) {
    CmState& s = cm();
    std::lock_guard lock(s.mutex);
    Json* c = find(s, r.number("connId"));
    const std::string name = r.text("name");
    static const std::vector<std::string> known = {"keyboard", "clipboard", "audio",       "file",
                                                   "restart",  "recording", "privacy_mode"};
    // An unknown connection or name changes nothing; a failure is scripted ("cm_switch_permission").
    if (c == nullptr || std::find(known.begin(), known.end(), name) == known.end()) return Answer{};
    (*c)[name] = r.args.value("enabled", false);
    return Answer{};
  };
  h["cm_handle_incoming_voice_call"] = [&core](const Request& r) {
    CmState& s = cm();
    std::lock_guard lock(s.mutex);
    Json* c = find(s, r.number("id"));
    if (c == nullptr) return Answer{};
    (*c)["incoming_voice_call"] = false;
    (*c)["in_voice_call"] = r.args.value("accept", false);
    emitClient(core, "update_voice_call_state", *c);
    return Answer{};
  };
  h["cm_close_voice_call"] = [&core](const Request& r) {
    CmState& s = cm();
    std::lock_guard lock(s.mutex);
    Json* c = find(s, r.number("id"));
    if (c == nullptr) return Answer{};
    (*c)["in_voice_call"] = false;
    (*c)["incoming_voice_call"] = false;
    emitClient(core, "update_voice_call_state", *c);
    return Answer{};
  };
}

}  // namespace kestrine::standin

using kestrine::standin::Core;
using kestrine::standin::Json;

// {"add": client} connects a remote side (the missing members of a pending remote-desktop client
// filled in, a new id when none is given); {"end": id} ends it from the remote side (its card
// stays, disconnected); {"voice_call": id} has it ask for a voice call; {"click": ms} records a
// remote click; {"chat": {"id": n, "text": t}} has client n write; {"file_log": payload} reports
// a file action; {"reset": {"can_elevate": bool}} forgets every client. Returns the connection id
// (0 for click and reset), or -1 for text that is none of these.
extern "C" KESTRINE_CORE_EXPORT int32_t kestrine_standin_cm(const char* json) {
  using namespace kestrine::standin;
  const Json action = Json::parse(json == nullptr ? "" : json, nullptr, false);
  if (!action.is_object()) return -1;
  Core& core = Core::get();
  CmState& s = cm();
  std::lock_guard lock(s.mutex);
  if (action.contains("add")) {
    Json client = completeClient(action["add"], s.nextId);
    const int id = client.value("id", 0);
    s.nextId = std::max(s.nextId, id + 1);
    erase(s, id);
    s.clients.push_back(client);
    emitClient(core, "add_connection", client);
    return id;
  }
  if (action.contains("end") && action["end"].is_number_integer()) {
    const int64_t id = action["end"].get<int64_t>();
    Json* c = find(s, id);
    if (c == nullptr) return -1;
    (*c)["disconnected"] = true;
    emitRemoved(core, id, false);
    return static_cast<int32_t>(id);
  }
  if (action.contains("voice_call") && action["voice_call"].is_number_integer()) {
    const int64_t id = action["voice_call"].get<int64_t>();
    Json* c = find(s, id);
    if (c == nullptr) return -1;
    (*c)["incoming_voice_call"] = true;
    emitClient(core, "update_voice_call_state", *c);
    core.emitGlobal({{"name", "on_voice_call_incoming"}}, toCm);
    return static_cast<int32_t>(id);
  }
  if (action.contains("chat") && action["chat"].is_object()) {
    const Json& chat = action["chat"];
    if (!chat.contains("id") || !chat["id"].is_number_integer() || find(s, chat["id"].get<int64_t>()) == nullptr) return -1;
    emitChat(core, chat);
    return static_cast<int32_t>(chat["id"].get<int64_t>());
  }
  if (action.contains("file_log") && action["file_log"].is_object()) {
    emitFileLog(core, action["file_log"]);
    return 0;
  }
  if (action.contains("click") && action["click"].is_number()) {
    s.clickTime = action["click"].get<double>();
    return 0;
  }
  if (action.contains("reset")) {
    s.clients.clear();
    s.chats.clear();
    s.fileLog.clear();
    s.later.clear();
    s.replayOwed = false;
    s.clickTime = 0;
    s.canElevate = action["reset"].value("can_elevate", false);
    return 0;
  }
  return -1;
}
