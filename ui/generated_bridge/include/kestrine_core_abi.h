/*
 * The binary interface between the UI and a core library: the native message
 * object, the argument buffers and the fixed entry points. Plain C so that any
 * core (and the UI) can include it; the offsets below are part of the contract.
 */
#ifndef KESTRINE_CORE_ABI_H
#define KESTRINE_CORE_ABI_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Kind tags of a native message object. */
enum {
  DrelmCObject_kNull = 0,
  DrelmCObject_kBool = 1,
  DrelmCObject_kInt32 = 2,
  DrelmCObject_kInt64 = 3,
  DrelmCObject_kDouble = 4,
  DrelmCObject_kString = 5,
  DrelmCObject_kArray = 6,
  DrelmCObject_kTypedData = 7,
  DrelmCObject_kExternalTypedData = 8
};

/* Element types of typed data; 3 is not used. */
enum {
  DrelmTypedData_kByteData = 0,
  DrelmTypedData_kInt8 = 1,
  DrelmTypedData_kUint8 = 2,
  DrelmTypedData_kInt16 = 4,
  DrelmTypedData_kUint16 = 5,
  DrelmTypedData_kInt32 = 6,
  DrelmTypedData_kUint32 = 7,
  DrelmTypedData_kInt64 = 8,
  DrelmTypedData_kUint64 = 9,
  DrelmTypedData_kFloat32 = 10,
  DrelmTypedData_kFloat64 = 11
};

/* Called once by whoever took external typed data, when it drops it: the element count and the peer. */
typedef void (*DrelmReleaseFn)(int64_t length, void *peer);

typedef struct DrelmCObject {
  int32_t kind;
  union {
    bool as_bool;
    int32_t as_int32;
    int64_t as_int64;
    double as_double;
    char *as_string; /* NUL-terminated UTF-8 */
    struct {
      int64_t length;
      struct DrelmCObject **values;
    } as_array;
    struct {
      int32_t type;
      int64_t length; /* elements, not bytes */
      const uint8_t *values;
    } as_typed_data;
    struct {
      int32_t type;
      int64_t length;
      uint8_t *data;
      void *peer;
      DrelmReleaseFn release;
    } as_external_typed_data;
  } value;
} DrelmCObject;

/* Argument buffers: made by the core's allocators, filled by the UI, the core's once the call is made. */
typedef struct wire_uint_8_list {
  uint8_t *ptr;
  int32_t len;
} wire_uint_8_list;

typedef struct wire_StringList {
  wire_uint_8_list **ptr;
  int32_t len;
} wire_StringList;

typedef struct wire_int_32_list {
  int32_t *ptr;
  int32_t len;
} wire_int_32_list;

/* A synchronous result: an array [payload, success]; released with free_WireSyncReturn. */
typedef DrelmCObject *WireSyncReturn;

/* Safe to call from any thread; false means nobody listens on the port any more. */
typedef bool (*DrelmPostCObjectFn)(int64_t port, DrelmCObject *message);

/* Fixed entry points every core exports beside its wire_<call> functions. */
wire_uint_8_list *new_uint_8_list_0(int32_t len);
wire_StringList *new_StringList_0(int32_t len);
wire_int_32_list *new_int_32_list_0(int32_t len);
void free_WireSyncReturn(WireSyncReturn ptr);
void store_drelm_post_cobject(DrelmPostCObjectFn post);
/* Frame bytes of a display, or null; valid and unchanged until session_next_rgba for that display. */
const uint8_t *session_get_rgba(const char *session_id, int32_t display);

typedef wire_uint_8_list *(*NewUint8ListFn)(int32_t);
typedef wire_StringList *(*NewStringListFn)(int32_t);
typedef wire_int_32_list *(*NewInt32ListFn)(int32_t);
typedef void (*FreeWireSyncReturnFn)(WireSyncReturn);
typedef void (*StorePostCObjectFn)(DrelmPostCObjectFn);
typedef const uint8_t *(*SessionGetRgbaFn)(const char *, int32_t);

#ifdef __cplusplus
}
#define KESTRINE_ABI_ASSERT(cond, msg) static_assert(cond, msg)
#else
#define KESTRINE_ABI_ASSERT(cond, msg) _Static_assert(cond, msg)
#endif

KESTRINE_ABI_ASSERT(offsetof(DrelmCObject, kind) == 0, "kind tag at 0");
KESTRINE_ABI_ASSERT(offsetof(DrelmCObject, value) == 8, "value at 8");
KESTRINE_ABI_ASSERT(offsetof(DrelmCObject, value.as_array.length) == 8, "array count at 8");
KESTRINE_ABI_ASSERT(offsetof(DrelmCObject, value.as_array.values) == 16, "array elements at 16");
KESTRINE_ABI_ASSERT(offsetof(DrelmCObject, value.as_typed_data.type) == 8, "typed data type at 8");
KESTRINE_ABI_ASSERT(offsetof(DrelmCObject, value.as_typed_data.length) == 16, "typed data count at 16");
KESTRINE_ABI_ASSERT(offsetof(DrelmCObject, value.as_typed_data.values) == 24, "typed data elements at 24");
KESTRINE_ABI_ASSERT(offsetof(DrelmCObject, value.as_external_typed_data.data) == 24, "external data at 24");
KESTRINE_ABI_ASSERT(offsetof(DrelmCObject, value.as_external_typed_data.peer) == 32, "external peer at 32");
KESTRINE_ABI_ASSERT(offsetof(DrelmCObject, value.as_external_typed_data.release) == 40,
                    "external release at 40");
KESTRINE_ABI_ASSERT(offsetof(wire_uint_8_list, ptr) == 0, "storage pointer first");
KESTRINE_ABI_ASSERT(offsetof(wire_StringList, ptr) == 0, "storage pointer first");
KESTRINE_ABI_ASSERT(offsetof(wire_int_32_list, ptr) == 0, "storage pointer first");

#endif /* KESTRINE_CORE_ABI_H */
