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
// A message belongs to the task that built or parsed it: it moves, it is never copied. The
// typed classes of the family (rendezvous_message.h) derive from ProtoMessage without adding
// state; accessors by field number serve the types that have no named fields. Asking for a
// field number that the type does not have is a programming error.
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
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

// Forward iterator over values held back to back in their encoding: Holder::load decodes the
// value at a position and moves past it.
template <class Holder, class Value>
class EncodedIterator {
 public:
  using iterator_category = std::forward_iterator_tag;
  using value_type = Value;
  using difference_type = std::ptrdiff_t;
  using pointer = void;
  using reference = Value;

  EncodedIterator() = default;
  explicit EncodedIterator(const char* at) : at_(at) {}

  Value operator*() const {
    const char* at = at_;
    return Holder::load(at);
  }
  EncodedIterator& operator++() {
    Holder::load(at_);
    return *this;
  }
  EncodedIterator operator++(int) {
    auto old = *this;
    ++*this;
    return old;
  }
  friend bool operator==(const EncodedIterator&, const EncodedIterator&) = default;

 private:
  const char* at_ = nullptr;
};

// The unrecognised fields of one message, in arrival order, held as the one byte string they
// are written back as (tags and values in their shortest form): a field costs what it takes on
// the wire, not an object of its own. Only a parse adds to them.
class UnknownFields {
 public:
  std::size_t size() const noexcept { return count_; }
  bool empty() const noexcept { return count_ == 0; }
  void clear() noexcept;  // keeps the storage for reuse

  // The fields as they are written.
  std::string_view encoded() const noexcept { return encoded_; }

 private:
  friend class WireReader;

  std::string encoded_;
  std::size_t count_ = 0;
};

// The elements of a repeated string, bytes or message field, back to back as each goes on the
// wire after its tag (its length, then its content; a message element holds its encoding), with
// the position of every 32nd element for reaching one by index. An element costs its wire bytes
// and a quarter of a byte, however many there are.
class PackedList {
 public:
  using const_iterator = EncodedIterator<PackedList, std::string_view>;

  std::size_t size() const noexcept { return count_; }
  bool empty() const noexcept { return count_ == 0; }
  std::string_view operator[](std::size_t i) const;  // i < size()
  const_iterator begin() const noexcept { return const_iterator(packed_.data()); }
  const_iterator end() const noexcept { return const_iterator(packed_.data() + packed_.size()); }

  void push_back(std::string_view element);
  void clear() noexcept;  // keeps the storage for reuse

  // What one more element of `size` bytes adds to the list's memory.
  std::size_t footprint_of_next(std::size_t size) const noexcept;

  // The elements with their length prefixes, as they go on the wire between the tags.
  std::string_view packed() const noexcept { return packed_; }

  // The element at `at`, without its length prefix; moves past it.
  static std::string_view load(const char*& at);

 private:
  friend class WireReader;
  friend class ProtoMessage;

  static constexpr std::size_t kMarkEvery = 32;

  // Appends the length prefix of an element of `size` bytes and returns where its content goes.
  std::uint8_t* append(std::size_t size);

  std::string packed_;
  std::vector<std::size_t> marks_;  // offset of element 0, 32, 64, ...
  std::size_t count_ = 0;
};

class ProtoMessage {
 public:
  explicit ProtoMessage(const MessageSchema& schema);
  ProtoMessage(const ProtoMessage&) = delete;
  ProtoMessage& operator=(const ProtoMessage&) = delete;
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
  const PackedList& texts(std::uint32_t number) const;
  void add_text(std::uint32_t number, std::string_view value);

  // Repeated nested messages, held encoded: an element is decoded afresh on each access, and
  // adding one stores the encoding of the message given.
  std::size_t message_count(std::uint32_t number) const;
  std::unique_ptr<ProtoMessage> message_at(std::uint32_t number, std::size_t i) const;
  void add_message(std::uint32_t number, const ProtoMessage& element);

  // The oneof member that is set (its field number), or 0.
  std::uint32_t oneof_case() const noexcept { return oneof_case_; }

  const UnknownFields& unknown_fields() const noexcept { return unknown_; }

 protected:
  // Element i of a repeated message field as its typed class.
  template <class T>
  T typed_message_at(std::uint32_t number, std::size_t i) const {
    return std::move(static_cast<T&>(*message_at(number, i)));
  }

 private:
  friend class WireReader;
  friend class WireWriter;

  struct Slot {
    std::int64_t scalar = 0;
    std::string text;
    std::unique_ptr<ProtoMessage> message;
    PackedList elements;  // repeated fields
  };

  Slot& slot(std::uint32_t number, FieldType type);
  const Slot& slot(std::uint32_t number, FieldType type) const;
  void mark_oneof(std::size_t index);
  // Back to all defaults, keeping the storage, for a parse that reads many elements through one
  // message.
  void reset() noexcept;

  const MessageSchema* schema_;
  std::vector<Slot> slots_;
  std::uint32_t oneof_case_ = 0;
  UnknownFields unknown_;
  // Encoded size from the size pass, read by the write pass that follows it.
  mutable std::uint32_t cached_size_ = 0;
};

}  // namespace qvb_common::rendezvous
