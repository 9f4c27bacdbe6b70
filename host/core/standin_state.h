// The stand-in core's process-wide state (a core library is one per process) and its helpers.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>
#include <thread>
#include <unordered_map>
#include <vector>

#include "standin_dispatch.h"
#include "standin_state_file.h"

namespace kestrine::standin {

struct Display {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> frame;  // BGRA; unchanged while a frame is outstanding
  bool outstanding = false;    // an rgba item was posted and not yet acknowledged
  uint64_t presented = 0;      // frames posted so far
  int originalWidth = 0;       // the size the pretend display started with
  int originalHeight = 0;
  // A size asked for; taken on before the next frame, never while the UI reads the current one.
  std::optional<std::pair<int, int>> requested;
  std::chrono::steady_clock::time_point postedAt;  // when the outstanding frame was announced
};

// What the pretend peer measures of the frames it sends, reported once a second while the
// session's quality monitor is shown.
struct FrameStats {
  std::chrono::steady_clock::time_point since;  // the start of the current second
  std::map<size_t, int> frames;                 // frames announced per display
  uint64_t bytes = 0;
  int64_t delaySumMs = 0;  // from announcing a frame to its acknowledgement
  int delays = 0;
};

// A session event waiting for the producer. A receipt, when there is one, goes with the event to
// the UI, which releases it once it has handled the event (a dropped event releases it too): how a
// sender learns that the UI has caught up.
struct SessionEvent {
  std::string text;
  std::shared_ptr<void> receipt;
};

struct Session {
  std::string id;
  std::string peerId;
  int64_t port = 0;
  bool streaming = false;  // a producer runs and the UI still listens
  bool frames = true;      // a desktop session; file-transfer, port-forward and terminal sessions show no picture
  bool closing = false;
  // False while the scripted peer still asks for its password, code or session choice: like a
  // real peer it shows nothing of its desktop before the login completes.
  bool loggedIn = true;
  uint64_t generation = 0;  // counts the starts; a producer of an older one stops
  uint64_t connection = 0;  // counts the reconnects: each one connects and introduces the peer anew
  int frameIntervalMs = 33;
  std::vector<Display> displays;
  int pointerX = -1;
  int pointerY = -1;
  std::deque<SessionEvent> events;  // session events waiting for the producer
  Json settings = Json::object();  // toggles, view style, quality and the other session options
  FrameStats stats;
  std::thread producer;
};

// What a handler answers: a value, or an error [1, code, message].
struct Answer {
  Answer(Json v = Json()) : value(std::move(v)) {}
  static Answer error(std::string code, std::string message) {
    Answer a;
    a.failed = true;
    a.code = std::move(code);
    a.message = std::move(message);
    return a;
  }

  Json value;
  bool failed = false;
  std::string code;
  std::string message;
  // Set for answers that touch files: the answer is made on the core's worker instead.
  std::function<Answer()> work;
  // Runs on the worker once the reply is posted (a peer's events follow the request's reply).
  std::function<void()> then;
};

struct Request {
  const CallInfo& call;
  const Json& args;
  int64_t port;  // 0 for synchronous calls
  std::string text(const char* name) const;
  int64_t number(const char* name) const;
};

using Handler = std::function<Answer(const Request&)>;

class Core {
 public:
  static Core& get();
  ~Core();

  // Posting. post() is safe from any thread; later() runs work on the core's worker thread, in order.
  void setPost(DrelmPostCObjectFn post);
  bool post(int64_t port, DrelmCObject* message);  // destroys the message
  void later(std::function<void()> work);

  // Persisted stores: "options", "local", "user_default", "peer", "peer_ui", "local_ui", ...
  Json readStore(const std::vector<std::string>& path);
  // Whether the stores outlive the process (KESTRINE_STANDIN_STATE names a file).
  bool keepsState() const { return !statePath_.empty(); }
  // Empty once the change is in the stores and in the state file; else why the file cannot take
  // it, and the change is nowhere (the stores stay as the file holds them; callers tell the user).
  std::string writeStore(const std::vector<std::string>& path, const Json& value);

  void emitGlobal(const Json& event, const std::function<bool(const std::string& appType)>& to = {});
  void addGlobalStream(int64_t port, std::string appType);

