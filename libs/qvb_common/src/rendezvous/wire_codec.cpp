// Protocol Buffers reading and writing of the rendezvous family, driven by the field tables.
#include <algorithm>
#include <cassert>
#include <cstring>
#include <limits>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "qvb_common/rendezvous/rendezvous_message.h"
#include "qvb_common/text/utf8.h"

namespace qvb_common::rendezvous {

namespace {

constexpr std::size_t kMaxVarintBytes = 10;
constexpr std::uint64_t kNoLimit = std::numeric_limits<std::uint64_t>::max();

WireType wire_type_of(FieldType type) {
  switch (type) {
    case FieldType::String:
    case FieldType::Bytes:
    case FieldType::Message: return WireType::LengthDelimited;
    default: return WireType::Varint;
  }
}

bool is_valid_utf8(const std::uint8_t* p, std::size_t n) {
  return text::is_valid_utf8(std::string_view(reinterpret_cast<const char*>(p), n));
}

std::size_t varint_size(std::uint64_t v) {
  std::size_t n = 1;
  while (v >= 0x80) {
    v >>= 7;
    ++n;
  }
  return n;
}

std::size_t tag_size(std::uint32_t number) { return varint_size(std::uint64_t{number} << 3); }

// How a scalar slot goes on the wire: int32 is sign-extended to 64 bits, so a negative value
// takes ten bytes; uint32 and bool are stored non-negative already.
std::uint64_t scalar_wire_value(std::int64_t v) { return static_cast<std::uint64_t>(v); }

std::uint64_t tag_value(std::uint32_t number, WireType wire) {
  return (std::uint64_t{number} << 3) | static_cast<std::uint64_t>(wire);
}

std::size_t value_size(WireType wire, std::uint64_t value, std::size_t length) {
  switch (wire) {
    case WireType::Varint: return varint_size(value);
    case WireType::Fixed64: return 8;
    case WireType::Fixed32: return 4;
    case WireType::LengthDelimited: return varint_size(length) + length;
    default: return 0;
  }
}

void append_varint(std::string& out, std::uint64_t v) {
  while (v >= 0x80) {
    out.push_back(static_cast<char>(v | 0x80));
    v >>= 7;
  }
  out.push_back(static_cast<char>(v));
}

void append_fixed(std::string& out, std::uint64_t v, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) out.push_back(static_cast<char>(v >> (8 * i)));
}

// Stored element lengths were written here, so they need no checks when read back.
std::uint64_t load_varint(const char*& p) {
  std::uint64_t value = 0;
  for (unsigned shift = 0;; shift += 7) {
    const auto b = static_cast<std::uint8_t>(*p++);
    value |= std::uint64_t{b & 0x7Fu} << shift;
    if (b < 0x80) return value;
  }
}

void append_unknown(std::string& out, std::uint32_t number, WireType wire, std::uint64_t value,
                    std::string_view bytes) {
  append_varint(out, tag_value(number, wire));
  switch (wire) {
    case WireType::Varint: append_varint(out, value); break;
    case WireType::Fixed64: append_fixed(out, value, 8); break;
    case WireType::Fixed32: append_fixed(out, value, 4); break;
    case WireType::LengthDelimited:
      append_varint(out, bytes.size());
      out.append(bytes);
      break;
    default: break;
  }
}

}  // namespace

// Unrecognised fields.

void UnknownFields::clear() noexcept {
  encoded_.clear();
  count_ = 0;
}

// Repeated elements.

std::string_view PackedList::load(const char*& at) {
  const auto length = static_cast<std::size_t>(load_varint(at));
  const std::string_view element(at, length);
  at += length;
  return element;
}

std::string_view PackedList::operator[](std::size_t i) const {
  const_iterator it(packed_.data() + marks_[i / kMarkEvery]);
  for (std::size_t k = i % kMarkEvery; k != 0; --k) ++it;
  return *it;
}

std::size_t PackedList::footprint_of_next(std::size_t size) const noexcept {
  return varint_size(size) + size + (count_ % kMarkEvery == 0 ? sizeof(std::size_t) : 0);
}

std::uint8_t* PackedList::append(std::size_t size) {
  if (count_ % kMarkEvery == 0) marks_.push_back(packed_.size());
  append_varint(packed_, size);
  const std::size_t at = packed_.size();
  packed_.resize(at + size);
  ++count_;
  return reinterpret_cast<std::uint8_t*>(packed_.data() + at);
}

