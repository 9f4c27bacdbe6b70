// The stand-in core: the fixed entry points, the reply protocol, the stores, the call log and
// the scripted answers. It reaches no peer; its only network use is the update download and the
// port-forward tunnels, which listen on 127.0.0.1.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <regex>
#include <sstream>
#include <string_view>
#include <tuple>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "cobject.h"
#include "standin_account.h"
#include "standin_hooks.h"
#include "standin_state.h"
#include "standin_state_file.h"
#include "test_pattern.h"

namespace kestrine::standin {

namespace {

// With the replace handler, bytes that are not valid UTF-8 become U+FFFD; the default handler
// would throw on them. The indent of -1 keeps the result on one line, which the call log relies on
// for its one line per call.
std::string dumpJson(const Json& v) { return v.dump(-1, ' ', false, Json::error_handler_t::replace); }

// Takes the list over: the struct came from new and its buffer from calloc in allocate(), hence
// delete for one and free for the other. The caller must not touch the list afterwards. A null
// list gives an empty string, and a negative length counts as 0.
std::string bytesOf(wire_uint_8_list* list) {
  if (list == nullptr) return {};
  std::string out(reinterpret_cast<const char*>(list->ptr), static_cast<size_t>(std::max(list->len, 0)));
  std::free(list->ptr);
  delete list;
  return out;
}

// Arguments that carry secrets never reach the call log.
bool isSecret(const std::string& name) {
  // The search matches anywhere in the name and in any case, so it hides rather too much than too
  // little: "pinned" is caught by "pin" as well.
  static const std::regex secret("password|pin|token", std::regex::icase);
  return std::regex_search(name, secret);
}

// The value of an option write whose key names a password ("os-password", ...) is one too, and so
// is an option's token ("access_token"); other calls name a token only to say what to do with it.
bool writesSecretOption(std::string_view call, const Json& args, const std::string& name) {
  // Only the argument that carries the value is judged here; whether it is secret depends on the
  // key that stands beside it in the same call.
  if (name != "value" && name != "v") return false;
  static const std::regex secretKey("password$", std::regex::icase);
  static const std::regex secretOptionKey("(password|token)$", std::regex::icase);
  // An ending in "token" counts only when the call's own name contains "option", while an ending
  // in "password" counts in every call. The $ ties the match to the end of the key: "os-password"
  // matches, "password-length" does not.
  const bool optionCall = call.find("option") != std::string_view::npos;
  for (const char* keyName : {"key", "name", "k"}) {
    const auto key = args.find(keyName);
    if (key != args.end() && key->is_string() &&
        std::regex_search(key->get<std::string>(), optionCall ? secretOptionKey : secretKey))
      return true;
  }
  return false;
}

}  // namespace

// ---- argument readers ------------------------------------------------------------------------

Json takeText(wire_uint_8_list* list) { return list == nullptr ? Json() : Json(bytesOf(list)); }
// A null pointer becomes JSON null and an empty list becomes "", so a handler can still tell an
// argument that was left out from an empty one.
Json takeOptText(wire_uint_8_list* list) { return takeText(list); }

// bytesOf() frees the list before the bytes are turned into the text form under which sessions are
// looked up. A null list gives JSON null, which Request::text() reads as "".
Json takeSessionId(wire_uint_8_list* list) {
  if (list == nullptr) return Json();
  return core_objects::sessionIdText(bytesOf(list));
}

// Each element is a byte list of its own and is freed by takeText(); only then do the pointer
// array and the list itself go. A null element stays in its place as JSON null, and a null list
// gives an empty array.
Json takeTextList(wire_StringList* list) {
  Json out = Json::array();
  if (list == nullptr) return out;
  for (int32_t i = 0; i < list->len; ++i) out.push_back(takeText(list->ptr[i]));
  std::free(list->ptr);
  delete list;
  return out;
}

Json takeIntList(wire_int_32_list* list) {
  Json out = Json::array();
  if (list == nullptr) return out;
  for (int32_t i = 0; i < list->len; ++i) out.push_back(list->ptr[i]);
  std::free(list->ptr);
  delete list;
  return out;
}

// A missing argument and one of another type both read as "", so handlers need no type checks. One
// that must tell the two apart has to look into args itself.
std::string Request::text(const char* name) const {
  const auto it = args.find(name);
  return it != args.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// A fraction is cut towards zero, so 2.9 reads as 2. A number sent as text does not count and
// gives 0.
int64_t Request::number(const char* name) const {
  const auto it = args.find(name);
  return it != args.end() && it->is_number() ? it->get<int64_t>() : 0;
}

// Used when a call has neither a script entry nor a handler. The value has to fit the declared
// result type, because fromJson() gets the same type name when the reply is built.
Json defaultAnswer(const std::string& resultType) {
  if (resultType == "String") return "";
  if (resultType == "bool") return false;
  if (resultType == "i32" || resultType == "i64" || resultType == "usize") return 0;
  if (resultType == "f64") return 0.0;
  if (resultType == "StringList") return Json::array();
  return Json();  // void and every nullable type
}

// ---- the core ---------------------------------------------------------------------------------

Core& Core::get() {
  // Built on the first call, once, even when several threads arrive together. The constructor must
  // not lead back here while it runs, which is why makeHandlers() is handed *this.
  static Core core;
  return core;
}

// The order matters: the log opens first so that the banner lands in it, the handlers are built
// before any call can be answered, and the worker starts last, when the members it uses are in
// place.
Core::Core() {
  if (const char* path = std::getenv("KESTRINE_STANDIN_CALL_LOG"); path != nullptr && *path != '\0') {
    // Owner-only, like the state file: the log shows which peers and files the user reached.
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    // The mode given to open() applies only when the file is created, so fchmod() also narrows a
    // file that was there before. Once fdopen() succeeds the stream owns the descriptor; it is
    // closed by hand only when there is no stream.
    if (fd >= 0 && ::fchmod(fd, S_IRUSR | S_IWUSR) == 0) callLog_ = ::fdopen(fd, "w");
    if (callLog_ == nullptr) {
      std::fprintf(stderr, "stand-in: cannot write the call log %s: %s\n", path, std::strerror(errno));
      if (fd >= 0) ::close(fd);
    }
  }
  const std::string banner = std::string("Kestrine stand-in core ") + kStandinVersion +
                             ": no peers, no network but the update download and port-forward tunnels; security checks answer no unless scripted";
  std::fprintf(stderr, "%s\n", banner.c_str());
  if (callLog_ != nullptr) {
    std::fprintf(callLog_, "%s\n", dumpJson(Json{{"stand-in", banner}}).c_str());
    std::fflush(callLog_);
  }
  if (const char* path = std::getenv("KESTRINE_STANDIN_STATE"); path != nullptr && *path != '\0') {
    statePath_ = path;
    loadState();
  }
  if (const char* path = std::getenv("KESTRINE_STANDIN_SCRIPT"); path != nullptr && *path != '\0') {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    // An empty file ends here too, since empty text does not parse to an object. The core then
    // runs on without a script.
    if (!in || !setScript(text.str())) std::fprintf(stderr, "stand-in: unreadable script %s\n", path);
  }
  // The program under a screenshot script has no hook to call: "<width>x<height>" sets the display.
  if (const char* size = std::getenv("KESTRINE_STANDIN_DISPLAY"); size != nullptr && *size != '\0') {
    int width = 0;
    int height = 0;
    // Both numbers must be read: "1280x720" gives 2 and is taken, "1280" gives 1 and is reported.
    // Text after the second number is not looked at.
    if (std::sscanf(size, "%dx%d", &width, &height) == 2 && width > 0 && height > 0) {
      displayWidth_ = width;
      displayHeight_ = height;
    } else {
      std::fprintf(stderr, "stand-in: KESTRINE_STANDIN_DISPLAY is not <width>x<height>: %s\n", size);
    }
  }
  handlers_ = makeHandlers(*this);
  // One thread runs the tasks in the order they were queued. The lock is dropped around task()
  // because replies and global events take mutex_ themselves through post().
  worker_ = std::thread([this] {
    std::unique_lock lock(mutex_);
    while (true) {
      changed_.wait(lock, [&] { return stopping_ || !tasks_.empty(); });
      // The wait ends with an empty queue only when the core is stopping, so tasks queued before
      // the end are still run before the thread leaves.
      if (tasks_.empty()) return;
      auto task = std::move(tasks_.front());
      tasks_.pop_front();
      lock.unlock();
      task();
      lock.lock();
    }
  });
}

Core::~Core() {
  // The producers are moved out under the lock and joined after it is released, because each needs
  // mutex_ once more to see that it should end. With post_ cleared their last messages fail and
  // are destroyed, and the log is closed only after the threads are gone.
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(mutex_);
    post_ = nullptr;  // the UI may already be gone
    stopping_ = true;
    for (auto& [id, s] : sessions_) {
      s->closing = true;
      if (s->producer.joinable()) threads.push_back(std::move(s->producer));
    }
    changed_.notify_all();
  }
  for (auto& t : threads) t.join();
  worker_.join();
  if (callLog_ != nullptr) std::fclose(callLog_);
}

void Core::setPost(DrelmPostCObjectFn post) {
  std::lock_guard lock(mutex_);
  post_ = post;
}

// Owns the message and destroys it whether or not it was taken. The function pointer is copied
// under the lock but called outside it, so a callback that comes back into the core does not
// deadlock. False also means that no post function is set; callers treat it as a listener that is
// gone.
bool Core::post(int64_t port, DrelmCObject* message) {
  DrelmPostCObjectFn fn;
  {
    std::lock_guard lock(mutex_);
    fn = post_;
  }
  const bool ok = fn != nullptr && fn(port, message);
  destroy(message);
  return ok;
}

void Core::later(std::function<void()> work) {
  std::lock_guard lock(mutex_);
  tasks_.push_back(std::move(work));
  changed_.notify_all();
}

// A name makes later replies of that call wait; an empty name lets the waiting ones go, in the
// order they came. Going from one name straight to another keeps the earlier replies waiting until
// the empty name comes. later() locks mutex_ itself, so it is called after the block.
void Core::holdReplies(const std::string& call) {
  std::vector<std::function<void()>> released;
  {
    std::lock_guard lock(mutex_);
    heldCall_ = call;
    if (call.empty()) released.swap(heldReplies_);
  }
  for (auto& reply : released) later(std::move(reply));
}

// The reply is moved from only when this returns true; on false the caller still has it and must
// queue it. Testing the name and storing the reply under one lock keeps a release from slipping in
// between and leaving the reply behind.
bool Core::keepHeldReply(const std::string& call, std::function<void()>& reply) {
  std::lock_guard lock(mutex_);
  if (heldCall_.empty() || heldCall_ != call) return false;
  heldReplies_.push_back(std::move(reply));
  return true;
}

// Follows the keys one object at a time: {"options", "stop-service"} reads
// stores_["options"]["stop-service"]. A missing key, or a step into something that is not an
// object, gives null, and an empty path gives the whole store. The result is a copy, so it stays
// good after the lock is released.
Json Core::readStore(const std::vector<std::string>& path) {
  std::lock_guard lock(mutex_);
  const Json* node = &stores_;
  for (const auto& key : path) {
    if (!node->is_object()) return Json();
    const auto it = node->find(key);
    if (it == node->end()) return Json();
    node = &*it;
  }
  return *node;
}

// Returns "" when the change was kept, otherwise a sentence fit to show to the user. Without a
// state file the change lives in memory only and cannot be refused.
std::string Core::writeStore(const std::vector<std::string>& path, const Json& value) {
  state_file::Change change{path, value};
  if (statePath_.empty()) {
    std::lock_guard lock(mutex_);
    state_file::apply(stores_, change);
    return {};
  }
  return persist(change);
}

// Runs from the constructor before other threads exist, so stores_ is set without mutex_. A false
// stateWritable_ lasts for the whole run: persist() then refuses each change.
void Core::loadState() {
  state_file::Lock lock(statePath_);
  if (!lock.held()) {
    // Read what is there, but write nothing without the lock that keeps writers apart.
    std::fprintf(stderr, "stand-in: cannot lock the state file, changes are not saved: %s\n", lock.error().c_str());
    stateWritable_ = false;
  }
  // Without the lock a temporary copy could belong to another process that is still writing it, so
  // the clean-up is left out in that case.
  if (lock.held()) {
    if (const int removed = state_file::removeStaleTemporaries(statePath_); removed > 0) {
      std::fprintf(stderr, "stand-in: removed %d temporary copies of the state file %s left by interrupted writes\n",
                   removed, statePath_.c_str());
    }
  }
  state_file::Loaded loaded = state_file::load(statePath_, lock.held());
  switch (loaded.status) {
    // No file yet is an ordinary first start: the stores stay empty and the file stays writable.
    case state_file::Status::Missing: break;
    case state_file::Status::Loaded: stores_ = std::move(loaded.stores); break;
    case state_file::Status::SetAside:
      std::fprintf(stderr, "stand-in: the state file %s was unreadable (%s); kept as %s, starting with empty stores\n",
                   statePath_.c_str(), loaded.error.c_str(), loaded.asidePath.c_str());
      break;
    case state_file::Status::Failed:
      std::fprintf(stderr, "stand-in: the state file %s is unreadable (%s); changes are not saved over it\n",
                   statePath_.c_str(), loaded.error.c_str());
      stateWritable_ = false;
      break;
  }
}

// Other processes write the same file: under its lock, the change goes onto what is on disk now,
// and the result becomes this process's stores too. A change the file does not take is not kept
// anywhere: the stores stay as the file holds them and the caller hears why, so that nothing shows
// as stored that a restart would lose.
std::string Core::persist(const state_file::Change& change) {
  // Held for the whole read, change and write, so threads of this process take turns. It is taken
  // before mutex_, which is held only for short copies, so readers of the stores do not wait for
  // the disk. Keep that order, and do not call this with mutex_ held.
  std::lock_guard writer(persistMutex_);
  // Each refusal goes to stderr with the path and back to the caller as a sentence. That sentence
  // is never empty, which is how callers tell it from success.
  auto refused = [this](const std::string& reason) {
    std::fprintf(stderr, "stand-in: not saving to the state file %s: %s\n", statePath_.c_str(), reason.c_str());
    return "The settings could not be saved: " + reason;
  };
  if (!stateWritable_) return refused("the settings file could not be locked or read when the program started");
  state_file::Lock fileLock(statePath_);
  if (!fileLock.held()) return refused("the settings file cannot be locked (" + fileLock.error() + ")");
  state_file::Loaded disk = state_file::load(statePath_);
  Json merged;
  switch (disk.status) {
    case state_file::Status::Loaded: merged = std::move(disk.stores); break;
    // The file has gone since the last write, so the stores in memory become the base. Starting
    // from an empty object would leave only this one change in the new file.
    case state_file::Status::Missing: {
      std::lock_guard lock(mutex_);
      merged = stores_;
      break;
    }
    case state_file::Status::SetAside: {
      std::fprintf(stderr, "stand-in: the state file %s had become unreadable (%s); kept as %s\n", statePath_.c_str(),
                   disk.error.c_str(), disk.asidePath.c_str());
      std::lock_guard lock(mutex_);
      merged = stores_;
      break;
    }
    case state_file::Status::Failed:
      return refused("the settings file is unreadable (" + disk.error + ") and is not written over");
  }
  // Only this one change is laid over what the disk holds. If another process saved one key a
  // moment ago and this one saves a different key, both survive; for the same key the later writer
  // wins.
  state_file::apply(merged, change);
  const std::string text = dumpJson(merged);
  // Measured on the finished text and before the write, so a refusal leaves the old file as it
  // was. The shift by 20 turns bytes into MiB for the message: 4194304 would show as 4.
  if (!state_file::fits(text.size())) {
    return refused("they would take " + std::to_string(text.size()) + " bytes, more than the " +
                   std::to_string(state_file::kMaxBytes >> 20) + " MiB the settings file may hold");
  }
  if (const std::string error = state_file::write(statePath_, text); !error.empty()) {
    return refused("the settings file cannot be written (" + error + ")");
  }
  std::lock_guard lock(mutex_);
  stores_ = std::move(merged);
  return {};
}

void Core::addGlobalStream(int64_t port, std::string appType) {
  std::lock_guard lock(mutex_);
  globalStreams_[port] = std::move(appType);
}

// The event is turned to text at once and sent later by the worker. An empty filter means all
// streams. The filter is copied and runs on the worker, so whatever it refers to must still exist
// then. The streams are copied first because post() locks mutex_ and because dead ports are erased
// during the loop.
void Core::emitGlobal(const Json& event, const std::function<bool(const std::string&)>& to) {
  const std::string text = dumpJson(event);
  later([this, text, to] {
    std::map<int64_t, std::string> streams;
    {
      std::lock_guard lock(mutex_);
      streams = globalStreams_;
    }
    for (const auto& [port, appType] : streams) {
      if (to && !to(appType)) continue;
      if (!post(port, mkArray({mkInt(0), mkText(text)}))) {
        std::lock_guard lock(mutex_);
        globalStreams_.erase(port);  // nobody listens any more
      }
    }
  });
}

// ---- sessions ---------------------------------------------------------------------------------

bool Core::addSession(const std::string& id, const std::string& peerId, bool frames) {
  // The new slot is filled under the same lock, so nobody sees it empty. A second call with the
  // same id returns false and changes nothing. No thread runs yet; that waits for startSession().
  std::lock_guard lock(mutex_);
  auto& slot = sessions_[id];
  if (slot) return false;
  slot = std::make_unique<Session>();
  slot->id = id;
  slot->peerId = peerId;
  slot->frames = frames;
  // A scripted peer that asks first has not let this session in yet.
  const auto peer = script_.find("peer");
  slot->loggedIn = peer == script_.end() || !peerAsksAtStart(*peer);
  return true;
}

bool Core::hasSession(const std::string& id) {
  std::lock_guard lock(mutex_);
  return sessions_.count(id) > 0;
}

// A second start of a session (a tab moved to another window) takes the session over: the
// earlier stream ends with [2].
void Core::startSession(const std::string& id, int64_t port) {
  std::thread previous;
  {
    std::unique_lock lock(mutex_);
    auto it = sessions_.find(id);
    // An unknown session and one that is closing get the same error, sent by the worker like other
    // replies and not from inside the call.
    if (it == sessions_.end() || it->second->closing) {
      lock.unlock();
      later([this, port, id] {
        post(port, mkArray({mkInt(1), mkText("SESSION_NOT_FOUND"), mkText("No session " + id), mkNull()}));
      });
      return;
    }
    Session& s = *it->second;
    // The higher number tells the running producer that it was replaced, and the notify wakes it.
    // It sends its end to the port it copied at its own start and returns. Joining happens without
    // the lock, which the old thread needs in order to finish.
    ++s.generation;
    previous = std::move(s.producer);
    changed_.notify_all();
  }
  if (previous.joinable()) previous.join();
  bool admitted = false;
  {
    std::lock_guard lock(mutex_);
    // Looked up again because the session may have been closed while the lock was free during the
    // join.
    auto it = sessions_.find(id);
    if (it == sessions_.end()) return;
    Session* s = it->second.get();
    // A session taken over by another window is logged in already.
    if (s->generation == 1) {
      const auto peer = script_.find("peer");
      const bool was = s->loggedIn;
      s->loggedIn = peer == script_.end() || !peerAsksAtStart(*peer);
      admitted = !was && s->loggedIn;
    }
    s->port = port;
    s->streaming = true;
    s->frameIntervalMs = frameIntervalMs_;
    // Starts again with one fresh display and no outstanding frame. A frame the earlier window did
    // not acknowledge would otherwise hold back the new stream for good.
    s->displays.assign(1, Display{displayWidth_, displayHeight_, {}, false, 0, displayWidth_, displayHeight_, {}, {}});
    // The thread keeps a bare pointer to the session. The map holds sessions by unique_ptr, so the
    // address survives changes to the map, and closeSession() joins the thread before it erases
    // the entry. The generation is copied so that a later start can be noticed.
    s->producer = std::thread([this, s, generation = s->generation] { produce(s, generation); });
  }
  if (admitted) loggedInNow(id);
}

// The display's own size is added only when it is not among the fixed ones, then the list is
// sorted from wide to narrow and from tall to low. 1366x768 lands between 1600x900 and 1280x720;
// 1280x720 adds nothing. changeResolution() accepts only sizes from this list.
std::vector<std::pair<int, int>> offeredResolutions(int originalWidth, int originalHeight) {
  std::vector<std::pair<int, int>> out{{1920, 1080}, {1600, 900}, {1280, 720}, {1024, 768}, {800, 600}};
  if (std::find(out.begin(), out.end(), std::make_pair(originalWidth, originalHeight)) == out.end())
    out.emplace_back(originalWidth, originalHeight);
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) {
    return a.first != b.first ? a.first > b.first : a.second > b.second;
  });
  return out;
}