  // Sessions.
  bool addSession(const std::string& id, const std::string& peerId, bool frames = true);
  bool hasSession(const std::string& id);
  void startSession(const std::string& id, int64_t port);
  void closeSession(const std::string& id);
  // The scripted peer's questions are all answered: its information and frames follow.
  void completeLogin(const std::string& id);
  // The session connects again as a new connection to the peer would: the connection's facts, then
  // its prompts or, without any, its information. False for no such session.
  bool reconnectSession(const std::string& id);
  // Whether the peer has let the session in: false for an unknown or closing one, and while the
  // scripted peer still asks for its password, code or session choice.
  bool loggedIn(const std::string& id);
  // Called with a session's id when the peer lets it in, after the session was added asking.
  void addLoginListener(std::function<void(const std::string& id)> listener);
  bool queueSessionEvent(const std::string& id, std::string event, std::shared_ptr<void> receipt = {});
  uint64_t frameSize(const std::string& id, uint64_t display);
  const uint8_t* frame(const std::string& id, int32_t display);
  void acknowledge(const std::string& id, uint64_t display);
  void movePointer(const std::string& id, const Json& mouse);
  Json sessionSetting(const std::string& id, const std::string& key);
  void setSessionSetting(const std::string& id, const std::string& key, const Json& value);
  int sessionsOfPeer(const std::string& peerId);
  // The peer of a session; "" for an unknown one.
  std::string sessionPeer(const std::string& id);
  // False for an unknown session or display, or a size the pretend display does not offer.
  bool changeResolution(const std::string& id, uint64_t display, int width, int height);
  void setDisplay(int width, int height, int intervalMs);

  // Test hooks.
  bool setScript(const std::string& text);
  std::optional<Answer> scripted(const std::string& call);
  // The script's "peer" entry (the pretend peer's password, secrets and sessions), or null.
  Json scriptPeer();
  // A named entry of the script that is no call's answer (for example "custom_client"), or null.
  Json scriptEntry(const std::string& name);
  // Counts the scripts set, so state seeded from a script can tell a new one from the same text.
  uint64_t scriptGeneration();
  void log(const CallInfo& call, int64_t port, const Json& args);
  // Replies of asynchronous `call`s wait from now on until released; an empty name releases the
  // waiting ones, in order. A reply kept is handed back false: the caller does not queue it.
  void holdReplies(const std::string& call);
  bool keepHeldReply(const std::string& call, std::function<void()>& reply);
  WireSyncReturn syncReturn(DrelmCObject* payload, bool ok);
  void freed(WireSyncReturn result);
  int64_t syncReturned();
  int64_t syncFreed();

  const Handler* handler(const std::string& call) const;

 private:
  Core();
  void produce(Session* s, uint64_t generation);
  void loggedInNow(const std::string& id);
  void loadState();
  std::string persist(const state_file::Change& change);

  std::mutex mutex_;
  std::condition_variable changed_;
  DrelmPostCObjectFn post_ = nullptr;

  std::deque<std::function<void()>> tasks_;
  bool stopping_ = false;
  std::thread worker_;

  Json stores_ = Json::object();
  std::string statePath_;
  bool stateWritable_ = true;
  std::mutex persistMutex_;                         // one writer of this process at a time
  std::map<int64_t, std::string> globalStreams_;
  std::map<std::string, std::unique_ptr<Session>> sessions_;
  int displayWidth_ = 1280;
  int displayHeight_ = 720;
  int frameIntervalMs_ = 33;

  Json script_ = Json::object();
  std::map<std::string, size_t> scriptTurns_;
  uint64_t scriptGeneration_ = 0;
  FILE* callLog_ = nullptr;
  std::mutex logMutex_;
  int64_t syncReturned_ = 0;
  int64_t syncFreed_ = 0;

  std::unordered_map<std::string, Handler> handlers_;

  std::mutex loginListenersMutex_;
  std::vector<std::function<void(const std::string&)>> loginListeners_;

