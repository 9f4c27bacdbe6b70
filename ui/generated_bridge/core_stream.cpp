#include "generated_bridge/core_stream.h"

#include <QMetaObject>

#include <stdexcept>

#include "generated_bridge/bridge_errors.h"
#include "generated_bridge/kestrine_platform.h"
#include "generated_bridge/reply.h"

namespace kestrine::bridge {

StreamCore::StreamCore(KestrinePlatform* platform, const CallDescriptor& call, Start start)
    : platform_(platform), call_(call), start_(std::move(start)) {}

StreamCore::~StreamCore() { port_.close(); }

void StreamCore::listen(Handlers handlers) {
  if (listened_) throw std::logic_error("Stream has already been listened to");
  listened_ = true;
  active_ = true;
  handlers_ = std::move(handlers);
  if (!platform_) {
    endWithError(std::make_exception_ptr(BridgeError(QStringLiteral("The core binding is gone"))));
    return;
  }
  // The sink runs only while the port is open, and the port closes before this object goes.
  port_ = ReplyPort(platform_, [this](PortMessage m) { onMessage(std::move(m)); }, false,
                    platform_->nextStreamPortName(call_.callName));
  try {
    start_(port_.id());
  } catch (...) {
    // Reported from the event loop, like every other end of the stream.
    port_.close();
    QMetaObject::invokeMethod(
        platform_.data(),
        [weak = weak_from_this(), error = std::current_exception()] {
          if (auto self = weak.lock()) self->endWithError(error);
        },
        Qt::QueuedConnection);
  }
}

void StreamCore::cancel() {
  active_ = false;
  port_.close();
}

void StreamCore::endWithError(std::exception_ptr error) {
  if (!active_) return;
  active_ = false;
  port_.close();
  if (handlers_.onError) handlers_.onError(std::move(error));
}

void StreamCore::onMessage(PortMessage message) {
  if (!active_) return;
  auto keepAlive = shared_from_this();  // a handler may drop the last subscription
  const Reply reply = interpretReply(message);
  switch (reply.kind) {
    case Reply::Kind::Value:
      if (auto error = handlers_.onValue(reply.value)) endWithError(std::move(error));
      return;
    case Reply::Kind::Failure:
      endWithError(reply.error);
      return;
    case Reply::Kind::Closed:
      active_ = false;
      port_.close();
      if (handlers_.onDone) handlers_.onDone();
      return;
  }
}

}  // namespace kestrine::bridge