namespace {

// The list goes into an event as text, so it is JSON inside a JSON string and the reader has to
// parse it a second time.
std::string resolutionsText(const Display& d) {
  Json list = Json::array();
  for (const auto& [w, h] : offeredResolutions(d.originalWidth, d.originalHeight))
    list.push_back({{"width", w}, {"height", h}});
  return dumpJson(list);
}

Json displayObject(const Display& d) {
  return {{"x", 0},
          {"y", 0},
          {"width", d.width},
          {"height", d.height},
          {"cursor_embedded", 0},
          {"original_width", d.originalWidth},
          {"original_height", d.originalHeight}};
}

// The connection to the pretend peer never leaves the process: direct unless the script's peer
// says it is relayed, and nothing is encrypted.
Json connectionReady(bool direct) {
  // Values in these events are strings, booleans and numbers included; lists and objects are put
  // in as dumped text.
  return {{"name", "connection_ready"}, {"secure", "false"}, {"direct", direct ? "true" : "false"}, {"stream_type", ""}};
}

// The switch of a display to its new size, as a peer reports it.
Json switchDisplay(size_t index, const Display& d) {
  return {{"name", "switch_display"},
          {"display", std::to_string(index)},
          {"x", "0"},
          {"y", "0"},
          {"width", std::to_string(d.width)},
          {"height", std::to_string(d.height)},
          {"cursor_embedded", "0"},
          {"original_width", std::to_string(d.originalWidth)},
          {"original_height", std::to_string(d.originalHeight)},
          {"resolutions", resolutionsText(d)}};
}

// The script's "peer" may say it runs another system ("platform", e.g. "Android" or "Windows"), another
// "version", or is another "hostname" or "username"; otherwise it is the stand-in on Linux.
Json peerInfo(const Session& s, const Json& peer) {
  Json displays = Json::array();
  for (const auto& d : s.displays) displays.push_back(displayObject(d));
  // The fallback applies when there is no scripted peer, when the key is missing and when its
  // value is not a string.
  const auto said = [&peer](const char* key, const char* otherwise) {
    if (peer.is_object()) {
      const auto it = peer.find(key);
      if (it != peer.end() && it->is_string()) return it->get<std::string>();
    }
    return std::string(otherwise);
  };
  return {{"name", "peer_info"},
          {"version", said("version", kStandinVersion)},
          {"username", said("username", kStandinPeerUser)},
          {"hostname", said("hostname", kStandinPeerHost)},
          {"platform", said("platform", "Linux")},
          {"sas_enabled", "false"},
          {"current_display", "0"},
          {"displays", dumpJson(displays)},
          {"features", dumpJson(Json{{"privacy_mode", false}})},
          {"resolutions", s.displays.empty() ? std::string("[]") : resolutionsText(s.displays.front())},
          {"platform_additions", "{}"}};
}

// The pretend peer cannot be recorded: no encoder writes its frames anywhere, so it says, as a peer
// that does not permit recording says, and the UI offers no recording.
Json noRecording() { return {{"name", "permission"}, {"recording", "false"}}; }

// What the last second's frames were: their rate per display, the time the UI took to take each,
// the bits sent and their form (raw BGRA, every pixel with its own colour).
Json qualityStatus(const FrameStats& stats, std::chrono::steady_clock::time_point now) {
  // The lower bound of one millisecond keeps the divisions below from dividing by zero. 60 frames
  // in 1.2 seconds come out as 50.
  const double seconds =
      std::max(0.001, std::chrono::duration_cast<std::chrono::milliseconds>(now - stats.since).count() / 1000.0);
  Json fps = Json::object();
  for (const auto& [display, frames] : stats.frames) fps[std::to_string(display)] = std::lround(frames / seconds);
  const double bytesPerSecond = static_cast<double>(stats.bytes) / seconds;
  char speed[32];
  // For 82944000 bytes in one second the speed reads "79.10MB/s" and the target bitrate 663552,
  // which is bytes times 8 divided by 1000.
  if (bytesPerSecond >= 1024.0 * 1024.0) {
    std::snprintf(speed, sizeof speed, "%.2fMB/s", bytesPerSecond / (1024.0 * 1024.0));
  } else {
    std::snprintf(speed, sizeof speed, "%.2fkB/s", bytesPerSecond / 1024.0);
  }
  return {{"name", "update_quality_status"},
          {"speed", speed},
          {"fps", dumpJson(fps)},
          {"delay", std::to_string(stats.delays > 0 ? stats.delaySumMs / stats.delays : 0)},
          {"target_bitrate", std::to_string(std::llround(bytesPerSecond * 8 / 1000))},
          {"codec_format", "Raw"},
          {"chroma", "4:4:4"}};
}

// A 16x16 arrow, RGBA.
DrelmCObject* cursorItem() {
  std::vector<uint8_t> rgba(16 * 16 * 4, 0);
  for (int y = 0; y < 16; ++y) {
    // Row y fills columns 0 to y, at most 11 of them. Row 4 is black at 0 and 4 and white from 1
    // to 3; row 15 is black throughout. Pixels outside the arrow keep the zeros of the vector and
    // stay transparent.
    for (int x = 0; x <= y && x < 11; ++x) {
      uint8_t* px = &rgba[static_cast<size_t>(y * 16 + x) * 4];
      const bool edge = x == 0 || x == y || y == 15;
      px[0] = px[1] = px[2] = edge ? 0 : 255;
      px[3] = 255;
    }
  }
  // cursorShapeAnswer() takes the pixels from index 6 of this array, so the order and number of
  // elements must stay as they are.
  return mkArray({mkInt(3), mkText("1"), mkInt(0), mkInt(0), mkInt(16), mkInt(16),
                  mkTypedData(DrelmTypedData_kUint8, rgba.data(), static_cast<int64_t>(rgba.size()), 1)});
}

// One byte of external data that the UI releases when it drops the message holding it; its peer
// holds the receipt. The event decoder reads only the first two elements of an event item.
uint8_t receiptByte = 0;

// Deletes the heap copy of the shared pointer. What the receipt stands for ends here unless
// someone else still holds a copy.
void releaseReceipt(int64_t, void* peer) { delete static_cast<std::shared_ptr<void>*>(peer); }

// Begins as a null object and is then turned into external data. The byte itself is static and is
// not freed; only the peer matters. The peer belongs to the UI once the message is delivered, and
// to produce() when it is not.
DrelmCObject* receiptObject(std::shared_ptr<void>* peer) {
  DrelmCObject* o = mkNull();
  o->kind = DrelmCObject_kExternalTypedData;
  o->value.as_external_typed_data.type = DrelmTypedData_kUint8;
  o->value.as_external_typed_data.length = 1;
  o->value.as_external_typed_data.data = &receiptByte;
  o->value.as_external_typed_data.peer = peer;
  o->value.as_external_typed_data.release = &releaseReceipt;
  return o;
}

}  // namespace

