#pragma once
// The message the service exchanges with the rendezvous server, one per frame: an envelope
// holding at most one of 24 sub-messages (fields 6 to 29, always length-delimited) and the
// envelope-level fields a parse did not recognise.
//
// The five sub-messages the service builds or reads (NatTestRequest, NatTestResponse,
// KeyExchange, HttpProxyRequest, HttpProxyResponse) and the nested HttpHeader have named
// accessors; the others are RendezvousSub<N> after the envelope field N that carries them and
// are reached by field number through ProtoMessage. Every type starts with all fields at their
// defaults. A message belongs to the task that built or parsed it; nothing here is shared.
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "qvb_common/bytes.h"
#include "qvb_common/rendezvous/proto_message.h"
#include "qvb_common/result.h"

namespace qvb_common::rendezvous {

// Decode errors, exactly as receivers and logs see them.
inline constexpr std::string_view kUnexpectedEof = "Unexpected EOF";
inline constexpr std::string_view kUnexpectedWireType = "Unexpected wire type";
inline constexpr std::string_view kIncorrectTag = "Incorrect tag";
inline constexpr std::string_view kIncorrectVarint = "Incorrect varint";
inline constexpr std::string_view kValueTooLargeForU32 = "Value too large for u32: ";  // + value
inline constexpr std::string_view kValueTooLargeForI32 = "Value too large for i32: ";  // + value
inline constexpr std::string_view kInvalidUtf8 = "Invalid UTF-8 sequence";
inline constexpr std::string_view kOverRecursionLimit = "Over recursion limit";
inline constexpr std::string_view kLimitOverflow = "Limit overflow";
inline constexpr std::string_view kNewLimitTooLarge = "New limit must not be greater than current limit";

inline constexpr std::string_view kOverMemoryBudget = "Message needs more memory than its budget";

// Nesting of messages and skipped groups a parse follows before it gives up.
inline constexpr int kRecursionLimit = 100;

// The memory a parse may build for one message: a few times its size (so that tiny repeated or
// unknown fields cannot each cost a hundred times their bytes), never more than the cap.
inline constexpr std::uint64_t kDecodeBudgetPerInputByte = 4;
inline constexpr std::uint64_t kDecodeBudgetSlack = 256 * 1024;
inline constexpr std::uint64_t kDecodeBudgetCap = 64 * 1024 * 1024;

inline constexpr std::uint32_t kFirstMemberField = 6;
inline constexpr std::uint32_t kLastMemberField = 29;

// The schema of the envelope member on field 6..29.
const MessageSchema& member_schema(std::uint32_t field);

// Sub-messages without a role in the service, by the envelope field that carries them.
template <std::uint32_t Field>
class RendezvousSub final : public ProtoMessage {
  static_assert(Field >= kFirstMemberField && Field <= kLastMemberField);

 public:
  static const MessageSchema& schema() { return member_schema(Field); }
  RendezvousSub() : ProtoMessage(schema()) {}
};

using RendezvousSub6 = RendezvousSub<6>;
using RendezvousSub7 = RendezvousSub<7>;
using RendezvousSub8 = RendezvousSub<8>;
using RendezvousSub9 = RendezvousSub<9>;
using RendezvousSub10 = RendezvousSub<10>;
using RendezvousSub11 = RendezvousSub<11>;
using RendezvousSub12 = RendezvousSub<12>;
using RendezvousSub13 = RendezvousSub<13>;
using RendezvousSub14 = RendezvousSub<14>;
using RendezvousSub15 = RendezvousSub<15>;
using RendezvousSub16 = RendezvousSub<16>;
using RendezvousSub17 = RendezvousSub<17>;
using RendezvousSub18 = RendezvousSub<18>;
using RendezvousSub19 = RendezvousSub<19>;
using RendezvousSub22 = RendezvousSub<22>;
using RendezvousSub23 = RendezvousSub<23>;
using RendezvousSub24 = RendezvousSub<24>;
using RendezvousSub26 = RendezvousSub<26>;
using RendezvousSub29 = RendezvousSub<29>;

// Nested types.

class HttpHeader final : public ProtoMessage {
 public:
  static const MessageSchema& schema();
  HttpHeader() : ProtoMessage(schema()) {}
  HttpHeader(std::string name, std::string value);

