// The raw entry points of the core, each bound on first use.
//
// Symbols are looked up by exact name in the process's global symbol space (the host loads the
// core with RTLD_GLOBAL before any UI instance starts). A bound entry point keeps its address for
// the life of the binding; a failed lookup binds nothing, so the next use looks again. Used only
// on its UI instance's thread.
#pragma once

#include <QByteArray>
#include <QHash>

#include <functional>
#include <type_traits>

#include "kestrine_core_abi.h"

namespace kestrine::bridge {

// Returns the symbol's address, or null with the reason in `error`.
using SymbolLookup = std::function<void*(const char* symbol, QString* error)>;

// dlsym over the process's global symbol space.
SymbolLookup processSymbolLookup();

class KestrineWire {
 public:
  explicit KestrineWire(SymbolLookup lookup);
  KestrineWire(const KestrineWire&) = delete;
  KestrineWire& operator=(const KestrineWire&) = delete;

  // The entry point `symbol` typed as Fn; throws SymbolLookupError when the process lacks it.
  template <typename Fn>
  Fn* bind(const char* symbol) {
    static_assert(std::is_function_v<Fn>);
    return reinterpret_cast<Fn*>(address(symbol));
  }

  wire_uint_8_list* newUint8List(int32_t count) { return bind<wire_uint_8_list*(int32_t)>("new_uint_8_list_0")(count); }
  wire_StringList* newStringList(int32_t count) { return bind<wire_StringList*(int32_t)>("new_StringList_0")(count); }
  wire_int_32_list* newInt32List(int32_t count) { return bind<wire_int_32_list*(int32_t)>("new_int_32_list_0")(count); }
  void freeWireSyncReturn(WireSyncReturn result) { bind<void(WireSyncReturn)>("free_WireSyncReturn")(result); }
  void storePostCObject(DrelmPostCObjectFn post) { bind<void(DrelmPostCObjectFn)>("store_drelm_post_cobject")(post); }

  int boundCount() const { return static_cast<int>(slots_.size()); }

 private:
  void* address(const char* symbol);

  SymbolLookup lookup_;
  QHash<QByteArray, void*> slots_;
};

}  // namespace kestrine::bridge
