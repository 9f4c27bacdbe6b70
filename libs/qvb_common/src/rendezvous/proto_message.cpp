#include "qvb_common/rendezvous/proto_message.h"

#include <cassert>
#include <utility>

#include "qvb_common/rendezvous/rendezvous_message.h"

namespace qvb_common::rendezvous {

namespace {

std::int64_t narrow(FieldType type, std::int64_t value) {
  switch (type) {
    case FieldType::Int32: return static_cast<std::int32_t>(value);
    case FieldType::UInt32: return static_cast<std::uint32_t>(value);
    case FieldType::Bool: return value != 0 ? 1 : 0;
    default: return value;
  }
}

// Only the debug build's kind check uses these.
#ifndef NDEBUG
bool is_scalar(FieldType type) {
  return type == FieldType::Int32 || type == FieldType::UInt32 || type == FieldType::Int64 ||
         type == FieldType::Bool;
}

bool is_text(FieldType type) { return type == FieldType::String || type == FieldType::Bytes; }
#endif

}  // namespace

int MessageSchema::index_of(std::uint32_t number) const noexcept {
  for (std::size_t i = 0; i < fields.size(); ++i)
    if (fields[i].number == number) return static_cast<int>(i);
  return -1;
}

ProtoMessage::ProtoMessage(const MessageSchema& schema) : schema_(&schema), slots_(schema.fields.size()) {}

ProtoMessage::~ProtoMessage() = default;

ProtoMessage::Slot& ProtoMessage::slot(std::uint32_t number, FieldType type) {
  return const_cast<Slot&>(std::as_const(*this).slot(number, type));
}

const ProtoMessage::Slot& ProtoMessage::slot(std::uint32_t number, [[maybe_unused]] FieldType type) const {
  const int i = schema_->index_of(number);
  assert(i >= 0 && "no such field in this message");
  [[maybe_unused]] const FieldType actual = schema_->fields[static_cast<std::size_t>(i)].type;
  assert((type == FieldType::Int64 ? is_scalar(actual) : type == FieldType::String ? is_text(actual) : actual == type) &&
         "field accessed with the wrong kind of value");
  return slots_[static_cast<std::size_t>(i)];
}

void ProtoMessage::mark_oneof(std::size_t index) {
  const FieldSchema& field = schema_->fields[index];
  if (!field.oneof) return;
  if (oneof_case_ != 0 && oneof_case_ != field.number) {
    const auto other = static_cast<std::size_t>(schema_->index_of(oneof_case_));
    slots_[other] = Slot{};
  }
  oneof_case_ = field.number;
}

void ProtoMessage::reset() noexcept {
  for (Slot& s : slots_) {
    s.scalar = 0;
    s.text.clear();
    s.message.reset();
    s.elements.clear();
  }
  oneof_case_ = 0;
  unknown_.clear();
}

std::int64_t ProtoMessage::scalar(std::uint32_t number) const { return slot(number, FieldType::Int64).scalar; }

void ProtoMessage::set_scalar(std::uint32_t number, std::int64_t value) {
  Slot& s = slot(number, FieldType::Int64);
  const auto index = static_cast<std::size_t>(schema_->index_of(number));
  mark_oneof(index);
  s.scalar = narrow(schema_->fields[index].type, value);
}

std::string_view ProtoMessage::text(std::uint32_t number) const { return slot(number, FieldType::String).text; }

void ProtoMessage::set_text(std::uint32_t number, std::string value) {
  Slot& s = slot(number, FieldType::String);
  mark_oneof(static_cast<std::size_t>(schema_->index_of(number)));
  s.text = std::move(value);
}

const PackedList& ProtoMessage::texts(std::uint32_t number) const { return slot(number, FieldType::String).elements; }

void ProtoMessage::add_text(std::uint32_t number, std::string_view value) {
  slot(number, FieldType::String).elements.push_back(value);
}

std::size_t ProtoMessage::message_count(std::uint32_t number) const {
  return slot(number, FieldType::Message).elements.size();
}

// Typed conveniences.

HttpHeader::HttpHeader(std::string name, std::string value) : ProtoMessage(schema()) {
  set_name(std::move(name));
  set_value(std::move(value));
}

void KeyExchange::add_keys(std::span<const std::uint8_t> key) {
  add_text(1, std::string_view(reinterpret_cast<const char*>(key.data()), key.size()));
}

}  // namespace qvb_common::rendezvous