  std::string_view name() const { return text(1); }
  void set_name(std::string v) { set_text(1, std::move(v)); }
  std::string_view value() const { return text(2); }
  void set_value(std::string v) { set_text(2, std::move(v)); }
};

class SingleInt64 final : public ProtoMessage {
 public:
  static const MessageSchema& schema();
  SingleInt64() : ProtoMessage(schema()) {}
  std::int64_t value() const { return scalar(1); }
  void set_value(std::int64_t v) { set_scalar(1, v); }
};

class SingleString final : public ProtoMessage {
 public:
  static const MessageSchema& schema();
  SingleString() : ProtoMessage(schema()) {}
  std::string_view value() const { return text(1); }
  void set_value(std::string v) { set_text(1, std::move(v)); }
};

// Sub-messages with a role in the service.

class NatTestRequest final : public ProtoMessage {
 public:
  static const MessageSchema& schema() { return member_schema(20); }
  NatTestRequest() : ProtoMessage(schema()) {}
  std::int32_t serial() const { return static_cast<std::int32_t>(scalar(1)); }
  void set_serial(std::int32_t v) { set_scalar(1, v); }
};

class NatTestResponse final : public ProtoMessage {
 public:
  static const MessageSchema& schema() { return member_schema(21); }
  NatTestResponse() : ProtoMessage(schema()) {}
  std::int32_t port() const { return static_cast<std::int32_t>(scalar(1)); }
  void set_port(std::int32_t v) { set_scalar(1, v); }
  // Field 2, a nested RendezvousSub14, is parsed and kept; the service reads past it.
};

class KeyExchange final : public ProtoMessage {
 public:
  static const MessageSchema& schema() { return member_schema(25); }
  KeyExchange() : ProtoMessage(schema()) {}
  const PackedList& keys() const { return texts(1); }
  void add_keys(std::span<const std::uint8_t> key);
  std::uint32_t version() const { return static_cast<std::uint32_t>(scalar(2)); }
  void set_version(std::uint32_t v) { set_scalar(2, v); }
  // Set by the server's side of the exchange only.
  std::string_view signed_params() const { return text(3); }
};

class HttpProxyRequest final : public ProtoMessage {
 public:
  static const MessageSchema& schema() { return member_schema(27); }
  HttpProxyRequest() : ProtoMessage(schema()) {}
  std::string_view method() const { return text(1); }
  void set_method(std::string v) { set_text(1, std::move(v)); }
  std::string_view url() const { return text(2); }
  void set_url(std::string v) { set_text(2, std::move(v)); }
  std::size_t headers_size() const { return message_count(3); }
  HttpHeader headers(std::size_t i) const { return typed_message_at<HttpHeader>(3, i); }
  void add_headers(const HttpHeader& header) { add_message(3, header); }
  std::string_view body() const { return text(4); }
  void set_body(std::string v) { set_text(4, std::move(v)); }
};

class HttpProxyResponse final : public ProtoMessage {
 public:
  static const MessageSchema& schema() { return member_schema(28); }
  HttpProxyResponse() : ProtoMessage(schema()) {}
  std::int32_t status() const { return static_cast<std::int32_t>(scalar(1)); }
  void set_status(std::int32_t v) { set_scalar(1, v); }
  std::size_t headers_size() const { return message_count(2); }
  HttpHeader headers(std::size_t i) const { return typed_message_at<HttpHeader>(2, i); }
  void add_headers(const HttpHeader& header) { add_message(2, header); }
  std::string_view body() const { return text(3); }
  void set_body(std::string v) { set_text(3, std::move(v)); }
  std::string_view error() const { return text(4); }
  void set_error(std::string v) { set_text(4, std::move(v)); }
};

// The envelope.
class RendezvousMessage {
 public:
  RendezvousMessage() = default;
  RendezvousMessage(const RendezvousMessage&) = delete;
  RendezvousMessage& operator=(const RendezvousMessage&) = delete;
  RendezvousMessage(RendezvousMessage&&) noexcept = default;
  RendezvousMessage& operator=(RendezvousMessage&&) noexcept = default;
  ~RendezvousMessage() = default;

  template <class T>
  explicit RendezvousMessage(T member) {
    set(std::move(member));
  }

  // The envelope field of the member that is set, or 0 when there is none.
  std::uint32_t which() const noexcept { return member_ ? member_->schema().envelope_field : 0; }
  const ProtoMessage* member() const noexcept { return member_.get(); }

  // Replaces (and releases) any member set before.
  template <class T>
  void set(T member) {
    // Only the typed classes: get<T>() relies on the member's dynamic type.
    static_assert(std::is_base_of_v<ProtoMessage, T> && !std::is_same_v<ProtoMessage, T>);
    member_ = std::make_unique<T>(std::move(member));
  }
  void clear_member() noexcept { member_.reset(); }

  // The member when it is a T, else null.
  template <class T>
  const T* get() const noexcept {
    return is<T>() ? static_cast<const T*>(member_.get()) : nullptr;
  }
  template <class T>
  T* get_mut() noexcept {
    return is<T>() ? static_cast<T*>(member_.get()) : nullptr;
  }
  // Moves the member out when it is a T; the envelope is left without member.
  template <class T>
  std::optional<T> take() {
    if (!is<T>()) return std::nullopt;
    std::optional<T> out(std::move(*static_cast<T*>(member_.get())));
    member_.reset();
    return out;
  }

  const UnknownFields& unknown_fields() const noexcept { return unknown_; }

 private:
  friend class WireReader;
  friend class WireWriter;

  template <class T>
  bool is() const noexcept {
    return member_ != nullptr && &member_->schema() == &T::schema();
  }

  std::unique_ptr<ProtoMessage> member_;
  UnknownFields unknown_;
};

// Parses the payload of one frame (any length, zero included) to its end.
Result<RendezvousMessage> rendezvous_message_parse(std::span<const std::uint8_t> bytes);

// Encodes the message into one buffer allocated at exactly its encoded size.
Result<BytesMut> rendezvous_message_write_to_bytes(const RendezvousMessage& message);

}  // namespace qvb_common::rendezvous
