// A tiny core for the bridge's tests: the fixed entry points, a few calls of the real catalogue
// (options, a session with frame flow control) and scripted calls that post whatever a test built.
// Replies are posted from worker threads, as a real core does.
#include "test_core.h"

#include "kestrine_core_objects.h"

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#define CORE_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// ---- objects the core makes itself -------------------------------------------------------

using kestrine::core_objects::make;
using kestrine::core_objects::mkArray;
using kestrine::core_objects::mkBool;
using kestrine::core_objects::mkInt;
using kestrine::core_objects::mkNull;
using kestrine::core_objects::mkText;

void destroy(DrelmCObject* o) {
  if (o == nullptr) return;
  if (o->kind == DrelmCObject_kString) std::free(o->value.as_string);
  if (o->kind == DrelmCObject_kArray) {
    for (int64_t i = 0; i < o->value.as_array.length; ++i) destroy(o->value.as_array.values[i]);
    delete[] o->value.as_array.values;
  }
  delete o;
}

// ---- state -------------------------------------------------------------------------------

struct Session {
  int64_t streamPort = 0;
  bool streamAlive = false;
  bool acked = true;
  bool closing = false;
  int64_t scriptedSize = -1;
  bool scriptedNull = false;
  std::vector<uint8_t> frame = std::vector<uint8_t>(4 * 2 * 4);  // 4x2 BGRA
  std::thread producer;
};

struct State {
  std::mutex mutex;
  std::condition_variable changed;
  DrelmPostCObjectFn post = nullptr;
  std::vector<std::thread> workers;
  std::vector<DrelmCObject*> script;
  DrelmCObject* syncScript = nullptr;
  int64_t lastPort = 0;
  std::vector<bool> postResults;
  int freeCount = 0;
  WireSyncReturn lastFreed = nullptr;
  std::set<DrelmCObject*> ownSyncReturns;
  std::map<void*, char> buffers;  // allocated argument buffers and their kind: 'b', 's', 'i'
  std::map<char, int> allocations;
  std::map<std::string, std::string> options;
  std::map<std::string, std::unique_ptr<Session>> sessions;
  int nextRgbaCount = 0;

  ~State() { joinAll(); }
  void joinAll();
};

State& state() {
  static State s;
  return s;
}

bool post(int64_t port, DrelmCObject* message) {
  DrelmPostCObjectFn fn;
  {
    std::lock_guard lock(state().mutex);
    fn = state().post;
  }
  return fn != nullptr && fn(port, message);
}

void spawn(std::function<void()> work) {
  std::lock_guard lock(state().mutex);
  state().workers.emplace_back(std::move(work));
}

// Posts a reply the core made and frees it.
void replyLater(int64_t port, DrelmCObject* message) {
  spawn([port, message] {
    post(port, message);
    destroy(message);
  });
}

WireSyncReturn syncReturn(DrelmCObject* payload, bool ok) {
  WireSyncReturn r = mkArray({payload, mkBool(ok)});
  std::lock_guard lock(state().mutex);
  state().ownSyncReturns.insert(r);
  return r;
}

// Takes an argument buffer back from the UI: the core owns it from the call on.
std::string takeBytes(wire_uint_8_list* list) {
  if (list == nullptr) return {};
  std::string out(reinterpret_cast<const char*>(list->ptr), static_cast<size_t>(list->len));
  {
    std::lock_guard lock(state().mutex);
    state().buffers.erase(list);
  }
  std::free(list->ptr);
  delete list;
  return out;
}

using kestrine::core_objects::sessionIdText;

Session& sessionLocked(const std::string& id) {
  auto& slot = state().sessions[id];
  if (!slot) slot = std::make_unique<Session>();
  return *slot;
}

void State::joinAll() {
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(mutex);
    for (auto& [id, s] : sessions) s->closing = true;
    changed.notify_all();
    threads.swap(workers);
    for (auto& [id, s] : sessions)
      if (s->producer.joinable()) threads.push_back(std::move(s->producer));
  }
  for (auto& t : threads) t.join();
}

