// What every core library must do for the UI, checked over its raw interface: replies, streams,
// synchronous results, buffer ownership and frame stability. Run with --core=<library>.
#include <gtest/gtest.h>

#include <QString>

#include <dlfcn.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "generated_bridge/cobject_reader.h"
#include "generated_bridge/core_value.h"
#include "generated_bridge/session_id.h"
#include "kestrine_core_abi.h"

namespace kestrine::bridge::testing {
extern std::string coreLibraryPath;

namespace {

using namespace std::chrono_literals;

// Records every post the core makes, per port. Heap-allocated and never destroyed: the core's
// threads may still post while the process exits.
class Recorder {
 public:
  static Recorder& instance() {
    static Recorder* r = new Recorder;
    return *r;
  }

  bool post(int64_t port, const DrelmCObject* message) {
    std::lock_guard lock(mutex_);
    auto& log = ports_[port];
    ++log.attempts;
    if (log.refuse) return false;
    try {
      log.messages.push_back(readCObject(message, ExternalData::Adopt));
    } catch (const std::exception& e) {
      log.messages.push_back(CoreValue(QStringLiteral("unreadable: ") + QString::fromUtf8(e.what())));
    }
    changed_.notify_all();
    return true;
  }

  // Waits (bounded) until `done` holds for the port's messages.
  bool waitFor(int64_t port, const std::function<bool(const std::vector<CoreValue>&)>& done) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 10s, [&] { return done(ports_[port].messages); });
  }
  std::vector<CoreValue> messages(int64_t port) {
    std::lock_guard lock(mutex_);
    return ports_[port].messages;
  }
  int attempts(int64_t port) {
    std::lock_guard lock(mutex_);
    return ports_[port].attempts;
  }
  void refuse(int64_t port) {
    std::lock_guard lock(mutex_);
    ports_[port].refuse = true;
  }
  int64_t newPort() { return next_.fetch_add(1); }

 private:
  struct PortLog {
    std::vector<CoreValue> messages;
    int attempts = 0;
    bool refuse = false;
  };
  std::mutex mutex_;
  std::condition_variable changed_;
  std::map<int64_t, PortLog> ports_;
  std::atomic<int64_t> next_{1000};
};

bool recordPost(int64_t port, DrelmCObject* message) { return Recorder::instance().post(port, message); }

// The interval after which a second reply or a post after refusal would have shown up.
constexpr auto kSettle = 200ms;

bool isActionArray(const CoreValue& v, int64_t action) {
  return v.isArray() && !v.toArray().empty() && v.toArray()[0].isInt() && v.toArray()[0].toInt() == action;
}

bool isValidAsyncReply(const CoreValue& v) {
  if (isActionArray(v, 0)) return v.toArray().size() == 2;
  if (isActionArray(v, 1)) {
    const auto& a = v.toArray();
    return a.size() == 4 && a[1].isText() && a[2].isText();
  }
  return false;
}