// Unpacks the same item that the stream sends, so both show one arrow. The colours are a reference
// into the item, so it is destroyed only after the bytes are copied.
Json cursorShapeAnswer() {
  DrelmCObject* item = cursorItem();
  const auto& colors = item->value.as_array.values[6]->value.as_typed_data;
  Json bytes = Json::array();
  for (int64_t i = 0; i < colors.length; ++i) bytes.push_back(colors.values[i]);
  destroy(item);
  return Json::array({0, 0, 16, 16, bytes});
}

// One producer per streaming session: peer information, the cursor, then one rgba item per
// display whenever its previous frame was acknowledged, never faster than the frame interval.
void Core::produce(Session* s, uint64_t generation) {
  // The lock is held all through this function except during waits and inside send. After either
  // of them the session may have changed, so the loop goes back to its checks instead of trusting
  // what it saw before.
  std::unique_lock lock(mutex_);
  const int64_t port = s->port;
  // post() takes mutex_ itself, so the lock has to be given up around it. A failed post means the
  // listener is gone; the caller then returns and the thread ends.
  auto send = [&](DrelmCObject* message) {
    lock.unlock();
    const bool ok = post(port, message);
    lock.lock();
    if (!ok) s->streaming = false;
    return ok;
  };
  const auto peer = script_.find("peer");  // the lock is held here
  // A copy, because the script can be replaced while the session runs. The name, platform and
  // relay setting stay those of the script in force when this stream began.
  const Json scriptedPeer = peer != script_.end() ? *peer : Json();
  const bool relayed = scriptedPeer.is_object() && scriptedPeer.value("relayed", false) == true;
  if (!send(mkArray({mkInt(0), mkArray({mkInt(0), mkText(dumpJson(connectionReady(!relayed)))})}))) return;
  uint64_t connected = s->connection;
  // The peer's information closes the UI's dialogs: it comes once the login is complete, and
  // again after each reconnect.
  bool introduced = false;
  // The && stops at the first message nobody takes, so nothing more goes to a dead port.
  auto introduce = [&] {
    introduced = true;
    return send(mkArray({mkInt(0), mkArray({mkInt(0), mkText(dumpJson(peerInfo(*s, scriptedPeer)))})})) &&
           send(mkArray({mkInt(0), cursorItem()})) &&
           send(mkArray({mkInt(0), mkArray({mkInt(0), mkText(dumpJson(noRecording()))})}));
  };
  if (s->loggedIn && !introduce()) return;
  auto nextFrame = std::chrono::steady_clock::now();
  auto anyIdle = [&] {
    if (!s->frames) return false;
    for (const auto& d : s->displays)
      if (!d.outstanding) return true;
    return false;
  };
  auto replaced = [&] { return s->generation != generation; };
  // A display whose new size can be taken on: the UI holds none of its frames.
  auto resizable = [&]() -> Display* {
    for (auto& d : s->displays)
      if (d.requested && !d.outstanding) return &d;
    return nullptr;
  };
  // Lists what may interrupt the pause between frames. A display that is merely free for its next
  // picture is not here: it has to wait for nextFrame.
  auto urgent = [&] {
    return s->closing || replaced() || !s->events.empty() || resizable() != nullptr || (s->loggedIn && !introduced) ||
           connected != s->connection;
  };
  while (true) {
    changed_.wait(lock, [&] { return urgent() || (s->loggedIn && anyIdle()); });
    // When only a frame is due and it is early, wait out the rest. With 33 ms between frames and
    // an acknowledgement after 5, that is about 28 ms more. Urgent work ends the wait sooner, and
    // the loop then checks everything afresh.
    if (!urgent() && std::chrono::steady_clock::now() < nextFrame) {
      changed_.wait_until(lock, nextFrame, urgent);
      continue;
    }
    // Comes before the other cases because the session's state now belongs to the newer producer.
    // This one ends only its own port and leaves the streaming flag alone.
    if (replaced()) {
      send(mkArray({mkInt(2)}));
      return;
    }
    // Events still in the queue are dropped at this point. The closing [2] is sent only if someone
    // took "close".
    if (s->closing) {
      if (send(mkArray({mkInt(0), mkArray({mkInt(0), mkText("close")})}))) send(mkArray({mkInt(2)}));
      s->streaming = false;
      return;
    }
    // reconnectSession() raised the counter. Clearing introduced makes the peer information go out
    // again, at once or when the new login is complete.
    if (connected != s->connection) {
      connected = s->connection;
      introduced = false;
      if (!send(mkArray({mkInt(0), mkArray({mkInt(0), mkText(dumpJson(connectionReady(!relayed)))})}))) return;
      continue;
    }
    if (s->loggedIn && !introduced) {
      if (!introduce()) return;
      continue;
    }
    // The pointer into displays stays good across the send, because only startSession() replaces
    // the vector and it joins this thread first.
    if (Display* d = resizable()) {
      // The new size goes first, then frames of that size.
      std::tie(d->width, d->height) = *d->requested;
      d->requested.reset();
      const size_t index = static_cast<size_t>(d - s->displays.data());
      if (!send(mkArray({mkInt(0), mkArray({mkInt(0), mkText(dumpJson(switchDisplay(index, *d)))})}))) return;
      continue;
    }
    // One event per pass, so a close or a takeover is noticed before the next one. Events do not
    // wait for the login, which lets a prompt queued at the start reach the UI.
    if (!s->events.empty()) {
      SessionEvent event = std::move(s->events.front());
      s->events.pop_front();
      std::vector<DrelmCObject*> item{mkInt(0), mkText(event.text)};
      // The external object can carry only a bare pointer, so the shared pointer moves into a heap
      // copy. After delivery releaseReceipt() deletes it; after a failed send the branch below
      // does.
      std::shared_ptr<void>* receipt = event.receipt ? new std::shared_ptr<void>(std::move(event.receipt)) : nullptr;
      if (receipt != nullptr) item.push_back(receiptObject(receipt));
      if (!send(mkArray({mkInt(0), mkArray(std::move(item))}))) {
        delete receipt;  // nobody took the message, so nobody releases it
        return;
      }
      continue;
    }
    if (!s->loggedIn) continue;  // no picture before the login
    for (size_t i = 0; i < s->displays.size(); ++i) {
      Display& d = s->displays[i];
      if (d.outstanding) continue;
      // The UI reads this buffer through frame() without holding the lock, so it is redrawn only
      // while no frame is outstanding.
      renderTestPattern(d.frame, d.width, d.height, d.presented + 1, s->pointerX, s->pointerY);
      ++d.presented;
      // Set before sending: the lock is free during the post, and an acknowledgement may arrive
      // before send returns. Setting it afterwards would overwrite that acknowledgement and stop
      // the display.
      d.outstanding = true;
      d.postedAt = std::chrono::steady_clock::now();
      ++s->stats.frames[i];
      s->stats.bytes += d.frame.size();
      // Only the display's index is sent. The UI fetches the pixels with session_get_rgba().
      if (!send(mkArray({mkInt(0), mkArray({mkInt(1), mkInt(static_cast<int64_t>(i))})}))) return;
    }
    const auto now = std::chrono::steady_clock::now();
    if (now - s->stats.since >= std::chrono::seconds(1)) {
      // Read at each turn of the count, so switching the monitor on or off takes effect at the
      // next one.
      const Json shown = s->settings.value("toggle:show-quality-monitor", Json());
      // The first frames only start the count; a report covers a whole second or more.
      if (s->stats.since != std::chrono::steady_clock::time_point{} && shown == Json(true)) {
        const Json report = qualityStatus(s->stats, now);
        if (!send(mkArray({mkInt(0), mkArray({mkInt(0), mkText(dumpJson(report))})}))) return;
      }
      s->stats = FrameStats{};
      s->stats.since = now;
    }
    // Counted from now, not from the time that was planned, so a slow stretch is not followed by a
    // burst of frames to catch up.
    nextFrame = now + std::chrono::milliseconds(s->frameIntervalMs);
  }
}

