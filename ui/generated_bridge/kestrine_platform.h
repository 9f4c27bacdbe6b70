// Argument encoders and the runners of the three call kinds, over one KestrineWire.
//
// One per UI instance, living on the instance's thread; every method runs there. It is also the
// owner of the instance's reply ports, so replies reach this thread's event loop, and closing the
// instance closes them.
#pragma once

#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <coroutine>
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

#include "generated_bridge/call_descriptor.h"
#include "generated_bridge/core_stream.h"
#include "generated_bridge/kestrine_wire.h"
#include "generated_bridge/reply_ports.h"
#include "generated_bridge/result_decoders.h"
#include "generated_bridge/session_id.h"

namespace kestrine::bridge {

class KestrinePlatform : public QObject {
 public:
  explicit KestrinePlatform(std::unique_ptr<KestrineWire> wire);
  ~KestrinePlatform() override;

  KestrineWire& wire() { return *wire_; }

  // Encoders. Buffers come from the core's allocators and become the core's with the call; the UI
  // never frees them. An allocator the core lacks raises SymbolLookupError.
  wire_uint_8_list* encodeString(const QString& text);
  wire_uint_8_list* encodeOptString(const std::optional<QString>& text);  // absent: null pointer
  wire_uint_8_list* encodeSessionId(const SessionId& id);                 // its 16 bytes
  wire_StringList* encodeStringList(const QStringList& texts);
  wire_int_32_list* encodeInt32List(const QList<int32_t>& values);
  static bool encodeBool(bool v) { return v; }
  static int32_t encodeI32(int32_t v) { return v; }
  static uint32_t encodeU32(uint32_t v) { return v; }
  static uint64_t encodeU64(uint64_t v) { return v; }
  static uintptr_t encodeUsize(uint64_t v) { return static_cast<uintptr_t>(v); }

  // Asynchronous call: opens a one-shot port and calls wire_<call>(port, args...) at once. A
  // missing entry point throws here, before any task exists; otherwise the task completes once,
  // with the decoded value or the error of the reply. No time limit.
  template <typename R, typename... A>
  QCoro::Task<R> executeAsync(const CallDescriptor& call, Decoder<R> decode, A... args) {
    if (ending_) return decodeReply<R>(abandonedReply(), decode);
    auto slot = std::make_shared<ReplySlot>();
    ReplyPort port(this, [slot](PortMessage m) { slot->deliver(std::move(m)); }, true);
    wire_->bind<void(int64_t, A...)>(call.symbol)(port.id(), args...);
    wait(slot);
    return decodeReply<R>(awaitReply(std::move(port), std::move(slot)), decode);
  }

  // Whether the instance is going. An asynchronous call asks before it encodes its arguments: the
  // buffers would be the core's to free, and a call that fails here never hands them over.
  bool ending() const { return ending_; }
  template <typename R>
  QCoro::Task<R> abandonedCall(Decoder<R> decode) {
    return decodeReply<R>(abandonedReply(), decode);
  }

  // The instance is going: every asynchronous call still waiting for its reply fails now with
  // CallAbandonedError, so its caller ends while what it touches still exists, and calls made from
  // now on fail the same way without reaching the core. A reply the core sends later finds its
  // port closed and is dropped; port ids are never reused, so no other instance can receive it.
  void endOwedCalls();

  // Synchronous call: blocks the loop until the core returns. Raises CoreCallError
  // "EXECUTE_SYNC" for a failure the core reports and "EXECUTE_SYNC_ABORT" for anything else;
  // the result is freed exactly once, after decoding.
  template <typename R, typename... A>
  R executeSync(const CallDescriptor& call, Decoder<R> decode, A... args) {
    auto invoke = [&]() { return wire_->bind<WireSyncReturn(A...)>(call.symbol)(args...); };
    if constexpr (std::is_void_v<R>) {
      runSync(invoke, [&](const CoreValue& v) { decode(v); });
    } else {
      std::optional<R> out;
      runSync(invoke, [&](const CoreValue& v) { out.emplace(decode(v)); });
      return std::move(*out);
    }
  }

  // Stream call: the arguments are encoded now; the entry point is called when the stream is
  // listened to.
  template <typename R, typename... A>
  CoreStream<R> executeStream(const CallDescriptor& call, Decoder<R> decode, A... args) {
    auto start = [this, &call, args...](PortId port) { wire_->bind<void(int64_t, A...)>(call.symbol)(port, args...); };
    return CoreStream<R>(std::make_shared<StreamCore>(this, call, std::move(start)), decode);
  }

  // "<call>_<n>", n counting from 0 per call name in this instance.
  QString nextStreamPortName(const char* callName);

 private:
  // Holds the one message of a one-shot port until its coroutine takes it.
  struct ReplySlot {
    std::optional<PortMessage> message;
    bool abandoned = false;
    std::coroutine_handle<> waiter;
    void deliver(PortMessage m);
    void abandon();
  };
  // Trivially destructible on purpose: GCC 12 may destroy a co_await operand twice.
  struct ReplyAwaiter {
    ReplySlot* slot;
    bool await_ready() const noexcept { return slot->message.has_value() || slot->abandoned; }
    void await_suspend(std::coroutine_handle<> h) noexcept { slot->waiter = h; }
    std::optional<PortMessage> await_resume() { return std::exchange(slot->message, std::nullopt); }
  };

  static QCoro::Task<CoreValue> awaitReply(ReplyPort port, std::shared_ptr<ReplySlot> slot);
  static QCoro::Task<CoreValue> abandonedReply();
  void wait(const std::shared_ptr<ReplySlot>& slot);

  template <typename R>
  static QCoro::Task<R> decodeReply(QCoro::Task<CoreValue> reply, Decoder<R> decode) {
    const CoreValue value = co_await std::move(reply);
    if constexpr (std::is_void_v<R>) {
      decode(value);
    } else {
      co_return decode(value);
    }
  }

  void runSync(const std::function<WireSyncReturn()>& invoke,
               const std::function<void(const CoreValue&)>& decode);

  template <typename List>
  List* checkedBuffer(List* list, qsizetype count);

  std::unique_ptr<KestrineWire> wire_;
  QHash<QString, int> streamCounters_;
  // The one-shot calls not yet answered; an entry goes with its call.
  std::vector<std::weak_ptr<ReplySlot>> waiting_;
  bool ending_ = false;
};

}  // namespace kestrine::bridge
