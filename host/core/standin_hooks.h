/* Test hooks of the stand-in core, exported beside the core's entry points. */
#ifndef KESTRINE_STANDIN_HOOKS_H
#define KESTRINE_STANDIN_HOOKS_H

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Replaces the scripted answers: a JSON object from call name to {"answer": v},
 * {"answers": [v, ...]} (in turn; the last one repeats) or {"error": {"code": c, "message": m}}.
 * Besides calls: "peer", "custom_client", "home", "peers", "trusted_devices", "update", and
 * "call_log": {"terminal_input": true}, which logs terminal input instead of redacting it.
 * Returns false (and keeps the old script) for text that is not such an object. */
bool kestrine_standin_script(const char *json);
/* Posts a global event (a JSON object text) to every open global event stream. */
void kestrine_standin_emit_global_event(const char *json);
/* Queues a session event (a JSON object text) on the session's stream; false for an unknown session. */
bool kestrine_standin_emit_session_event(const char *session_id, const char *json);
/* From now on the replies of the asynchronous call `call` wait (a core slow to answer it); NULL or ""
 * sends the waiting replies, in order, and answers at once again. */
void kestrine_standin_hold_replies(const char *call);
/* Synchronous results handed out and freed so far. */
int64_t kestrine_standin_sync_returned(void);
int64_t kestrine_standin_sync_freed(void);
/* Display size and frame interval of sessions started from now on (defaults 1280x720, 33 ms). */
void kestrine_standin_set_display(int32_t width, int32_t height, int32_t frame_interval_ms);

/* The pretend incoming connections: {"add": client}, {"end": id}, {"voice_call": id}, {"click": ms}
 * or {"reset": {"can_elevate": bool}} (standin_cm.cpp); -1 for text that is none of these. */
int32_t kestrine_standin_cm(const char *json);
/* Ends the shells kept for peers whose terminal sessions closed with "terminal-persistent" on, and
   forgets that setting of every peer. */
void kestrine_standin_end_detached_terminals(void);

/* The pretend recent-session store: {"store": [peer, ...]} or {"reset": true}
 * (standin_recent_sessions.cpp); the number of peers held, -1 for text that is neither. */
int32_t kestrine_standin_recent_sessions(const char *json);

/* Forgets the peer of the last session (standin_connect_status.cpp): main_get_last_remote_id
 * answers "" again. */
void kestrine_standin_forget_last_session(void);

typedef bool (*KestrineStandinScriptFn)(const char *);
typedef void (*KestrineStandinVoidFn)(void);
typedef void (*KestrineStandinEmitGlobalFn)(const char *);
typedef bool (*KestrineStandinEmitSessionFn)(const char *, const char *);
typedef int64_t (*KestrineStandinCountFn)(void);
typedef void (*KestrineStandinSetDisplayFn)(int32_t, int32_t, int32_t);
typedef int32_t (*KestrineStandinCmFn)(const char *);
typedef int32_t (*KestrineStandinRecentSessionsFn)(const char *);
typedef void (*KestrineStandinHoldRepliesFn)(const char *);

#ifdef __cplusplus
}
#endif

#endif /* KESTRINE_STANDIN_HOOKS_H */