class CoreConformance : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_FALSE(coreLibraryPath.empty()) << "run with --core=<core library>";
    handle_ = dlopen(coreLibraryPath.c_str(), RTLD_NOW | RTLD_GLOBAL);
    ASSERT_NE(handle_, nullptr) << dlerror();
    sym<StorePostCObjectFn>("store_drelm_post_cobject")(&recordPost);
  }

  template <typename Fn>
  static Fn sym(const char* name) {
    void* address = dlsym(RTLD_DEFAULT, name);
    EXPECT_NE(address, nullptr) << name;
    return reinterpret_cast<Fn>(address);
  }

  static wire_uint_8_list* text(const std::string& s) {
    auto* list = sym<NewUint8ListFn>("new_uint_8_list_0")(static_cast<int32_t>(s.size()));
    EXPECT_NE(list, nullptr);
    EXPECT_EQ(list->len, static_cast<int32_t>(s.size()));  // the allocator sets both fields
    if (!s.empty()) {
      EXPECT_NE(list->ptr, nullptr);
      std::memcpy(list->ptr, s.data(), s.size());
    }
    return list;
  }
  static wire_uint_8_list* sessionBytes(const SessionId& id) { return text(id.bytes().toStdString()); }

  // A synchronous result must be [payload, flag]; returns the payload and frees the result.
  static CoreValue takeSync(WireSyncReturn result) {
    EXPECT_NE(result, nullptr) << "a synchronous call returned null";
    if (result == nullptr) return {};
    const CoreValue v = readCObject(result, ExternalData::Adopt);
    sym<FreeWireSyncReturnFn>("free_WireSyncReturn")(result);
    EXPECT_TRUE(v.isArray() && v.toArray().size() == 2 && v.toArray()[1].isBool()) << v.toString().toStdString();
    if (!v.isArray() || v.toArray().size() != 2) return {};
    if (v.toArray()[1].isBool() && !v.toArray()[1].toBool()) {
      EXPECT_TRUE(v.toArray()[0].isText());
    }
    return v.toArray()[0];
  }

  SessionId addSession() {
    using AddFn = WireSyncReturn (*)(wire_uint_8_list*, wire_uint_8_list*, bool, bool, bool, bool, bool,
                                     wire_uint_8_list*, bool, wire_uint_8_list*, bool, wire_uint_8_list*,
                                     wire_uint_8_list*);
    const SessionId id = SessionId::generate();
    takeSync(sym<AddFn>("wire_session_add_sync")(sessionBytes(id), text("123456789"), false, false, false, false,
                                                 false, text(""), false, text(""), false, nullptr, text("")));
    return id;
  }

  // A refusing port is refused before the session starts, so that no event is taken first.
  int64_t startSession(const SessionId& id, bool refusing = false) {
    const int64_t port = Recorder::instance().newPort();
    if (refusing) Recorder::instance().refuse(port);
    sym<void (*)(int64_t, wire_uint_8_list*, wire_uint_8_list*)>("wire_session_start")(port, sessionBytes(id),
                                                                                      text("123456789"));
    return port;
  }

  int64_t closeSession(const SessionId& id) {
    const int64_t port = Recorder::instance().newPort();
    sym<void (*)(int64_t, wire_uint_8_list*)>("wire_session_close")(port, sessionBytes(id));
    return port;
  }

  static inline void* handle_ = nullptr;
};

TEST_F(CoreConformance, EveryAsynchronousCallIsAnsweredExactlyOnce) {
  auto setOption = sym<void (*)(int64_t, wire_uint_8_list*, wire_uint_8_list*)>("wire_main_set_option");
  auto getOption = sym<void (*)(int64_t, wire_uint_8_list*)>("wire_main_get_option");
  std::vector<int64_t> ports;
  for (int i = 0; i < 20; ++i) {
    const int64_t set = Recorder::instance().newPort();
    setOption(set, text("conformance-key"), text("v" + std::to_string(i)));
    const int64_t get = Recorder::instance().newPort();
    getOption(get, text(i % 2 ? "conformance-key" : ""));
    ports.push_back(set);
    ports.push_back(get);
  }
  for (int64_t port : ports) {
    ASSERT_TRUE(Recorder::instance().waitFor(port, [](const auto& m) { return !m.empty(); })) << "no reply";
  }
  std::this_thread::sleep_for(kSettle);
  for (int64_t port : ports) {
    const auto messages = Recorder::instance().messages(port);
    ASSERT_EQ(messages.size(), 1u) << "port " << port;
    EXPECT_TRUE(isValidAsyncReply(messages[0])) << messages[0].toString().toStdString();
  }
}

TEST_F(CoreConformance, SynchronousResultsAreNeverNull) {
  auto getOptionSync = sym<WireSyncReturn (*)(wire_uint_8_list*)>("wire_main_get_option_sync");
  for (const char* key : {"", "conformance-unset", "enable-audio"}) {
    const CoreValue payload = takeSync(getOptionSync(text(key)));
    EXPECT_TRUE(payload.isText()) << key;
  }
}