// While the producer winds down the entry stays in the map marked as closing, so startSession()
// and reconnectSession() refuse it. Must be called without mutex_ held, and not from the producer
// itself, since it joins that thread.
void Core::closeSession(const std::string& id) {
  std::thread producer;
  {
    std::lock_guard lock(mutex_);
    auto it = sessions_.find(id);
    if (it == sessions_.end()) return;
    it->second->closing = true;
    changed_.notify_all();
    producer = std::move(it->second->producer);
  }
  // The producer posts "close" and [2] (if anyone listens) and ends; then the session goes.
  if (producer.joinable()) producer.join();
  std::lock_guard lock(mutex_);
  sessions_.erase(id);
}

// Checking and setting the flag under one lock means that two calls at once tell the listeners
// only once. An unknown session is ignored.
void Core::completeLogin(const std::string& id) {
  {
    std::lock_guard lock(mutex_);
    auto it = sessions_.find(id);
    if (it == sessions_.end() || it->second->loggedIn) return;
    it->second->loggedIn = true;
    changed_.notify_all();
  }
  loggedInNow(id);
}

// Uses the script in force now. If its peer asks first, frames stop until completeLogin() is
// called again. The producer sees the raised counter and announces the connection anew.
bool Core::reconnectSession(const std::string& id) {
  {
    std::lock_guard lock(mutex_);
    auto it = sessions_.find(id);
    if (it == sessions_.end() || it->second->closing) return false;
    Session& s = *it->second;
    const auto peer = script_.find("peer");
    s.loggedIn = peer == script_.end() || !peerAsksAtStart(*peer);
    ++s.connection;
    changed_.notify_all();
  }
  return true;
}