  std::string heldCall_;
  std::vector<std::function<void()>> heldReplies_;
};

// The table of calls that do more than give the default answer of their result type.
std::unordered_map<std::string, Handler> makeHandlers(Core& core);
// The canned file and voice events of the pretend session (added by makeHandlers).
void addSessionEventHandlers(Core& core, std::unordered_map<std::string, Handler>& handlers);
// The in-session shortcuts matched on the keys a session sends (standin_shortcuts.cpp).
void addShortcutHandlers(Core& core, std::unordered_map<std::string, Handler>& handlers);
// The pretend peer's terminals: a real shell per terminal (standin_terminal.cpp).
void addTerminalHandlers(Core& core, std::unordered_map<std::string, Handler>& handlers);
// Hangs up and reaps the shells of a session that ends.
void closeSessionTerminals(const std::string& sessionId);
// The pretend peer's folder and this machine's folders: listings and folder reads (standin_files.cpp).
void addFileHandlers(Core& core, std::unordered_map<std::string, Handler>& handlers);
// Copies, removes, renames and new folders of file jobs, on both sides (standin_transfers.cpp).
void addTransferHandlers(Core& core, std::unordered_map<std::string, Handler>& handlers);
// A job's existing path, resolved: on the pretend peer confined to its folder, locally as this
// machine has it; or why it is refused (standin_files.cpp).
std::variant<std::string, std::string> resolveExistingForJob(bool peer, const std::string& path);
// The pretend peer's password, two-factor and session-choice checks (standin_session_prompts.cpp).
void addSessionPromptHandlers(Core& core, std::unordered_map<std::string, Handler>& handlers);
// The custom-client configuration: fixed options, built-in options, build switches and the about
// texts (standin_custom_client.cpp). Wraps the option store's handlers, so add it after them.
void addCustomClientHandlers(Core& core, std::unordered_map<std::string, Handler>& handlers);
// The audit server, GUID and notes of the pretend connection (standin_audit.cpp).
void addSessionAuditHandlers(Core& core, std::unordered_map<std::string, Handler>& handlers);
// The pretend incoming connections of the connection manager (standin_cm.cpp).
void addCmHandlers(Core& core, std::unordered_map<std::string, Handler>& handlers);
// The pretend recent-session store of the address book's sync (standin_recent_sessions.cpp).
void addRecentSessionHandlers(Core& core, std::unordered_map<std::string, Handler>& handlers);
// The recording folder and texture rendering of the General settings tab (standin_general.cpp).
void addGeneralSettingsHandlers(Core& core, std::unordered_map<std::string, Handler>& handlers);
// The recent, favourite and discovered peers, their online states and remembered passwords
// (standin_peers.cpp). Wraps the peer-option store's alias reads, so add it after them.
void addPeerListHandlers(Core& core, std::unordered_map<std::string, Handler>& handlers);
// The home page's error text, installation state, newer version and permanent password.
void addHomeHandlers(Core& core, std::unordered_map<std::string, Handler>& handlers);
// The rendezvous status, the public-server answer and the last session's peer
// (standin_connect_status.cpp); wraps session_add_sync, so add it last.
void addConnectStatusHandlers(Core& core, std::unordered_map<std::string, Handler>& handlers);
// The tunnels of port-forward sessions in the peer's stored record; wraps main_get_peer_sync, so
// add it after the peer handlers (standin_port_forward.cpp).
void addPortForwardHandlers(Core& core, std::unordered_map<std::string, Handler>& handlers);
// The server and proxy address check, from the text alone (standin_network.cpp).
void addNetworkHandlers(Core& core, std::unordered_map<std::string, Handler>& handlers);
std::string serverAddressError(const std::string& address);
// The account's bearer token ("access_token" of the local options), kept sealed; wraps the local
// option store, so add it after it (standin_account.cpp).
void addAccountTokenHandlers(Core& core, std::unordered_map<std::string, Handler>& handlers);
// The unlock PIN and the id change of the Security settings tab (standin_security.cpp).
void addSecuritySettingsHandlers(Core& core, std::unordered_map<std::string, Handler>& handlers);
void addTwoFactorHandlers(Core& core, std::unordered_map<std::string, Handler>& handlers);
// The update keys (verification of the signed metadata, the download, cancel, "update-me") and the
// install calls, which install nothing (standin_update.cpp). Wraps the common getters and setter.
void addUpdateHandlers(Core& core, std::unordered_map<std::string, Handler>& handlers);
// The printers and screens of this machine, as the stand-in sees them (standin_local_devices.cpp).
void addLocalDeviceHandlers(Core& core, std::unordered_map<std::string, Handler>& handlers);
// A connection manager's global stream opened: it hears of every connection held.
void cmGlobalStreamOpened(Core& core, const std::string& appType);
// The first question of the scripted peer, queued on a session that starts streaming.
void promptAtSessionStart(Core& core, const std::string& sessionId);
// Whether the scripted peer (its "peer" entry) asks anything before the session is logged in.
bool peerAsksAtStart(const Json& peer);
// The answer of a call without a handler: void and nullable types null, texts "", flags false,
// numbers 0, lists [].
Json defaultAnswer(const std::string& resultType);
// The shape of the one cursor the stand-in session shows, as session_get_cursor_shape answers it.
Json cursorShapeAnswer();
// The sizes every pretend display offers, widest first; its original size is always among them.
std::vector<std::pair<int, int>> offeredResolutions(int originalWidth, int originalHeight);

inline constexpr const char* kStandinVersion = KESTRINE_VERSION "-stand-in";
// The longest text the stand-in stores sealed, in characters.
inline constexpr uint64_t kMaxEncryptLen = 128;
// Who the pretend peer of every session says it is.
inline constexpr const char* kStandinPeerUser = "stand-in";
inline constexpr const char* kStandinPeerHost = "stand-in";

}  // namespace kestrine::standin
