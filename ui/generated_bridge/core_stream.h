// The stream of a stream call: single subscription, and nothing reaches the core before it.
//
// listen() opens the stream's port (named after the call and a running number), calls the entry
// point and from then on hands each item to onItem on the instance's event loop, in the order the
// core posted them. [2] ends the stream with onDone; an error reply, a malformed message or an
// item the decoder rejects ends it with onError. Nothing is delivered after the end. Cancelling
// the subscription (or destroying it) closes the port, so the post function returns false for it
// and the core stops.
#pragma once

#include <QPointer>
#include <QString>

#include <exception>
#include <functional>
#include <memory>
#include <optional>

#include "generated_bridge/call_descriptor.h"
#include "generated_bridge/core_value.h"
#include "generated_bridge/reply_ports.h"

namespace kestrine::bridge {

class KestrinePlatform;

// The untyped part of a stream: the port, the start of the call and the end rules.
class StreamCore : public std::enable_shared_from_this<StreamCore> {
 public:
  using Start = std::function<void(PortId)>;  // calls the entry point; throws SymbolLookupError
  struct Handlers {
    // Decodes and delivers one item; returns the decoder's error, which ends the stream.
    std::function<std::exception_ptr(const CoreValue&)> onValue;
    std::function<void(std::exception_ptr)> onError;
    std::function<void()> onDone;
  };

  StreamCore(KestrinePlatform* platform, const CallDescriptor& call, Start start);
  StreamCore(const StreamCore&) = delete;
  StreamCore& operator=(const StreamCore&) = delete;
  ~StreamCore();

  void listen(Handlers handlers);
  void cancel();
  bool isActive() const { return active_; }
  const QString& portName() const { return port_.name(); }

 private:
  void onMessage(PortMessage message);
  void endWithError(std::exception_ptr error);

  QPointer<KestrinePlatform> platform_;
  const CallDescriptor& call_;
  Start start_;
  Handlers handlers_;
  ReplyPort port_;
  bool listened_ = false;
  bool active_ = false;
};

class StreamSubscription {
 public:
  StreamSubscription() = default;
  explicit StreamSubscription(std::shared_ptr<StreamCore> core) : core_(std::move(core)) {}
  StreamSubscription(StreamSubscription&&) noexcept = default;
  StreamSubscription& operator=(StreamSubscription&& other) noexcept {
    if (this != &other) {
      cancel();
      core_ = std::move(other.core_);
    }
    return *this;
  }
  ~StreamSubscription() { cancel(); }

  void cancel() {
    if (core_) core_->cancel();
    core_.reset();
  }
  bool isActive() const { return core_ && core_->isActive(); }
  QString portName() const { return core_ ? core_->portName() : QString(); }

 private:
  std::shared_ptr<StreamCore> core_;
};

template <typename T>
class CoreStream {
 public:
  using Decode = T (*)(const CoreValue&);

  CoreStream(std::shared_ptr<StreamCore> core, Decode decode) : core_(std::move(core)), decode_(decode) {}

  // Throws std::logic_error when the stream was listened to before.
  [[nodiscard]] StreamSubscription listen(std::function<void(T)> onItem,
                                          std::function<void(std::exception_ptr)> onError = {},
                                          std::function<void()> onDone = {}) {
    core_->listen(StreamCore::Handlers{
        [decode = decode_, onItem = std::move(onItem)](const CoreValue& value) -> std::exception_ptr {
          std::optional<T> item;
          try {
            item.emplace(decode(value));
          } catch (...) {
            return std::current_exception();
          }
          if (onItem) onItem(std::move(*item));
          return nullptr;
        },
        std::move(onError), std::move(onDone)});
    return StreamSubscription(core_);
  }

 private:
  std::shared_ptr<StreamCore> core_;
  Decode decode_;
};

}  // namespace kestrine::bridge