// Posts the frame notices of one session: one event, then an rgba item for display 0 whenever the
// previous frame was acknowledged; [2] once the session closes. Stops when nobody listens.
void produce(std::string id) {
  auto& st = state();
  std::unique_lock lock(st.mutex);
  Session& s = *st.sessions[id];
  const int64_t port = s.streamPort;
  auto send = [&](DrelmCObject* message) {
    lock.unlock();
    const bool ok = post(port, message);
    destroy(message);
    lock.lock();
    if (!ok) s.streamAlive = false;
    return ok;
  };
  if (!send(mkArray({mkInt(0), mkArray({mkInt(0), mkText("{\"name\":\"test_session_started\"}")})}))) return;
  uint8_t counter = 0;
  while (true) {
    st.changed.wait(lock, [&] { return s.closing || s.acked; });
    if (s.closing) {
      send(mkArray({mkInt(2)}));
      return;
    }
    ++counter;
    for (size_t i = 0; i < s.frame.size(); ++i) s.frame[i] = static_cast<uint8_t>(counter + i);
    s.acked = false;
    if (!send(mkArray({mkInt(0), mkArray({mkInt(1), mkInt(0)})}))) return;
  }
}

template <typename List, typename Element>
List* allocate(int32_t len, char kind) {
  auto* list = new List;
  list->len = len;
  list->ptr = static_cast<Element*>(std::calloc(static_cast<size_t>(std::max(len, 1)), sizeof(Element)));
  std::lock_guard lock(state().mutex);
  state().buffers[list] = kind;
  ++state().allocations[kind];
  return list;
}

std::string describe(wire_uint_8_list* list) {
  if (list == nullptr) return "null";
  return "\"" + takeBytes(list) + "\"";
}

}  // namespace

// ---- fixed entry points ---------------------------------------------------------------------

CORE_EXPORT wire_uint_8_list* new_uint_8_list_0(int32_t len) { return allocate<wire_uint_8_list, uint8_t>(len, 'b'); }
CORE_EXPORT wire_StringList* new_StringList_0(int32_t len) {
  return allocate<wire_StringList, wire_uint_8_list*>(len, 's');
}
CORE_EXPORT wire_int_32_list* new_int_32_list_0(int32_t len) { return allocate<wire_int_32_list, int32_t>(len, 'i'); }

CORE_EXPORT void free_WireSyncReturn(WireSyncReturn ptr) {
  bool own;
  {
    std::lock_guard lock(state().mutex);
    ++state().freeCount;
    state().lastFreed = ptr;
    own = state().ownSyncReturns.erase(ptr) > 0;
  }
  if (own) destroy(ptr);
}

CORE_EXPORT void store_drelm_post_cobject(DrelmPostCObjectFn fn) {
  std::lock_guard lock(state().mutex);
  state().post = fn;
}

CORE_EXPORT const uint8_t* session_get_rgba(const char* session_id, int32_t display) {
  std::lock_guard lock(state().mutex);
  auto it = state().sessions.find(session_id);
  if (display != 0 || it == state().sessions.end() || it->second->scriptedNull) return nullptr;
  return it->second->frame.data();
}

// ---- calls of the catalogue -----------------------------------------------------------------

CORE_EXPORT void wire_main_get_option(int64_t port, wire_uint_8_list* key) {
  const std::string k = takeBytes(key);
  std::string value;
  {
    std::lock_guard lock(state().mutex);
    value = state().options[k];
  }
  replyLater(port, mkArray({mkInt(0), mkText(value)}));
}

CORE_EXPORT void wire_main_set_option(int64_t port, wire_uint_8_list* key, wire_uint_8_list* value) {
  const std::string k = takeBytes(key);
  const std::string v = takeBytes(value);
  {
    std::lock_guard lock(state().mutex);
    state().options[k] = v;
  }
  replyLater(port, mkArray({mkInt(0), mkNull()}));
}

CORE_EXPORT WireSyncReturn wire_main_get_option_sync(wire_uint_8_list* key) {
  const std::string k = takeBytes(key);
  std::string v;
  {
    std::lock_guard lock(state().mutex);
    v = state().options[k];
  }
  return syncReturn(mkText(v), true);
}

CORE_EXPORT WireSyncReturn wire_session_add_sync(wire_uint_8_list* session_id, wire_uint_8_list* id, bool, bool, bool,
                                                 bool, bool, wire_uint_8_list* switch_uuid, bool,
                                                 wire_uint_8_list* password, bool, wire_uint_8_list* conn_token,
                                                 wire_uint_8_list* login_method) {
  const std::string sid = sessionIdText(takeBytes(session_id));
  for (auto* list : {id, switch_uuid, password, conn_token, login_method}) takeBytes(list);
  {
    std::lock_guard lock(state().mutex);
    sessionLocked(sid);
  }
  return syncReturn(mkText(""), true);
}