void PackedList::push_back(std::string_view element) {
  std::uint8_t* out = append(element.size());
  if (!element.empty()) std::memcpy(out, element.data(), element.size());
}

void PackedList::clear() noexcept {
  packed_.clear();
  marks_.clear();
  count_ = 0;
}

// Computes every size bottom-up once, then writes into a buffer of exactly that size.
class WireWriter {
 public:
  static std::size_t envelope_size(const RendezvousMessage& message) {
    std::size_t size = unknown_size(message.unknown_);
    if (message.member_) {
      const std::size_t member = message_size(*message.member_);
      size += tag_size(message.member_->schema().envelope_field) + varint_size(member) + member;
    }
    return size;
  }

  explicit WireWriter(std::uint8_t* out) : p_(out) {}

  void write_envelope(const RendezvousMessage& message) {
    if (message.member_) {
      const ProtoMessage& member = *message.member_;
      write_tag(member.schema().envelope_field, WireType::LengthDelimited);
      write_varint(member.cached_size_);
      write_fields(member);
    }
    write_unknown(message.unknown_);
  }

  std::uint8_t* position() const { return p_; }

  static bool written(const ProtoMessage& m, std::size_t i) {
    const FieldSchema& f = m.schema().fields[i];
    if (f.oneof) return m.oneof_case_ == f.number;
    const auto& s = m.slots_[i];
    switch (f.type) {
      case FieldType::String:
      case FieldType::Bytes: return !s.text.empty();
      case FieldType::Message: return s.message != nullptr;
      default: return s.scalar != 0;
    }
  }

  static std::size_t message_size(const ProtoMessage& m) {
    std::size_t size = unknown_size(m.unknown_);
    const auto& fields = m.schema().fields;
    for (std::size_t i = 0; i < fields.size(); ++i) {
      const FieldSchema& f = fields[i];
      const auto& s = m.slots_[i];
      const std::size_t tag = tag_size(f.number);
      if (f.repeated) {
        // Every element is kept with its length prefix; a message element as its encoding.
        size += s.elements.size() * tag + s.elements.packed().size();
        continue;
      }
      if (!written(m, i)) continue;
      switch (f.type) {
        case FieldType::String:
        case FieldType::Bytes: size += tag + varint_size(s.text.size()) + s.text.size(); break;
        case FieldType::Message: {
          const std::size_t n = message_size(*s.message);
          size += tag + varint_size(n) + n;
          break;
        }
        case FieldType::Bool: size += tag + 1; break;
        default: size += tag + varint_size(scalar_wire_value(s.scalar)); break;
      }
    }
    // Frames stop far below 4 GiB, so a message's size always fits the 32-bit cache.
    m.cached_size_ = static_cast<std::uint32_t>(size);
    return size;
  }

  static std::size_t unknown_size(const UnknownFields& unknown) { return unknown.encoded().size(); }

  void write_varint(std::uint64_t v) {
    while (v >= 0x80) {
      *p_++ = static_cast<std::uint8_t>(v | 0x80);
      v >>= 7;
    }
    *p_++ = static_cast<std::uint8_t>(v);
  }

  void write_tag(std::uint32_t number, WireType wire) { write_varint(tag_value(number, wire)); }

  void write_bytes(std::string_view bytes) {
    write_varint(bytes.size());
    write_raw(bytes);
  }

  void write_nested(std::uint32_t number, const ProtoMessage& m) {
    write_tag(number, WireType::LengthDelimited);
    write_varint(m.cached_size_);
    write_fields(m);
  }

  void write_fields(const ProtoMessage& m) {
    const auto& fields = m.schema().fields;
    for (std::size_t i = 0; i < fields.size(); ++i) {
      const FieldSchema& f = fields[i];
      const auto& s = m.slots_[i];
      if (f.repeated) {
        write_elements(f.number, s.elements);
        continue;
      }
      if (!written(m, i)) continue;
      switch (f.type) {
        case FieldType::String:
        case FieldType::Bytes:
          write_tag(f.number, WireType::LengthDelimited);
          write_bytes(s.text);
          break;
        case FieldType::Message: write_nested(f.number, *s.message); break;
        default:
          write_tag(f.number, WireType::Varint);
          write_varint(scalar_wire_value(s.scalar));
          break;
      }
    }
    write_unknown(m.unknown_);
  }

  void write_raw(std::string_view bytes) {
    if (!bytes.empty()) std::memcpy(p_, bytes.data(), bytes.size());
    p_ += bytes.size();
  }