TEST_F(CoreConformance, AllocatorsSetCountAndStorage) {
  auto ints = sym<NewInt32ListFn>("new_int_32_list_0")(3);
  ASSERT_NE(ints, nullptr);
  EXPECT_EQ(ints->len, 3);
  EXPECT_NE(ints->ptr, nullptr);
  auto empty = text("");
  EXPECT_EQ(empty->len, 0);
  // Hand the buffers back to the core, as every call does.
  ints->ptr[0] = 0;
  ints->ptr[1] = 1;
  ints->ptr[2] = 2;
  const SessionId id = addSession();
  const int64_t stream = Recorder::instance().newPort();
  sym<void (*)(int64_t, wire_uint_8_list*, wire_uint_8_list*, wire_int_32_list*)>("wire_session_start_with_displays")(
      stream, sessionBytes(id), empty, ints);
  ASSERT_TRUE(Recorder::instance().waitFor(stream, [](const auto& m) { return !m.empty(); }));
  const int64_t close = closeSession(id);
  ASSERT_TRUE(Recorder::instance().waitFor(close, [](const auto& m) { return !m.empty(); }));
  ASSERT_TRUE(Recorder::instance().waitFor(stream, [](const auto& m) { return isActionArray(m.back(), 2); }));
}

TEST_F(CoreConformance, FrameStaysUnchangedUntilAcknowledgedAndTheStreamEndsOnClose) {
  const SessionId id = addSession();
  const int64_t stream = startSession(id);
  auto isRgba = [](const CoreValue& m) {
    return isActionArray(m, 0) && m.toArray()[1].isArray() && isActionArray(m.toArray()[1], 1);
  };
  ASSERT_TRUE(Recorder::instance().waitFor(stream, [&](const auto& m) {
    return std::any_of(m.begin(), m.end(), isRgba);
  })) << "no frame";
  CoreValue rgba;
  for (const auto& m : Recorder::instance().messages(stream))
    if (isRgba(m)) rgba = m;
  const int64_t display = rgba.toArray()[1].toArray()[1].toInt();

  auto getSize = sym<WireSyncReturn (*)(wire_uint_8_list*, uintptr_t)>("wire_session_get_rgba_size");
  const CoreValue size = takeSync(getSize(sessionBytes(id), static_cast<uintptr_t>(display)));
  ASSERT_TRUE(size.isInt());
  ASSERT_GT(size.toInt(), 0);
  const QByteArray sidText = id.text().toUtf8();
  const uint8_t* frame = sym<SessionGetRgbaFn>("session_get_rgba")(sidText.constData(), static_cast<int32_t>(display));
  ASSERT_NE(frame, nullptr);
  const QByteArray before(reinterpret_cast<const char*>(frame), static_cast<qsizetype>(size.toInt()));
  std::this_thread::sleep_for(kSettle);  // the core keeps producing meanwhile
  EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(frame), static_cast<qsizetype>(size.toInt())), before);
  takeSync(sym<WireSyncReturn (*)(wire_uint_8_list*, uintptr_t)>("wire_session_next_rgba")(
      sessionBytes(id), static_cast<uintptr_t>(display)));

  const int64_t close = closeSession(id);
  ASSERT_TRUE(Recorder::instance().waitFor(close, [](const auto& m) { return !m.empty(); }));
  ASSERT_TRUE(Recorder::instance().waitFor(stream, [](const auto& m) { return isActionArray(m.back(), 2); }))
      << "the stream did not end with [2]";
  std::this_thread::sleep_for(kSettle);
  const auto messages = Recorder::instance().messages(stream);
  EXPECT_TRUE(isActionArray(messages.back(), 2)) << "posted after [2]";
  for (const auto& m : messages) EXPECT_TRUE(isActionArray(m, 0) || isActionArray(m, 2)) << m.toString().toStdString();
}

TEST_F(CoreConformance, StreamStopsOnceNobodyListens) {
  const SessionId id = addSession();
  const int64_t stream = startSession(id, /*refusing=*/true);
  // The first refused post tells the core; it must not post to the port again.
  // As long as the other waits: a loaded machine may take a while to produce the first event.
  for (int i = 0; i < 1000 && Recorder::instance().attempts(stream) == 0; ++i) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(Recorder::instance().attempts(stream), 1);
  const int64_t close = closeSession(id);
  ASSERT_TRUE(Recorder::instance().waitFor(close, [](const auto& m) { return !m.empty(); }));
  std::this_thread::sleep_for(kSettle);
  EXPECT_EQ(Recorder::instance().attempts(stream), 1);
}

}  // namespace
}  // namespace kestrine::bridge::testing