// A session that is closing counts as not logged in, although its flag may still be set.
bool Core::loggedIn(const std::string& id) {
  std::lock_guard lock(mutex_);
  const auto it = sessions_.find(id);
  return it != sessions_.end() && !it->second->closing && it->second->loggedIn;
}

void Core::addLoginListener(std::function<void(const std::string& id)> listener) {
  std::lock_guard lock(loginListenersMutex_);
  loginListeners_.push_back(std::move(listener));
}

// Outside the core's lock: a listener queues events and reads the stores.
void Core::loggedInNow(const std::string& id) {
  // The listeners are copied and called without their lock, so one of them may add another; the
  // new one is first called at the next login.
  std::vector<std::function<void(const std::string&)>> listeners;
  {
    std::lock_guard lock(loginListenersMutex_);
    listeners = loginListeners_;
  }
  for (const auto& listener : listeners) listener(id);
}

// The text is queued as it is given, without parsing. Events queued before the stream starts wait
// for its producer. On false the receipt is dropped when this call returns.
bool Core::queueSessionEvent(const std::string& id, std::string event, std::shared_ptr<void> receipt) {
  std::lock_guard lock(mutex_);
  auto it = sessions_.find(id);
  if (it == sessions_.end()) return false;
  it->second->events.push_back({std::move(event), std::move(receipt)});
  changed_.notify_all();
  return true;
}

