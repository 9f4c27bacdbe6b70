#include "generated_bridge/reply_ports.h"

#include <QMetaObject>
#include <QThread>

#include <utility>

#include "generated_bridge/bridge_errors.h"
#include "generated_bridge/cobject_reader.h"

namespace kestrine::bridge {

ReplyPortTable& ReplyPortTable::global() {
  static ReplyPortTable table;
  return table;
}

ReplyPortTable::Registration ReplyPortTable::open(QObject* owner, Sink sink, bool oneShot) {
  Q_ASSERT(owner != nullptr && owner->thread() == QThread::currentThread());
  auto state = std::make_shared<SinkState>();
  state->deliver = std::move(sink);
  if (oneShot) {
    owed_.fetch_add(1, std::memory_order_relaxed);
    state->owed = &owed_;
  }
  std::lock_guard lock(mutex_);
  const PortId id = next_++;
  ports_.emplace(id, Entry{owner, state, oneShot});
  return {id, std::move(state)};
}

void ReplyPortTable::close(const Registration& port) {
  // A one-shot port that accepted its message is no longer in the table, but its message may
  // still be queued: the flag drops it.
  if (port.sink) port.sink->open = false;
  std::lock_guard lock(mutex_);
  ports_.erase(port.id);
}

void ReplyPortTable::closeAllOf(const QObject* owner) {
  std::lock_guard lock(mutex_);
  for (auto it = ports_.begin(); it != ports_.end();) {
    if (it->second.owner == owner) {
      it->second.sink->open = false;
      it = ports_.erase(it);
    } else {
      ++it;
    }
  }
}

bool ReplyPortTable::post(PortId port, const DrelmCObject* object) {
  // Read outside the lock; external data stays the core's until the port accepts the message.
  PortMessage message;
  try {
    message.value = readCObject(object, ExternalData::Borrow);
  } catch (const BridgeError& e) {
    message = PortMessage{CoreValue(), e.text()};
  }

  std::lock_guard lock(mutex_);
  auto it = ports_.find(port);
  if (it == ports_.end()) return false;
  adoptExternalData(message.value);
  // Queued under the lock, so values reach the owner in the order the core posted them, and the
  // owner cannot finish its destructor (closeAllOf) while the event is being queued.
  QMetaObject::invokeMethod(
      it->second.owner,
      [sink = it->second.sink, message = std::move(message)]() mutable {
        if (sink->open) sink->deliver(std::move(message));
      },
      Qt::QueuedConnection);
  if (it->second.oneShot) ports_.erase(it);
  return true;
}

size_t ReplyPortTable::openPorts() const {
  std::lock_guard lock(mutex_);
  return ports_.size();
}

extern "C" bool kestrine_post_cobject(int64_t port, DrelmCObject* message) {
  try {
    return ReplyPortTable::global().post(port, message);
  } catch (...) {
    // Nothing may unwind into the core's threads.
    return false;
  }
}

ReplyPort::ReplyPort(QObject* owner, ReplyPortTable::Sink sink, bool oneShot, QString name)
    : port_(ReplyPortTable::global().open(owner, std::move(sink), oneShot)), name_(std::move(name)) {}

ReplyPort::ReplyPort(ReplyPort&& other) noexcept
    : port_(std::exchange(other.port_, {0, nullptr})), name_(std::move(other.name_)) {}

ReplyPort& ReplyPort::operator=(ReplyPort&& other) noexcept {
  if (this != &other) {
    close();
    port_ = std::exchange(other.port_, {0, nullptr});
    name_ = std::move(other.name_);
  }
  return *this;
}

ReplyPort::~ReplyPort() { close(); }

void ReplyPort::close() {
  if (!port_.sink) return;
  ReplyPortTable::global().close(port_);
  port_ = {0, nullptr};
}

}  // namespace kestrine::bridge