  void write_elements(std::uint32_t number, const PackedList& elements) {
    const std::string_view packed = elements.packed();
    const char* at = packed.data();
    for (const std::string_view element : elements) {
      const char* end = element.data() + element.size();
      write_tag(number, WireType::LengthDelimited);
      write_raw({at, static_cast<std::size_t>(end - at)});
      at = end;
    }
  }

  void write_unknown(const UnknownFields& unknown) { write_raw(unknown.encoded()); }

 private:
  std::uint8_t* p_;
};

// Reads one message tree. Every value read is checked against the end of the enclosing message
// (the limit) and of the input; the envelope itself sets no limit.
class WireReader {
 public:
  explicit WireReader(std::span<const std::uint8_t> input)
      : WireReader(input, std::min(kDecodeBudgetCap, kDecodeBudgetSlack + kDecodeBudgetPerInputByte * input.size())) {}
  WireReader(std::span<const std::uint8_t> input, std::uint64_t budget)
      : data_(input.data()), size_(input.size()), budget_(budget) {}

  Result<void> read_envelope(RendezvousMessage& message) {
    while (!at_end()) {
      auto tag = read_tag();
      if (!tag) return fail(std::move(tag.error()));
      const std::uint32_t number = *tag >> 3;
      const auto wire = static_cast<WireType>(*tag & 7);
      if (number >= kFirstMemberField && number <= kLastMemberField && wire == WireType::LengthDelimited) {
        auto member = read_nested(member_schema(number));
        if (!member) return fail(std::move(member.error()));
        message.member_ = std::move(*member);
      } else {
        auto kept = read_unknown(&message.unknown_, number, wire);
        if (!kept) return kept;
      }
    }
    return {};
  }

  // The fields of one message up to the end of the input.
  Result<void> read_message(ProtoMessage& m) { return read_fields(m); }

 private:
  // Where the current message ends: its limit, or the input's end when that comes first.
  std::uint64_t end() const { return limit_ < size_ ? limit_ : size_; }
  bool at_end() const { return pos_ >= end(); }

  static tl::unexpected<std::string> error(std::string_view text) { return fail(std::string(text)); }

