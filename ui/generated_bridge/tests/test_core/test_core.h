// Control hooks of the tiny test core (exported beside the core's own entry points). The bridge's
// tests reach them through the library handle, the same way they reach nothing else of the core.
#pragma once

#include <stdint.h>

#include "kestrine_core_abi.h"

#ifdef __cplusplus
extern "C" {
#endif

// Messages that wire_test_reply and wire_test_stream post, in order, from a worker thread.
// The objects stay the caller's; they must live until test_core_join.
void test_core_script(DrelmCObject **messages, int count);
// What wire_test_sync returns next (caller-owned; free_WireSyncReturn only counts it).
void test_core_script_sync(DrelmCObject *result);
// Posts one message to the port of the latest wire_test_reply/wire_test_stream, from this thread.
bool test_core_post_to_last_port(DrelmCObject *message);
// Results of every post the workers made, in order (up to `capacity`); returns how many.
int test_core_post_results(bool *out, int capacity);
int test_core_free_count(void);
WireSyncReturn test_core_last_freed(void);
// Frame of a session's display for session_get_rgba_size/session_get_rgba: `size` as reported;
// `bytes` (may be null) of `size` bytes, copied.
void test_core_script_frame(const char *session_id, int64_t size, const uint8_t *bytes);
int test_core_next_rgba_count(void);
// Waits for every worker thread, frees what the UI left, forgets every script.
void test_core_reset(void);

typedef void (*TestCoreScriptFn)(DrelmCObject **, int);
typedef void (*TestCoreScriptSyncFn)(DrelmCObject *);
typedef bool (*TestCorePostToLastPortFn)(DrelmCObject *);
typedef int (*TestCorePostResultsFn)(bool *, int);
typedef int (*TestCoreCountFn)(void);
typedef WireSyncReturn (*TestCoreLastFreedFn)(void);
typedef void (*TestCoreScriptFrameFn)(const char *, int64_t, const uint8_t *);
typedef void (*TestCoreResetFn)(void);

#ifdef __cplusplus
}
#endif
