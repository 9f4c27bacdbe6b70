// The process-wide reply-port table and post function: the one place on the UI side that the
// core's threads touch, and the one lock of the UI.
//
// The core calls the post function from any of its threads. It reads the object there (a copy,
// except external typed data), looks the port up under the table's mutex and queues the value to
// the port's owner, a QObject living on its UI instance's thread; delivery happens on that
// instance's event loop, in the order the core posted to the port. A closed port makes the post
// function return false; values already queued for it are dropped.
#pragma once

#include <QObject>
#include <QString>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "generated_bridge/core_value.h"
#include "kestrine_core_abi.h"

namespace kestrine::bridge {

// One message as it reaches a port: the value, or the error met while reading it.
struct PortMessage {
  CoreValue value;
  QString readError;  // non-empty when the object could not be read
};

using PortId = int64_t;

class ReplyPortTable {
 public:
  using Sink = std::function<void(PortMessage)>;
  // The receiving end; touched only on the owner's thread once the port is open.
  struct SinkState {
    Sink deliver;
    bool open = true;
    // Set for a one-shot port: the table's count of replies its callers have not yet taken. The
    // state lives as long as the caller's port or a queued delivery holds it.
    std::atomic<size_t>* owed = nullptr;
    SinkState() = default;
    SinkState(const SinkState&) = delete;
    SinkState& operator=(const SinkState&) = delete;
    ~SinkState() {
      if (owed) owed->fetch_sub(1, std::memory_order_relaxed);
    }
  };
  struct Registration {
    PortId id;
    std::shared_ptr<SinkState> sink;
  };

  static ReplyPortTable& global();

  // Owner thread. A one-shot port accepts one message and leaves the table when it accepts it.
  Registration open(QObject* owner, Sink sink, bool oneShot);
  // Owner thread. Idempotent; messages queued but not yet delivered are dropped.
  void close(const Registration& port);
  // Owner thread, from the owner's destructor: closes every port it still has.
  void closeAllOf(const QObject* owner);

  // Any thread.
  bool post(PortId port, const DrelmCObject* object);

  size_t openPorts() const;
  // One-shot ports whose caller has not taken its message: not yet answered, or answered with the
  // message still queued to the caller. A caller that never takes it (its instance went first)
  // keeps it counted.
  size_t owedReplies() const { return owed_.load(std::memory_order_relaxed); }

 private:
  struct Entry {
    QObject* owner;
    std::shared_ptr<SinkState> sink;
    bool oneShot;
  };

  mutable std::mutex mutex_;
  std::unordered_map<PortId, Entry> ports_;
  std::atomic<size_t> owed_{0};
  PortId next_ = 1;
};

// The post function handed to every core binding.
extern "C" bool kestrine_post_cobject(int64_t port, DrelmCObject* message);

// Owns one open port and closes it when it goes.
class ReplyPort {
 public:
  ReplyPort() = default;
  ReplyPort(QObject* owner, ReplyPortTable::Sink sink, bool oneShot, QString name = {});
  ReplyPort(ReplyPort&& other) noexcept;
  ReplyPort& operator=(ReplyPort&& other) noexcept;
  ReplyPort(const ReplyPort&) = delete;
  ReplyPort& operator=(const ReplyPort&) = delete;
  ~ReplyPort();

  PortId id() const { return port_.id; }
  const QString& name() const { return name_; }
  bool isOpen() const { return port_.sink != nullptr; }
  void close();

 private:
  ReplyPortTable::Registration port_{0, nullptr};
  QString name_;
};

}  // namespace kestrine::bridge