  Result<std::uint64_t> read_varint64() {
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < kMaxVarintBytes; ++i) {
      if (pos_ >= end()) return error(kUnexpectedEof);
      const std::uint8_t b = data_[pos_++];
      if (i == kMaxVarintBytes - 1 && b > 1) return error(kIncorrectVarint);
      value |= std::uint64_t{b & 0x7Fu} << (7 * i);
      if (b < 0x80) return value;
    }
    return error(kIncorrectVarint);
  }

  // Tags, lengths of texts and unknown values, and uint32 values.
  Result<std::uint32_t> read_varint32() {
    auto v = read_varint64();
    if (!v) return fail(std::move(v.error()));
    if (*v > std::numeric_limits<std::uint32_t>::max()) {
      if (pos_ == size_) return fail(std::string(kValueTooLargeForU32) + std::to_string(*v));
      return error(kIncorrectVarint);
    }
    return static_cast<std::uint32_t>(*v);
  }

  Result<std::uint32_t> read_tag() {
    auto tag = read_varint32();
    if (!tag) return tag;
    const std::uint32_t wire = *tag & 7;
    if (wire > 5 || (*tag >> 3) == 0) return error(kIncorrectTag);
    return tag;
  }

  Result<const std::uint8_t*> read_raw(std::uint64_t n) {
    if (n > end() - pos_) return error(kUnexpectedEof);
    const std::uint8_t* p = data_ + pos_;
    pos_ += n;
    return p;
  }

  // The value in place in the input.
  Result<std::string_view> read_length_delimited() {
    auto len = read_varint32();
    if (!len) return fail(std::move(len.error()));
    auto p = read_raw(*len);
    if (!p) return fail(std::move(p.error()));
    return std::string_view(reinterpret_cast<const char*>(*p), *len);
  }

  Result<std::uint64_t> read_fixed(std::size_t n) {
    auto p = read_raw(n);
    if (!p) return fail(std::move(p.error()));
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < n; ++i) v |= std::uint64_t{(*p)[i]} << (8 * i);
    return v;
  }

  // Counts memory a value will take; kept values only, so a parse stays within its budget.
  Result<void> charge(std::uint64_t bytes) {
    if (bytes > budget_) return error(kOverMemoryBudget);
    budget_ -= bytes;
    return {};
  }

  Result<void> enter() {
    if (depth_ >= kRecursionLimit) return error(kOverRecursionLimit);
    ++depth_;
    return {};
  }

  // A length-delimited message: depth, then its length and limit, then its fields.
  Result<std::unique_ptr<ProtoMessage>> read_nested(const MessageSchema& schema) {
    if (auto charged = charge(sizeof(std::unique_ptr<ProtoMessage>) + sizeof(ProtoMessage) +
                              schema.fields.size() * sizeof(ProtoMessage::Slot));
        !charged)
      return fail(std::move(charged.error()));
    auto message = schema.make();
    if (auto read = read_nested_into(*message); !read) return fail(std::move(read.error()));
    return message;
  }

  Result<void> read_nested_into(ProtoMessage& message) {
    if (auto entered = enter(); !entered) return entered;
    auto len = read_varint64();
    if (!len) return fail(std::move(len.error()));
    if (*len > kNoLimit - pos_) return error(kLimitOverflow);
    const std::uint64_t new_limit = pos_ + *len;
    if (new_limit > limit_) return error(kNewLimitTooLarge);
    const std::uint64_t outer = limit_;
    limit_ = new_limit;
    if (auto read = read_fields(message); !read) return read;
    limit_ = outer;
    --depth_;
    return {};
  }

  // An element of a repeated message field is read through one reused message of its depth and
  // kept as its encoding: what it costs is its size on the wire, whatever it held in the input.
  Result<void> read_element(PackedList& elements, const MessageSchema& schema) {
    const auto depth = static_cast<std::size_t>(depth_);
    if (scratch_.size() <= depth) scratch_.resize(depth + 1);
    if (!scratch_[depth] || &scratch_[depth]->schema() != &schema)
      scratch_[depth] = schema.make();
    else
      scratch_[depth]->reset();
    // Deeper elements may grow scratch_, so hold the message itself.
    ProtoMessage& element = *scratch_[depth];
    const std::uint64_t budget = budget_;
    if (auto read = read_nested_into(element); !read) return read;
    budget_ = budget;  // what the element held is released or reused
    const std::size_t size = WireWriter::message_size(element);
    if (auto charged = charge(elements.footprint_of_next(size)); !charged) return charged;
    WireWriter(elements.append(size)).write_fields(element);
    return {};
  }

  Result<void> read_fields(ProtoMessage& m) {
    const MessageSchema& schema = m.schema();
    while (!at_end()) {
      auto tag = read_tag();
      if (!tag) return fail(std::move(tag.error()));
      const std::uint32_t number = *tag >> 3;
      const auto wire = static_cast<WireType>(*tag & 7);
      const int index = schema.index_of(number);
      if (index < 0 || wire_type_of(schema.fields[static_cast<std::size_t>(index)].type) != wire) {
        auto kept = read_unknown(&m.unknown_, number, wire);
        if (!kept) return kept;
        continue;
      }
      auto read = read_field(m, static_cast<std::size_t>(index));
      if (!read) return read;
    }
    return {};
  }

  Result<void> read_field(ProtoMessage& m, std::size_t index) {
    const FieldSchema& field = m.schema().fields[index];
    ProtoMessage::Slot& slot = m.slots_[index];
    switch (field.type) {
      case FieldType::Int32: {
        auto v = read_varint64();
        if (!v) return fail(std::move(v.error()));
        const auto value = static_cast<std::int64_t>(*v);
        if (value < std::numeric_limits<std::int32_t>::min() || value > std::numeric_limits<std::int32_t>::max())
          return fail(std::string(kValueTooLargeForI32) + std::to_string(value));
        m.mark_oneof(index);
        slot.scalar = value;
        return {};
      }
      case FieldType::UInt32: {
        auto v = read_varint32();
        if (!v) return fail(std::move(v.error()));
        m.mark_oneof(index);
        slot.scalar = *v;
        return {};
      }
      case FieldType::Int64:
      case FieldType::Bool: {
        auto v = read_varint64();
        if (!v) return fail(std::move(v.error()));
        m.mark_oneof(index);
        slot.scalar = field.type == FieldType::Bool ? (*v != 0 ? 1 : 0) : static_cast<std::int64_t>(*v);
        return {};
      }
      case FieldType::String:
      case FieldType::Bytes: {
        auto v = read_length_delimited();
        if (!v) return fail(std::move(v.error()));
        if (field.type == FieldType::String &&
            !is_valid_utf8(reinterpret_cast<const std::uint8_t*>(v->data()), v->size()))
          return error(kInvalidUtf8);
        if (field.repeated) {
          if (auto charged = charge(slot.elements.footprint_of_next(v->size())); !charged) return charged;
          slot.elements.push_back(*v);
        } else {
          m.mark_oneof(index);
          slot.text.assign(*v);
        }
        return {};
      }
      case FieldType::Message: {
        if (field.repeated) return read_element(slot.elements, *field.message);
        auto nested = read_nested(*field.message);
        if (!nested) return fail(std::move(nested.error()));
        // A second occurrence replaces the first; messages never merge.
        slot.message = std::move(*nested);
        return {};
      }
    }
    return {};
  }

  // Keeps the field in `out`, or only reads past it when `out` is null.
  Result<void> read_unknown(UnknownFields* out, std::uint32_t number, WireType wire) {
    std::uint64_t value = 0;
    std::string_view bytes;
    switch (wire) {
      case WireType::Varint: {
        auto v = read_varint64();
        if (!v) return fail(std::move(v.error()));
        value = *v;
        break;
      }
      case WireType::Fixed64:
      case WireType::Fixed32: {
        auto v = read_fixed(wire == WireType::Fixed64 ? 8 : 4);
        if (!v) return fail(std::move(v.error()));
        value = *v;
        break;
      }
      case WireType::LengthDelimited: {
        auto v = read_length_delimited();
        if (!v) return fail(std::move(v.error()));
        bytes = *v;
        break;
      }
      case WireType::StartGroup: return skip_group();
      case WireType::EndGroup: return error(kUnexpectedWireType);
    }
    if (out == nullptr) return {};
    if (auto charged = charge(tag_size(number) + value_size(wire, value, bytes.size())); !charged) return charged;
    append_unknown(out->encoded_, number, wire, value, bytes);
    ++out->count_;
    return {};
  }

  // Groups are skipped, not kept; each one counts against the recursion limit, and one that
  // the message's end cuts short ends there.
  Result<void> skip_group() {
    if (auto entered = enter(); !entered) return entered;
    while (!at_end()) {
      auto tag = read_tag();
      if (!tag) return fail(std::move(tag.error()));
      const auto wire = static_cast<WireType>(*tag & 7);
      if (wire == WireType::EndGroup) break;
      auto skipped = read_unknown(nullptr, *tag >> 3, wire);
      if (!skipped) return skipped;
    }
    --depth_;
    return {};
  }

  const std::uint8_t* data_;
  std::uint64_t size_;
  std::uint64_t pos_ = 0;
  std::uint64_t limit_ = kNoLimit;
  int depth_ = 0;
  std::uint64_t budget_;
  std::vector<std::unique_ptr<ProtoMessage>> scratch_;  // per depth, see read_element
};

