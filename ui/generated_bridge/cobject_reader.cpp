#include "generated_bridge/cobject_reader.h"

#include <cstring>
#include <limits>

#include "generated_bridge/bridge_errors.h"

namespace kestrine::bridge {

namespace {

void checkCount(int64_t count, bool hasStorage, int64_t elementSize) {
  if (count < 0 || count > std::numeric_limits<int64_t>::max() / elementSize || (count > 0 && !hasStorage))
    throw ReplyFormatError(QStringLiteral("Can't read invalid length ") + QString::number(count));
}

int32_t checkedElementType(int32_t type) {
  if (TypedList::elementSize(type) == 0)
    throw ReplyFormatError(QStringLiteral("Can't read invalid typed data type ") + QString::number(type));
  return type;
}

struct Budget {
  int64_t values = kMaxCObjectValues;
  int64_t bytes = kMaxCObjectBytes;

  [[noreturn]] static void exceeded() {
    throw ReplyFormatError(QStringLiteral("Can't read an object larger than the reader's limits"));
  }
  // Takes `count` values holding `byteCount` bytes of texts or typed lists.
  void take(int64_t count, int64_t byteCount) {
    if (count > values || byteCount > bytes) exceeded();
    values -= count;
    bytes -= byteCount;
  }
};

CoreValue readAt(const DrelmCObject* object, ExternalData external, int depth, Budget& budget) {
  if (object == nullptr) throw ReplyFormatError(QStringLiteral("Can't read a null object"));
  budget.take(1, 0);
  const auto& v = object->value;
  switch (object->kind) {
    case DrelmCObject_kNull:
      return {};
    case DrelmCObject_kBool:
      // Any non-zero byte is true; read the byte, not the bool, so such bytes stay defined.
      return CoreValue(*reinterpret_cast<const uint8_t*>(&v.as_bool) != 0);
    case DrelmCObject_kInt32:
      return CoreValue(static_cast<int64_t>(v.as_int32));
    case DrelmCObject_kInt64:
      return CoreValue(static_cast<int64_t>(v.as_int64));
    case DrelmCObject_kDouble:
      return CoreValue(v.as_double);
    case DrelmCObject_kString:
      if (v.as_string == nullptr) throw ReplyFormatError(QStringLiteral("Can't read a null text"));
      budget.take(0, static_cast<int64_t>(std::strlen(v.as_string)));
      return CoreValue(QString::fromUtf8(v.as_string));
    case DrelmCObject_kArray: {
      if (depth >= kMaxCObjectDepth) {
        throw ReplyFormatError(QStringLiteral("Can't read an object nested deeper than ") +
                               QString::number(kMaxCObjectDepth));
      }
      checkCount(v.as_array.length, v.as_array.values != nullptr, 1);
      // Before the room for the elements is made: a length past the limit fails here, not there.
      if (v.as_array.length > budget.values) Budget::exceeded();
      CoreValue::Array items;
      items.reserve(static_cast<size_t>(v.as_array.length));
      for (int64_t i = 0; i < v.as_array.length; ++i)
        items.push_back(readAt(v.as_array.values[i], external, depth + 1, budget));
      return CoreValue(std::move(items));
    }
    case DrelmCObject_kTypedData: {
      const int32_t type = checkedElementType(v.as_typed_data.type);
      checkCount(v.as_typed_data.length, v.as_typed_data.values != nullptr, TypedList::elementSize(type));
      budget.take(0, v.as_typed_data.length * TypedList::elementSize(type));
      return CoreValue(TypedList::copyOf(type, v.as_typed_data.values, v.as_typed_data.length));
    }
    case DrelmCObject_kExternalTypedData: {
      const auto& e = v.as_external_typed_data;
      const int32_t type = checkedElementType(e.type);
      checkCount(e.length, e.data != nullptr, TypedList::elementSize(type));
      return CoreValue(
          TypedList::external(type, e.data, e.length, e.peer, e.release, external == ExternalData::Adopt));
    }
    default:
      throw ReplyFormatError(QStringLiteral("Can't read invalid data type ") + QString::number(object->kind));
  }
}

}  // namespace

CoreValue readCObject(const DrelmCObject* object, ExternalData external) {
  Budget budget;
  return readAt(object, external, 0, budget);
}

void adoptExternalData(const CoreValue& value) {
  if (value.isTypedList()) {
    value.toTypedList().adopt();
  } else if (value.isArray()) {
    for (const auto& e : value.toArray()) adoptExternalData(e);
  }
}

}  // namespace kestrine::bridge
