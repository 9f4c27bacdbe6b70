// A hand-written binding over the test core's calls, in exactly the shape the generated
// KestrineImpl takes: a descriptor per call, arguments encoded into locals in order, one runner call.
#pragma once

#include <array>

#include "generated_bridge/kestrine_impl_base.h"

namespace kestrine::bridge::testing {

inline constexpr std::array<const char*, 0> kNoArgs{};
inline constexpr std::array<const char*, 1> kKeyArgs{"key"};
inline constexpr std::array<const char*, 2> kKeyValueArgs{"key", "value"};
inline constexpr std::array<const char*, 2> kSessionDisplayArgs{"sessionId", "display"};
inline constexpr std::array<const char*, 10> kTestArgsArgs{"text", "optText", "texts", "ints", "sessionId",
                                                          "b",    "i",       "u",     "u64",  "us"};

inline constexpr CallDescriptor kMainGetOptionMeta{"main_get_option", "wire_main_get_option", kKeyArgs};
inline constexpr CallDescriptor kMainSetOptionMeta{"main_set_option", "wire_main_set_option", kKeyValueArgs};
inline constexpr CallDescriptor kMainGetOptionSyncMeta{"main_get_option_sync", "wire_main_get_option_sync", kKeyArgs};
inline constexpr CallDescriptor kSessionGetRgbaSizeMeta{"session_get_rgba_size", "wire_session_get_rgba_size",
                                                        kSessionDisplayArgs};
inline constexpr CallDescriptor kSessionNextRgbaMeta{"session_next_rgba", "wire_session_next_rgba",
                                                     kSessionDisplayArgs};
inline constexpr CallDescriptor kTestReplyMeta{"test_reply", "wire_test_reply", kNoArgs};
inline constexpr CallDescriptor kTestSyncMeta{"test_sync", "wire_test_sync", kNoArgs};
inline constexpr CallDescriptor kTestStreamMeta{"test_stream", "wire_test_stream", kNoArgs};
inline constexpr CallDescriptor kTestArgsMeta{"test_args", "wire_test_args", kTestArgsArgs};
inline constexpr CallDescriptor kMissingMeta{"test_missing", "wire_test_missing", kNoArgs};

class TestImpl final : public KestrineImplBase {
 public:
  static std::unique_ptr<TestImpl> create(BindingRecord& record, SymbolLookup lookup = processSymbolLookup()) {
    return bind<TestImpl>(record, std::move(lookup), "TestImpl");
  }

  QCoro::Task<QString> mainGetOption(const QString& key) {
    auto& p = platform();
    auto arg0 = p.encodeString(key);
    return p.executeAsync(kMainGetOptionMeta, &decodeString, arg0);
  }
  QCoro::Task<void> mainSetOption(const QString& key, const QString& value) {
    auto& p = platform();
    auto arg0 = p.encodeString(key);
    auto arg1 = p.encodeString(value);
    return p.executeAsync(kMainSetOptionMeta, &decodeVoid, arg0, arg1);
  }
  QString mainGetOptionSync(const QString& key) {
    auto& p = platform();
    auto arg0 = p.encodeString(key);
    return p.executeSync(kMainGetOptionSyncMeta, &decodeString, arg0);
  }
  uint64_t sessionGetRgbaSize(const SessionId& sessionId, uint64_t display) {
    auto& p = platform();
    auto arg0 = p.encodeSessionId(sessionId);
    auto arg1 = KestrinePlatform::encodeUsize(display);
    return p.executeSync(kSessionGetRgbaSizeMeta, &decodeUsize, arg0, arg1);
  }
  void sessionNextRgba(const SessionId& sessionId, uint64_t display) {
    auto& p = platform();
    auto arg0 = p.encodeSessionId(sessionId);
    auto arg1 = KestrinePlatform::encodeUsize(display);
    p.executeSync(kSessionNextRgbaMeta, &decodeVoid, arg0, arg1);
  }
  QCoro::Task<QString> testArgs(const QString& text, const std::optional<QString>& optText, const QStringList& texts,
                                const QList<int32_t>& ints, const SessionId& sessionId, bool b, int32_t i, uint32_t u,
                                uint64_t u64, uint64_t us) {
    auto& p = platform();
    auto arg0 = p.encodeString(text);
    auto arg1 = p.encodeOptString(optText);
    auto arg2 = p.encodeStringList(texts);
    auto arg3 = p.encodeInt32List(ints);
    auto arg4 = p.encodeSessionId(sessionId);
    auto arg5 = KestrinePlatform::encodeBool(b);
    auto arg6 = KestrinePlatform::encodeI32(i);
    auto arg7 = KestrinePlatform::encodeU32(u);
    auto arg8 = KestrinePlatform::encodeU64(u64);
    auto arg9 = KestrinePlatform::encodeUsize(us);
    return p.executeAsync(kTestArgsMeta, &decodeString, arg0, arg1, arg2, arg3, arg4, arg5, arg6, arg7, arg8, arg9);
  }

  // The scripted calls decode with whatever a test asks for.
  template <typename R>
  QCoro::Task<R> testReply(Decoder<R> decode) {
    return platform().executeAsync(kTestReplyMeta, decode);
  }
  template <typename R>
  R testSync(Decoder<R> decode) {
    return platform().executeSync(kTestSyncMeta, decode);
  }
  template <typename R>
  CoreStream<R> testStream(Decoder<R> decode) {
    return platform().executeStream(kTestStreamMeta, decode);
  }
  QCoro::Task<QString> missingAsync() { return platform().executeAsync(kMissingMeta, &decodeString); }
  QString missingSync() { return platform().executeSync(kMissingMeta, &decodeString); }
  CoreStream<QString> missingStream() { return platform().executeStream(kMissingMeta, &decodeString); }

 private:
  friend class KestrineImplBase;
  using KestrineImplBase::KestrineImplBase;
};

}  // namespace kestrine::bridge::testing
