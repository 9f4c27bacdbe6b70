#include "generated_bridge/kestrine_platform.h"

#include <execinfo.h>

#include <QStringList>

#include <cstdlib>
#include <cstring>
#include <limits>

#include "generated_bridge/bridge_errors.h"
#include "generated_bridge/cobject_reader.h"
#include "generated_bridge/reply.h"

namespace kestrine::bridge {

namespace {

QString callStack() {
  void* frames[64];
  const int n = backtrace(frames, 64);
  char** symbols = backtrace_symbols(frames, n);
  if (symbols == nullptr) return {};
  QStringList lines;
  for (int i = 0; i < n; ++i) lines << QString::fromUtf8(symbols[i]);
  std::free(symbols);
  return lines.join(QLatin1Char('\n'));
}

CoreCallError syncAbort(const QString& text) {
  return CoreCallError(QStringLiteral("EXECUTE_SYNC_ABORT"), text, CoreValue(callStack()));
}

int32_t checkedCount(qsizetype count) {
  if (count > std::numeric_limits<int32_t>::max()) throw BridgeError(QStringLiteral("Argument too large for the core"));
  return static_cast<int32_t>(count);
}

}  // namespace

KestrinePlatform::KestrinePlatform(std::unique_ptr<KestrineWire> wire) : wire_(std::move(wire)) {}

KestrinePlatform::~KestrinePlatform() {
  endOwedCalls();  // when its instance has not already
  ReplyPortTable::global().closeAllOf(this);
}

void KestrinePlatform::wait(const std::shared_ptr<ReplySlot>& slot) {
  std::erase_if(waiting_, [](const std::weak_ptr<ReplySlot>& w) { return w.expired(); });
  waiting_.push_back(slot);
}

void KestrinePlatform::endOwedCalls() {
  ending_ = true;
  // A caller that resumes here may start further calls: they fail at once and are not listed.
  const auto waiting = std::exchange(waiting_, {});
  for (const auto& weak : waiting) {
    if (auto slot = weak.lock(); slot && !slot->message) slot->abandon();
  }
}

template <typename List>
List* KestrinePlatform::checkedBuffer(List* list, qsizetype count) {
  if (list == nullptr || (count > 0 && list->ptr == nullptr)) {
    throw BridgeError(QStringLiteral("The core's allocator returned no buffer"));
  }
  return list;
}

wire_uint_8_list* KestrinePlatform::encodeString(const QString& text) {
  const QByteArray utf8 = text.toUtf8();
  auto* list = checkedBuffer(wire_->newUint8List(checkedCount(utf8.size())), utf8.size());
  if (!utf8.isEmpty()) std::memcpy(list->ptr, utf8.constData(), static_cast<size_t>(utf8.size()));
  return list;
}

wire_uint_8_list* KestrinePlatform::encodeOptString(const std::optional<QString>& text) {
  return text ? encodeString(*text) : nullptr;
}

wire_uint_8_list* KestrinePlatform::encodeSessionId(const SessionId& id) {
  const QByteArray bytes = id.bytes();
  auto* list = checkedBuffer(wire_->newUint8List(checkedCount(bytes.size())), bytes.size());
  std::memcpy(list->ptr, bytes.constData(), static_cast<size_t>(bytes.size()));
  return list;
}

wire_StringList* KestrinePlatform::encodeStringList(const QStringList& texts) {
  auto* list = checkedBuffer(wire_->newStringList(checkedCount(texts.size())), texts.size());
  for (qsizetype i = 0; i < texts.size(); ++i) list->ptr[i] = encodeString(texts[i]);
  return list;
}

wire_int_32_list* KestrinePlatform::encodeInt32List(const QList<int32_t>& values) {
  auto* list = checkedBuffer(wire_->newInt32List(checkedCount(values.size())), values.size());
  if (!values.isEmpty()) std::memcpy(list->ptr, values.constData(), sizeof(int32_t) * static_cast<size_t>(values.size()));
  return list;
}

QString KestrinePlatform::nextStreamPortName(const char* callName) {
  const QString name = QString::fromUtf8(callName);
  int& counter = streamCounters_[name];
  return name + QLatin1Char('_') + QString::number(counter++);
}

void KestrinePlatform::ReplySlot::deliver(PortMessage m) {
  if (abandoned) return;
  message = std::move(m);
  if (auto h = std::exchange(waiter, {})) h.resume();
}

void KestrinePlatform::ReplySlot::abandon() {
  abandoned = true;
  if (auto h = std::exchange(waiter, {})) h.resume();
}

QCoro::Task<CoreValue> KestrinePlatform::abandonedReply() {
  throw CallAbandonedError();
  co_return CoreValue();
}

QCoro::Task<CoreValue> KestrinePlatform::awaitReply(ReplyPort port, std::shared_ptr<ReplySlot> slot) {
  const std::optional<PortMessage> message = co_await ReplyAwaiter{slot.get()};
  port.close();
  if (!message) throw CallAbandonedError();
  const Reply reply = interpretReply(*message);
  switch (reply.kind) {
    case Reply::Kind::Value:
      co_return reply.value;
    case Reply::Kind::Failure:
      std::rethrow_exception(reply.error);
    case Reply::Kind::Closed:
      throw StreamClosedError();
  }
  throw ReplyFormatError(QStringLiteral("unreachable"));
}

void KestrinePlatform::runSync(const std::function<WireSyncReturn()>& invoke,
                               const std::function<void(const CoreValue&)>& decode) {
  WireSyncReturn result = nullptr;
  try {
    result = invoke();
  } catch (const std::exception& e) {
    // Nothing came back, so nothing is freed.
    throw syncAbort(QString::fromUtf8(e.what()));
  }
  if (result == nullptr) throw syncAbort(QStringLiteral("The core returned no result"));

  std::exception_ptr failure;
  try {
    const CoreValue value = readCObject(result, ExternalData::Adopt);
    if (!value.isArray() || value.toArray().size() != 2) {
      throw ReplyFormatError(QStringLiteral("Expected a result pair, got ") + value.toString());
    }
    const auto& pair = value.toArray();
    if (!pair[1].isBool()) throw ReplyFormatError(QStringLiteral("Expected bool, got ") + pair[1].toString());
    if (!pair[1].toBool()) {
      if (!pair[0].isText()) throw ReplyFormatError(QStringLiteral("Expected String, got ") + pair[0].toString());
      throw CoreCallError(QStringLiteral("EXECUTE_SYNC"), pair[0].toText());
    }
    decode(pair[0]);
  } catch (const CoreCallError&) {
    failure = std::current_exception();
  } catch (const std::exception& e) {
    failure = std::make_exception_ptr(syncAbort(QString::fromUtf8(e.what())));
  }

  try {
    wire_->freeWireSyncReturn(result);
  } catch (const std::exception& e) {
    if (!failure) failure = std::make_exception_ptr(syncAbort(QString::fromUtf8(e.what())));
  }
  if (failure) std::rethrow_exception(failure);
}

}  // namespace kestrine::bridge