// Stays 0 until the first frame is drawn, matching frame(), which returns null until then.
uint64_t Core::frameSize(const std::string& id, uint64_t display) {
  std::lock_guard lock(mutex_);
  auto it = sessions_.find(id);
  if (it == sessions_.end() || display >= it->second->displays.size()) return 0;
  const Display& d = it->second->displays[display];
  return d.presented == 0 ? 0 : d.frame.size();
}

// The pointer leads into the display's own buffer and outlives the lock. Its contents hold still
// only while the frame is outstanding: after acknowledge() the producer may redraw or resize it,
// so the caller must be done by then.
const uint8_t* Core::frame(const std::string& id, int32_t display) {
  std::lock_guard lock(mutex_);
  auto it = sessions_.find(id);
  if (it == sessions_.end() || display < 0 || static_cast<size_t>(display) >= it->second->displays.size()) return nullptr;
  const Display& d = it->second->displays[static_cast<size_t>(display)];
  return d.presented == 0 ? nullptr : d.frame.data();
}

void Core::acknowledge(const std::string& id, uint64_t display) {
  std::lock_guard lock(mutex_);
  auto it = sessions_.find(id);
  if (it == sessions_.end() || display >= it->second->displays.size()) return;
  Session& s = *it->second;
  Display& d = s.displays[display];
  // Only frames posted within the current count add to the delay. One posted just before the count
  // was reset and acknowledged after it is left out, and a second acknowledgement of the same
  // frame adds nothing.
  if (d.outstanding && s.stats.since != std::chrono::steady_clock::time_point{} && d.postedAt >= s.stats.since) {
    s.stats.delaySumMs +=
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - d.postedAt).count();
    ++s.stats.delays;
  }
  // Frees the buffer for the next picture and also lets a waiting change of size go ahead.
  d.outstanding = false;
  changed_.notify_all();
}

void Core::movePointer(const std::string& id, const Json& mouse) {
  // Coordinates come as text. A missing one, one that is no number and one too large for an int
  // all give nothing, and the pointer then stays where it is.
  auto number = [&](const char* key) -> std::optional<int> {
    const auto it = mouse.find(key);
    if (it == mouse.end() || !it->is_string()) return std::nullopt;
    try {
      return std::stoi(it->get<std::string>());
    } catch (const std::exception&) {
      return std::nullopt;
    }
  };
  const std::string type = mouse.value("type", std::string());
  const auto x = number("x"), y = number("y");
  // A press or release says "0" "0": it happens where the pointer already is.
  if (!x || !y || type == "wheel" || type == "down" || type == "up") return;
  std::lock_guard lock(mutex_);
  auto it = sessions_.find(id);
  if (it == sessions_.end()) return;
  Session& s = *it->second;
  if (type == "move_relative" || type == "trackpad") {
    // A negative position counts as 0 before the step is added: from -1 a step of 5 leads to 5,
    // not 4. The sum itself is not limited and may go below 0 again.
    s.pointerX = std::max(0, s.pointerX) + *x;
    s.pointerY = std::max(0, s.pointerY) + *y;
  } else {
    s.pointerX = *x;
    s.pointerY = *y;
  }
}

Json Core::sessionSetting(const std::string& id, const std::string& key) {
  std::lock_guard lock(mutex_);
  auto it = sessions_.find(id);
  if (it == sessions_.end()) return Json();
  return it->second->settings.value(key, Json());
}

