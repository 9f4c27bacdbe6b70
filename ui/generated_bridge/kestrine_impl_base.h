// Binding construction: the three layers of one UI instance over the process's core symbols.
// The generated KestrineImpl derives from KestrineImplBase and adds one method per core call.
#pragma once

#include <memory>

#include "generated_bridge/kestrine_platform.h"
#include "generated_bridge/kestrine_wire.h"

namespace kestrine::bridge {

// Kept by the UI instance (never static): whether its binding was made.
class BindingRecord {
 public:
  bool made() const { return made_; }

 private:
  friend class KestrineImplBase;
  bool made_ = false;
};

class KestrineImplBase {
 public:
  KestrineImplBase(const KestrineImplBase&) = delete;
  KestrineImplBase& operator=(const KestrineImplBase&) = delete;
  virtual ~KestrineImplBase();

  KestrinePlatform& platform() { return *platform_; }

 protected:
  explicit KestrineImplBase(std::unique_ptr<KestrinePlatform> platform);

  // Steps 1 to 4 of a binding; Impl is made from the platform (step 5). Throws BindingError for a
  // second binding in the instance and SymbolLookupError when the core lacks the post hand-over.
  template <typename Impl>
  static std::unique_ptr<Impl> bind(BindingRecord& record, SymbolLookup lookup, const char* typeName) {
    return std::unique_ptr<Impl>(new Impl(prepare(record, std::move(lookup), typeName)));
  }

 private:
  static std::unique_ptr<KestrinePlatform> prepare(BindingRecord& record, SymbolLookup lookup, const char* typeName);

  std::unique_ptr<KestrinePlatform> platform_;
};

}  // namespace kestrine::bridge
