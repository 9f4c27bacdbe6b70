// Shared pieces of the bridge tests: building native objects, loading the test core, and running
// tasks and streams on the Qt event loop.
#pragma once

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QString>

#include <qcoro/qcorotask.h>

#include <dlfcn.h>

#include <cstring>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include "kestrine_core_abi.h"

namespace kestrine::bridge::testing {

// Owns the native objects a test builds; they stay alive until the arena goes.
class CObjectArena {
 public:
  DrelmCObject* null() { return make(DrelmCObject_kNull); }
  DrelmCObject* boolean(bool v) {
    auto* o = make(DrelmCObject_kBool);
    o->value.as_bool = v;
    return o;
  }
  DrelmCObject* i32(int32_t v) {
    auto* o = make(DrelmCObject_kInt32);
    o->value.as_int32 = v;
    return o;
  }
  DrelmCObject* i64(int64_t v) {
    auto* o = make(DrelmCObject_kInt64);
    o->value.as_int64 = v;
    return o;
  }
  DrelmCObject* f64(double v) {
    auto* o = make(DrelmCObject_kDouble);
    o->value.as_double = v;
    return o;
  }
  DrelmCObject* text(const std::string& s) {
    strings_.push_back(std::make_unique<std::string>(s));
    auto* o = make(DrelmCObject_kString);
    o->value.as_string = strings_.back()->data();
    return o;
  }
  DrelmCObject* array(std::vector<DrelmCObject*> items) {
    arrays_.push_back(std::make_unique<std::vector<DrelmCObject*>>(std::move(items)));
    auto* o = make(DrelmCObject_kArray);
    o->value.as_array.length = static_cast<int64_t>(arrays_.back()->size());
    o->value.as_array.values = arrays_.back()->data();
    return o;
  }
  DrelmCObject* typed(int32_t type, std::vector<uint8_t> bytes, int64_t count) {
    blobs_.push_back(std::make_unique<std::vector<uint64_t>>((bytes.size() + 7) / 8 + 1));  // 8-aligned storage
    if (!bytes.empty()) std::memcpy(blobs_.back()->data(), bytes.data(), bytes.size());
    auto* o = make(DrelmCObject_kTypedData);
    o->value.as_typed_data.type = type;
    o->value.as_typed_data.length = count;
    o->value.as_typed_data.values = reinterpret_cast<const uint8_t*>(blobs_.back()->data());
    return o;
  }
  DrelmCObject* bytes(std::vector<uint8_t> b) {
    const auto n = static_cast<int64_t>(b.size());
    return typed(DrelmTypedData_kUint8, std::move(b), n);
  }
  DrelmCObject* external(int32_t type, uint8_t* data, int64_t count, void* peer, DrelmReleaseFn release) {
    auto* o = make(DrelmCObject_kExternalTypedData);
    auto& e = o->value.as_external_typed_data;
    e.type = type;
    e.length = count;
    e.data = data;
    e.peer = peer;
    e.release = release;
    return o;
  }
  DrelmCObject* ofKind(int32_t kind) { return make(kind); }

 private:
  DrelmCObject* make(int32_t kind) {
    objects_.push_back(std::make_unique<DrelmCObject>());
    std::memset(objects_.back().get(), 0, sizeof(DrelmCObject));
    objects_.back()->kind = kind;
    return objects_.back().get();
  }
  std::vector<std::unique_ptr<DrelmCObject>> objects_;
  std::vector<std::unique_ptr<std::string>> strings_;
  std::vector<std::unique_ptr<std::vector<DrelmCObject*>>> arrays_;
  std::vector<std::unique_ptr<std::vector<uint64_t>>> blobs_;
};

// Runs the event loop until `done` holds or 30 seconds pass: a failure bound, not a timing check, and
// generous because a loaded machine takes seconds for the core's answers and the paints they start.
bool processUntil(const std::function<bool()>& done);

// Lets queued deliveries run without waiting for anything in particular.
void drainEvents();

template <typename T>
struct Outcome {
  using Value = std::conditional_t<std::is_void_v<T>, std::monostate, T>;
  bool done = false;
  std::optional<Value> value;
  std::exception_ptr error;

  // The error rethrown as E, or nullopt when it is not an E.
  template <typename E>
  std::optional<E> errorAs() const {
    try {
      if (error) std::rethrow_exception(error);
    } catch (const E& e) {
      return e;
    } catch (...) {
    }
    return std::nullopt;
  }
};

template <typename T>
QCoro::Task<> collect(QCoro::Task<T> task, std::shared_ptr<Outcome<T>> out) {
  try {
    if constexpr (std::is_void_v<T>) {
      co_await std::move(task);
      out->value.emplace();
    } else {
      out->value.emplace(co_await std::move(task));
    }
  } catch (...) {
    out->error = std::current_exception();
  }
  out->done = true;
}

// Awaits a task on the event loop, the way a UI coroutine would.
template <typename T>
Outcome<T> await(QCoro::Task<T> task) {
  auto out = std::make_shared<Outcome<T>>();
  collect(std::move(task), out);
  processUntil([&] { return out->done; });
  return *out;
}

// The common ones are compiled once, in the test support library, not in every test file.
extern template Outcome<void> await(QCoro::Task<void>);
extern template Outcome<bool> await(QCoro::Task<bool>);
extern template Outcome<QString> await(QCoro::Task<QString>);

#ifdef KESTRINE_TEST_CORE_PATH
// The tiny test core, loaded once per process the way the host loads the real one.
inline void* testCoreHandle() {
  static void* handle = dlopen(KESTRINE_TEST_CORE_PATH, RTLD_NOW | RTLD_GLOBAL);
  return handle;
}

template <typename Fn>
Fn testCoreHook(const char* name) {
  return reinterpret_cast<Fn>(dlsym(testCoreHandle(), name));
}
#endif

}  // namespace kestrine::bridge::testing