void Core::setSessionSetting(const std::string& id, const std::string& key, const Json& value) {
  std::lock_guard lock(mutex_);
  auto it = sessions_.find(id);
  if (it == sessions_.end()) return;
  // Null and "" remove the key, so reading it later gives null as if it had never been set.
  if (value.is_null() || (value.is_string() && value.get<std::string>().empty())) {
    it->second->settings.erase(key);
  } else {
    it->second->settings[key] = value;
  }
}

std::string Core::sessionPeer(const std::string& id) {
  std::lock_guard lock(mutex_);
  const auto it = sessions_.find(id);
  return it == sessions_.end() ? std::string() : it->second->peerId;
}

// Sessions that are closing still count until closeSession() has erased them.
int Core::sessionsOfPeer(const std::string& peerId) {
  std::lock_guard lock(mutex_);
  int n = 0;
  for (const auto& [id, s] : sessions_) n += s->peerId == peerId ? 1 : 0;
  return n;
}

// Only notes the wish; produce() carries it out once the UI holds no frame of that display. A
// second request made before then replaces the first.
bool Core::changeResolution(const std::string& id, uint64_t display, int width, int height) {
  std::lock_guard lock(mutex_);
  auto it = sessions_.find(id);
  if (it == sessions_.end() || display >= it->second->displays.size()) return false;
  Display& d = it->second->displays[display];
  const auto offered = offeredResolutions(d.originalWidth, d.originalHeight);
  if (std::find(offered.begin(), offered.end(), std::make_pair(width, height)) == offered.end()) return false;
  d.requested = std::make_pair(width, height);
  changed_.notify_all();
  return true;
}

// Reaches sessions at their next startSession(), where size and interval are copied; running ones
// keep theirs. A size below 1 becomes 1, and a negative interval becomes 0, which means no pause
// between frames.
void Core::setDisplay(int width, int height, int intervalMs) {
  std::lock_guard lock(mutex_);
  displayWidth_ = std::max(1, width);
  displayHeight_ = std::max(1, height);
  frameIntervalMs_ = std::max(0, intervalMs);
}

// ---- test hooks -------------------------------------------------------------------------------

bool Core::setScript(const std::string& text) {
  // With exceptions turned off, text that does not parse gives a discarded value, which is not an
  // object and so fails the next test.
  Json script = Json::parse(text, nullptr, false);
  if (!script.is_object()) return false;
  // All entries are checked before anything is replaced, so one bad entry leaves the earlier
  // script in force.
  for (const auto& [call, entry] : script.items()) {
    if (call == "peer" || call == "custom_client" || call == "home" || call == "peers" ||
        call == "trusted_devices" || call == "update" || call == "call_log") {
      if (!entry.is_object()) return false;
      continue;
    }
    // An entry needs an answer, a list of answers with at least one element, or an error object.
    // The list may not be empty because scripted() takes its size minus one as the last index.
    const bool ok = entry.is_object() &&
                    (entry.contains("answer") || (entry.contains("answers") && entry["answers"].is_array() &&
                                                  !entry["answers"].empty()) ||
                     (entry.contains("error") && entry["error"].is_object()));
    if (!ok) return false;
  }
  std::lock_guard lock(mutex_);
  script_ = std::move(script);
  // The raised number tells handlers that keep their own place in a sequence to begin again, as
  // the one for the connection status does.
  ++scriptGeneration_;
  scriptTurns_.clear();
  return true;
}

Json Core::scriptPeer() {
  std::lock_guard lock(mutex_);
  const auto it = script_.find("peer");
  return it == script_.end() ? Json() : *it;
}

uint64_t Core::scriptGeneration() {
  std::lock_guard lock(mutex_);
  return scriptGeneration_;
}

Json Core::scriptEntry(const std::string& name) {
  std::lock_guard lock(mutex_);
  const auto it = script_.find(name);
  return it == script_.end() ? Json() : *it;
}

std::optional<Answer> Core::scripted(const std::string& call) {
  if (call == "peer" || call == "custom_client" || call == "home" || call == "peers" || call == "update")
    return std::nullopt;
  std::lock_guard lock(mutex_);
  const auto it = script_.find(call);
  if (it == script_.end()) return std::nullopt;
  const Json& entry = *it;
  // If an entry has several of these keys, the error wins over the list, and the list over the
  // single answer.
  if (entry.contains("error")) {
    const Json& e = entry["error"];
    return Answer::error(e.value("code", std::string("SCRIPTED")), e.value("message", std::string()));
  }
  if (entry.contains("answers")) {
    const Json& answers = entry["answers"];
    size_t& turn = scriptTurns_[call];
    // With the answers "a" and "b", the first call gets "a" and each later one "b": the index
    // stops at the last element while the turn counts on.
    const Json& value = answers[std::min(turn, answers.size() - 1)];
    ++turn;
    return Answer{value};
  }
  return Answer{entry["answer"]};
}

void Core::log(const CallInfo& call, int64_t port, const Json& args) {
  if (callLog_ == nullptr) return;
  Json shown = Json::object();
  // A password call's typed text is as secret as a password argument; the empty text shows what it is.
  const std::string_view callName(call.name);
  const bool passwordCall = callName.find("password") != std::string_view::npos;
  // What is typed into a remote terminal may be a password; a test that checks the bytes says so in its script.
  bool terminalInput = false;
  // Shown only when the script holds {"call_log": {"terminal_input": true}}. A missing entry, or
  // any value other than true, keeps the bytes hidden.
  if (callName == "session_send_terminal_input") {
    std::lock_guard lock(mutex_);
    const auto opted = script_.find("call_log");
    terminalInput = opted == script_.end() || !opted->is_object() || !opted->contains("terminal_input") ||
                    (*opted)["terminal_input"] != Json(true);
  }
  for (const auto& [name, value] : args.items()) {
    // An empty value found secret by its call or key is shown as empty, while an argument whose
    // own name is secret is hidden even then.
    const bool nonEmpty = value.is_string() && !value.get<std::string>().empty();
    const bool typedSecret = nonEmpty && ((passwordCall && name == "value") || writesSecretOption(callName, args, name) ||
                                          (callName == "session_send2fa" && name == "code") ||
                                          (terminalInput && name == "data"));
    shown[name] = isSecret(name) || typedSecret ? Json("<redacted>") : shownAccountArg(call.name, args, name, value);
  }
  Json line = {{"call", call.name}};
  if (call.kind != CallKind::Sync) line["port"] = port;
  line["args"] = std::move(shown);
  // A lock of its own keeps lines from several threads whole without holding up the core. The
  // flush lets a test read the line while the program still runs.
  std::lock_guard lock(logMutex_);
  std::fprintf(callLog_, "%s\n", dumpJson(line).c_str());
  std::fflush(callLog_);
}

// Wraps the result as [payload, ok] and counts it. The count equals the one kept by freed() once
// each result has been handed back, so a test can find results that were not released.
WireSyncReturn Core::syncReturn(DrelmCObject* payload, bool ok) {
  std::lock_guard lock(mutex_);
  ++syncReturned_;
  return mkArray({payload, mkBool(ok)});
}

