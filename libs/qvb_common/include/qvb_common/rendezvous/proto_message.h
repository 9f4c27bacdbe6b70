#pragma once
// The table-driven Protocol Buffers message under every type of the rendezvous family.
//
// A message type is a MessageSchema: its fields in the order they are written (members of a
// oneof last), each with a number, a value type and, for nested messages, the nested type's
// schema. A ProtoMessage holds one value slot per field of its schema plus the fields a parse did
// not recognise, which it keeps in arrival order and writes back behind its own fields.
// Semantics are proto3: singular values at their default (0, false, empty) are not written,
// repeated elements are written one by one (empty ones too), a present nested message is
// written even when empty, and a set oneof member is written whatever its value.
//
// Messages are plain values: copies are deep, equality compares every field, unrecognised
// fields included. The typed classes of the family (rendezvous_message.h) derive from
// ProtoMessage without adding state; accessors by field number serve the types that have no
// named fields. Asking for a field number that the type does not have is a programming error.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qvb_common::rendezvous {

enum class FieldType : std::uint8_t { Int32, UInt32, Int64, Bool, String, Bytes, Message };

enum class WireType : std::uint8_t {
  Varint = 0,
  Fixed64 = 1,
  LengthDelimited = 2,
  StartGroup = 3,
  EndGroup = 4,
  Fixed32 = 5,
};

class ProtoMessage;
struct MessageSchema;

struct FieldSchema {
  std::uint32_t number;
  FieldType type;
  bool repeated = false;
  bool oneof = false;                     // the message's single oneof
  const MessageSchema* message = nullptr;   // nested type of a Message field
};

struct MessageSchema {
  std::string_view name;
  std::uint32_t envelope_field;  // 6..29 for members of the envelope, else 0
  std::span<const FieldSchema> fields;  // in write order
  std::unique_ptr<ProtoMessage> (*make)();

  // Index of the field with that number, or -1.
  int index_of(std::uint32_t number) const noexcept;
};

// A field a parse met but did not recognise, kept to be written back as it came.
struct UnknownField {
  std::uint32_t number = 0;
  WireType wire_type = WireType::Varint;
  std::uint64_t value = 0;  // varint, fixed64 or fixed32
  std::string bytes;        // length-delimited

  friend bool operator==(const UnknownField&, const UnknownField&) = default;
};

using UnknownFields = std::vector<UnknownField>;

class ProtoMessage {
 public:
  explicit ProtoMessage(const MessageSchema& schema);
  ProtoMessage(const ProtoMessage& other);
  ProtoMessage& operator=(const ProtoMessage& other);
  ProtoMessage(ProtoMessage&&) noexcept = default;
  ProtoMessage& operator=(ProtoMessage&&) noexcept = default;
  virtual ~ProtoMessage();

  const MessageSchema& schema() const noexcept { return *schema_; }

  // Integer and bool fields; int32, uint32 and bool values are narrowed on assignment.
  std::int64_t scalar(std::uint32_t number) const;
  void set_scalar(std::uint32_t number, std::int64_t value);

  // String and bytes fields. A string field must be given valid UTF-8.
  std::string_view text(std::uint32_t number) const;
  void set_text(std::uint32_t number, std::string value);
  const std::vector<std::string>& texts(std::uint32_t number) const;
  void add_text(std::uint32_t number, std::string value);

  // Singular nested messages: null when absent.
  const ProtoMessage* message(std::uint32_t number) const;
  ProtoMessage& mutable_message(std::uint32_t number);  // creates it when absent
  void clear_message(std::uint32_t number);

  // Repeated nested messages.
  std::size_t message_count(std::uint32_t number) const;
  const ProtoMessage& message_at(std::uint32_t number, std::size_t i) const;
  ProtoMessage& add_message(std::uint32_t number);

  // The oneof member that is set (its field number), or 0.
  std::uint32_t oneof_case() const noexcept { return oneof_case_; }
  void clear_oneof();

  const UnknownFields& unknown_fields() const noexcept { return unknown_; }
  UnknownFields& mutable_unknown_fields() noexcept { return unknown_; }

  friend bool operator==(const ProtoMessage& a, const ProtoMessage& b);

 protected:
  template <class T>
  static const T& as(const ProtoMessage& m) {
    return static_cast<const T&>(m);
  }

 private:
  friend class WireReader;
  friend class WireWriter;

  struct Slot {
    std::int64_t scalar = 0;
    std::string text;
    std::unique_ptr<ProtoMessage> message;
    std::vector<std::string> texts;
    std::vector<std::unique_ptr<ProtoMessage>> messages;
  };

  Slot& slot(std::uint32_t number, FieldType type);
  const Slot& slot(std::uint32_t number, FieldType type) const;
  void mark_oneof(std::size_t index);

  const MessageSchema* schema_;
  std::vector<Slot> slots_;
  std::uint32_t oneof_case_ = 0;
  UnknownFields unknown_;
  // Encoded size from the size pass, read by the write pass that follows it.
  mutable std::uint32_t cached_size_ = 0;
};

}  // namespace qvb_common::rendezvous