CORE_EXPORT void wire_session_start(int64_t port, wire_uint_8_list* session_id, wire_uint_8_list* id) {
  const std::string sid = sessionIdText(takeBytes(session_id));
  takeBytes(id);
  std::lock_guard lock(state().mutex);
  Session& s = sessionLocked(sid);
  if (s.producer.joinable()) {
    // One stream per session here; a second start ends at once.
    state().workers.emplace_back([port] {
      DrelmCObject* end = mkArray({mkInt(2)});
      post(port, end);
      destroy(end);
    });
    return;
  }
  s.streamPort = port;
  s.streamAlive = true;
  s.producer = std::thread(produce, sid);
}

CORE_EXPORT void wire_session_start_with_displays(int64_t port, wire_uint_8_list* session_id, wire_uint_8_list* id,
                                                  wire_int_32_list* displays) {
  if (displays != nullptr) {
    {
      std::lock_guard lock(state().mutex);
      state().buffers.erase(displays);
    }
    std::free(displays->ptr);
    delete displays;
  }
  wire_session_start(port, session_id, id);
}

CORE_EXPORT void wire_session_close(int64_t port, wire_uint_8_list* session_id) {
  const std::string sid = sessionIdText(takeBytes(session_id));
  {
    std::lock_guard lock(state().mutex);
    auto it = state().sessions.find(sid);
    if (it != state().sessions.end()) it->second->closing = true;
    state().changed.notify_all();
  }
  replyLater(port, mkArray({mkInt(0), mkNull()}));
}

CORE_EXPORT WireSyncReturn wire_session_get_rgba_size(wire_uint_8_list* session_id, uintptr_t display) {
  const std::string sid = sessionIdText(takeBytes(session_id));
  int64_t size = 0;
  {
    std::lock_guard lock(state().mutex);
    auto it = state().sessions.find(sid);
    if (display == 0 && it != state().sessions.end()) {
      const Session& s = *it->second;
      size = s.scriptedSize >= 0 ? s.scriptedSize : static_cast<int64_t>(s.frame.size());
    }
  }
  return syncReturn(mkInt(size), true);
}

CORE_EXPORT WireSyncReturn wire_session_next_rgba(wire_uint_8_list* session_id, uintptr_t display) {
  const std::string sid = sessionIdText(takeBytes(session_id));
  {
    std::lock_guard lock(state().mutex);
    ++state().nextRgbaCount;
    auto it = state().sessions.find(sid);
    if (display == 0 && it != state().sessions.end()) it->second->acked = true;
    state().changed.notify_all();
  }
  return syncReturn(mkNull(), true);
}

// ---- scripted calls ---------------------------------------------------------------------------

namespace {

void postScript(int64_t port) {
  std::vector<DrelmCObject*> script;
  {
    std::lock_guard lock(state().mutex);
    state().lastPort = port;
    script = state().script;
  }
  spawn([port, script] {
    for (DrelmCObject* message : script) {
      const bool ok = post(port, message);
      std::lock_guard lock(state().mutex);
      state().postResults.push_back(ok);
    }
  });
}

}  // namespace

CORE_EXPORT void wire_test_reply(int64_t port) { postScript(port); }
CORE_EXPORT void wire_test_stream(int64_t port) { postScript(port); }

CORE_EXPORT WireSyncReturn wire_test_sync(void) {
  std::lock_guard lock(state().mutex);
  return state().syncScript;
}