void Core::freed(WireSyncReturn result) {
  {
    std::lock_guard lock(mutex_);
    ++syncFreed_;
  }
  destroy(result);
}

int64_t Core::syncReturned() {
  std::lock_guard lock(mutex_);
  return syncReturned_;
}

int64_t Core::syncFreed() {
  std::lock_guard lock(mutex_);
  return syncFreed_;
}

// Read without a lock. That works because the map is filled in the constructor and not changed
// later, which also keeps the returned pointer good.
const Handler* Core::handler(const std::string& call) const {
  const auto it = handlers_.find(call);
  return it == handlers_.end() ? nullptr : &it->second;
}

// ---- dispatch ---------------------------------------------------------------------------------

namespace {

// The call is logged even when the script answers it. A scripted answer comes before the handler,
// so a script can override a real one, and the default by result type comes last. This runs on the
// calling thread.
Answer answer(const CallInfo& call, const Json& args, int64_t port) {
  Core& core = Core::get();
  core.log(call, port, args);
  if (auto s = core.scripted(call.name)) return *s;
  if (const Handler* h = core.handler(call.name)) return (*h)(Request{call, args, port});
  return Answer{defaultAnswer(call.result)};
}

}  // namespace

void dispatchAsync(const CallInfo& call, int64_t port, Json args) {
  const Answer given = answer(call, args, port);
  const std::string result = call.result;
  // Always from the worker, never inline: the UI's cross-thread queueing is part of the contract.
  std::function<void()> reply = [given, port, result] {
    // Slow work is done here on the worker and not in the UI's call, so tasks queued behind it
    // wait until it is finished. Success is posted as [0, value], failure as [1, code, message,
    // null].
    const Answer a = given.work ? given.work() : given;
    Core::get().post(port, a.failed ? mkArray({mkInt(1), mkText(a.code), mkText(a.message), mkNull()})
                                    : mkArray({mkInt(0), fromJson(a.value, result)}));
    // Taken from the handler's own answer, not from what work returned, and run after the post
    // whether or not the call failed.
    if (given.then) given.then();
  };
  if (Core::get().keepHeldReply(call.name, reply)) return;
  Core::get().later(std::move(reply));
}

// There is no port to reply to, so work runs on the calling thread and the caller waits for it. A
// failure returns its message with false; the error code is not passed on.
WireSyncReturn dispatchSync(const CallInfo& call, Json args) {
  Answer a = answer(call, args, 0);
  if (a.work) a = a.work();
  if (a.failed) return Core::get().syncReturn(mkText(a.message), false);
  return Core::get().syncReturn(fromJson(a.value, call.result), true);
}

void dispatchStream(const CallInfo& call, int64_t port, Json args) {
  Core& core = Core::get();
  core.log(call, port, args);
  // A script can only make a stream fail. Any other scripted answer is passed over and the stream
  // opens as usual.
  if (auto s = core.scripted(call.name); s && s->failed) {
    core.later([a = *s, port] {
      Core::get().post(port, mkArray({mkInt(1), mkText(a.code), mkText(a.message), mkNull()}));
    });
    return;
  }
  if (std::strcmp(call.name, "start_global_event_stream") == 0) {
    core.addGlobalStream(port, args.value("appType", std::string()));
    cmGlobalStreamOpened(core, args.value("appType", std::string()));
  } else {
    // The session is started before the prompt, because the start works out whether it is logged
    // in.
    core.startSession(args.value("sessionId", std::string()), port);
    promptAtSessionStart(core, args.value("sessionId", std::string()));
  }
}

}  // namespace kestrine::standin

// ---- fixed entry points -------------------------------------------------------------------------

using kestrine::standin::Core;

namespace {

template <typename List, typename Element>
List* allocate(int32_t len) {
  // calloc fills the buffer with zeros, so a string list starts with null elements, which
  // takeText() accepts. At least one element is allocated, so a list of length 0 still has a
  // buffer. The take functions free what is made here.
  auto* list = new List;
  list->len = std::max(len, 0);
  list->ptr = static_cast<Element*>(std::calloc(static_cast<size_t>(std::max(len, 1)), sizeof(Element)));
  return list;
}

}  // namespace

extern "C" KESTRINE_CORE_EXPORT wire_uint_8_list* new_uint_8_list_0(int32_t len) {
  return allocate<wire_uint_8_list, uint8_t>(len);
}
extern "C" KESTRINE_CORE_EXPORT wire_StringList* new_StringList_0(int32_t len) {
  return allocate<wire_StringList, wire_uint_8_list*>(len);
}
extern "C" KESTRINE_CORE_EXPORT wire_int_32_list* new_int_32_list_0(int32_t len) {
  return allocate<wire_int_32_list, int32_t>(len);
}
extern "C" KESTRINE_CORE_EXPORT void free_WireSyncReturn(WireSyncReturn ptr) { Core::get().freed(ptr); }
extern "C" KESTRINE_CORE_EXPORT void store_drelm_post_cobject(DrelmPostCObjectFn post) { Core::get().setPost(post); }
// The pointer follows the rule of Core::frame(): use it only until the frame is acknowledged. Null
// means an unknown session or display, or no frame yet.
extern "C" KESTRINE_CORE_EXPORT const uint8_t* session_get_rgba(const char* session_id, int32_t display) {
  return session_id == nullptr ? nullptr : Core::get().frame(session_id, display);
}

// ---- test hooks -------------------------------------------------------------------------------

extern "C" KESTRINE_CORE_EXPORT bool kestrine_standin_script(const char* json) {
  return json != nullptr && Core::get().setScript(json);
}
extern "C" KESTRINE_CORE_EXPORT void kestrine_standin_emit_global_event(const char* json) {
  // Null becomes empty text, which does not parse, so like any other broken text it emits nothing.
  auto event = kestrine::standin::Json::parse(json == nullptr ? "" : json, nullptr, false);
  if (event.is_object()) Core::get().emitGlobal(event);
}
// The text goes to the session unparsed, so a test can also send something that is not JSON.
extern "C" KESTRINE_CORE_EXPORT bool kestrine_standin_emit_session_event(const char* session_id, const char* json) {
  return session_id != nullptr && json != nullptr && Core::get().queueSessionEvent(session_id, json);
}
// Null works like "": it ends the holding and lets the waiting replies go.
extern "C" KESTRINE_CORE_EXPORT void kestrine_standin_hold_replies(const char* call) {
  Core::get().holdReplies(call ? call : "");
}
extern "C" KESTRINE_CORE_EXPORT int64_t kestrine_standin_sync_returned(void) { return Core::get().syncReturned(); }
extern "C" KESTRINE_CORE_EXPORT int64_t kestrine_standin_sync_freed(void) { return Core::get().syncFreed(); }
extern "C" KESTRINE_CORE_EXPORT void kestrine_standin_set_display(int32_t width, int32_t height, int32_t interval_ms) {
  Core::get().setDisplay(width, height, interval_ms);
}