// Repeated nested messages, whose elements are held encoded.

std::unique_ptr<ProtoMessage> ProtoMessage::message_at(std::uint32_t number, std::size_t i) const {
  const PackedList& elements = slot(number, FieldType::Message).elements;
  if (i >= elements.size()) throw std::out_of_range("no such element");
  auto out = schema_->fields[static_cast<std::size_t>(schema_->index_of(number))].message->make();
  const std::string_view encoded = elements[i];
  WireReader reader({reinterpret_cast<const std::uint8_t*>(encoded.data()), encoded.size()}, kNoLimit);
  [[maybe_unused]] const auto read = reader.read_message(*out);
  assert(read && "an element is held as its own message's encoding");
  return out;
}

void ProtoMessage::add_message(std::uint32_t number, const ProtoMessage& element) {
  PackedList& elements = slot(number, FieldType::Message).elements;
  assert(&element.schema() == schema_->fields[static_cast<std::size_t>(schema_->index_of(number))].message &&
         "element of another message type");
  const std::size_t size = WireWriter::message_size(element);
  WireWriter(elements.append(size)).write_fields(element);
}

Result<RendezvousMessage> rendezvous_message_parse(std::span<const std::uint8_t> bytes) {
  RendezvousMessage message;
  WireReader reader(bytes);
  if (auto read = reader.read_envelope(message); !read) return fail(std::move(read.error()));
  return message;
}

Result<BytesMut> rendezvous_message_write_to_bytes(const RendezvousMessage& message) {
  const std::size_t size = WireWriter::envelope_size(message);
  BytesMut out;
  try {
    out = BytesMut(size);
  } catch (const std::bad_alloc&) {
    return fail(std::string("out of memory"));
  }
  if (size == 0) return out;
  WireWriter writer(out.spare().data());
  writer.write_envelope(message);
  out.commit(size);
  return out;
}

}  // namespace qvb_common::rendezvous