// Answers with a text that shows exactly what arrived, and how many buffers were allocated for it.
CORE_EXPORT void wire_test_args(int64_t port, wire_uint_8_list* text, wire_uint_8_list* opt_text,
                                wire_StringList* texts, wire_int_32_list* ints, wire_uint_8_list* session_id, bool b,
                                int32_t i, uint32_t u, uint64_t u64, uintptr_t us) {
  std::string out = "text=" + describe(text) + " opt=" + describe(opt_text) + " texts=";
  if (texts == nullptr) {
    out += "null";
  } else {
    out += std::to_string(texts->len) + "[";
    for (int32_t k = 0; k < texts->len; ++k) out += (k ? "," : "") + describe(texts->ptr[k]);
    out += "]";
    std::lock_guard lock(state().mutex);
    state().buffers.erase(texts);
  }
  if (texts != nullptr) {
    std::free(texts->ptr);
    delete texts;
  }
  out += " ints=";
  if (ints == nullptr) {
    out += "null";
  } else {
    out += std::to_string(ints->len) + "[";
    for (int32_t k = 0; k < ints->len; ++k) out += (k ? "," : "") + std::to_string(ints->ptr[k]);
    out += "]";
    {
      std::lock_guard lock(state().mutex);
      state().buffers.erase(ints);
    }
    std::free(ints->ptr);
    delete ints;
  }
  out += " sid=" + (session_id ? sessionIdText(takeBytes(session_id)) : std::string("null"));
  out += " b=" + std::to_string(b) + " i=" + std::to_string(i) + " u=" + std::to_string(u) +
         " u64=" + std::to_string(u64) + " us=" + std::to_string(us);
  {
    std::lock_guard lock(state().mutex);
    auto& a = state().allocations;
    out += " allocs=" + std::to_string(a['b']) + "," + std::to_string(a['s']) + "," + std::to_string(a['i']);
    a.clear();
  }
  replyLater(port, mkArray({mkInt(0), mkText(out)}));
}

// ---- test hooks -------------------------------------------------------------------------------

CORE_EXPORT void test_core_script(DrelmCObject** messages, int count) {
  std::lock_guard lock(state().mutex);
  state().script.assign(messages, messages + count);
}

CORE_EXPORT void test_core_script_sync(DrelmCObject* result) {
  std::lock_guard lock(state().mutex);
  state().syncScript = result;
}

CORE_EXPORT bool test_core_post_to_last_port(DrelmCObject* message) {
  int64_t port;
  {
    std::lock_guard lock(state().mutex);
    port = state().lastPort;
  }
  return post(port, message);
}

CORE_EXPORT int test_core_post_results(bool* out, int capacity) {
  std::lock_guard lock(state().mutex);
  const auto& r = state().postResults;
  const int n = std::min(capacity, static_cast<int>(r.size()));
  for (int k = 0; k < n; ++k) out[k] = r[static_cast<size_t>(k)];
  return static_cast<int>(r.size());
}

CORE_EXPORT int test_core_free_count(void) {
  std::lock_guard lock(state().mutex);
  return state().freeCount;
}

CORE_EXPORT WireSyncReturn test_core_last_freed(void) {
  std::lock_guard lock(state().mutex);
  return state().lastFreed;
}

CORE_EXPORT void test_core_script_frame(const char* session_id, int64_t size, const uint8_t* bytes) {
  std::lock_guard lock(state().mutex);
  Session& s = sessionLocked(session_id);
  s.scriptedSize = size;
  s.scriptedNull = bytes == nullptr;
  if (bytes != nullptr) s.frame.assign(bytes, bytes + size);
}

CORE_EXPORT int test_core_next_rgba_count(void) {
  std::lock_guard lock(state().mutex);
  return state().nextRgbaCount;
}

CORE_EXPORT void test_core_reset(void) {
  state().joinAll();
  std::map<void*, char> buffers;
  std::set<DrelmCObject*> syncReturns;
  {
    std::lock_guard lock(state().mutex);
    buffers.swap(state().buffers);
    syncReturns.swap(state().ownSyncReturns);
    state().script.clear();
    state().syncScript = nullptr;
    state().lastPort = 0;
    state().postResults.clear();
    state().freeCount = 0;
    state().lastFreed = nullptr;
    state().allocations.clear();
    state().options.clear();
    state().sessions.clear();
    state().nextRgbaCount = 0;
  }
  for (auto [buffer, kind] : buffers) {
    // Buffers the UI allocated and never handed over (e.g. a stream never listened to).
    if (kind == 'b') {
      std::free(static_cast<wire_uint_8_list*>(buffer)->ptr);
      delete static_cast<wire_uint_8_list*>(buffer);
    } else if (kind == 's') {
      std::free(static_cast<wire_StringList*>(buffer)->ptr);
      delete static_cast<wire_StringList*>(buffer);
    } else {
      std::free(static_cast<wire_int_32_list*>(buffer)->ptr);
      delete static_cast<wire_int_32_list*>(buffer);
    }
  }
  for (auto* r : syncReturns) destroy(r);
}
