#include "generated_bridge/result_decoders.h"

#include <limits>

#include "generated_bridge/bridge_errors.h"

namespace kestrine::bridge {

namespace {

// An error names what came but shows at most this much of it: a wrong answer can be a list of
// megabytes, and its whole text would cost far more than the answer itself.
constexpr qsizetype kShownChars = 200;
constexpr int64_t kShownElements = 32;

void appendShown(const CoreValue& value, QString& out) {
  if (out.size() > kShownChars) return;
  if (value.isArray()) {
    out += QLatin1Char('[');
    bool first = true;
    for (const auto& e : value.toArray()) {
      if (out.size() > kShownChars) break;
      if (!first) out += QStringLiteral(", ");
      first = false;
      appendShown(e, out);
    }
    out += QLatin1Char(']');
  } else if (value.isTypedList() && value.toTypedList().size() > kShownElements) {
    const TypedList& list = value.toTypedList();
    out += CoreValue(TypedList::copyOf(list.elementType(), list.bytes().data(), kShownElements)).toString();
  } else {
    out += value.isText() ? value.toText().left(kShownChars + 1) : value.toString();
  }
}

QString shown(const CoreValue& value) {
  QString out;
  appendShown(value, out);
  if (out.size() > kShownChars) out = out.left(kShownChars) + QStringLiteral("...");
  return out;
}

[[noreturn]] void typeError(const char* expected, const CoreValue& value) {
  throw ReplyFormatError(QStringLiteral("Expected ") + QLatin1String(expected) + QStringLiteral(", got ") +
                         value.kindName() + QStringLiteral(": ") + shown(value));
}

const CoreValue::Array& arrayOf(const CoreValue& value) {
  if (!value.isArray()) typeError("List", value);
  return value.toArray();
}

const CoreValue& element(const CoreValue::Array& array, size_t i) {
  if (i >= array.size()) {
    throw ReplyFormatError(QStringLiteral("Index out of range: index ") + QString::number(i) +
                           QStringLiteral(", length ") + QString::number(array.size()));
  }
  return array[i];
}

TypedList byteList(const CoreValue& value) {
  if (!value.isTypedList() || value.toTypedList().elementType() != DrelmTypedData_kUint8) typeError("Uint8List", value);
  return value.toTypedList();
}

}  // namespace

void decodeVoid(const CoreValue&) {}

QString decodeString(const CoreValue& value) {
  if (!value.isText()) typeError("String", value);
  return value.toText();
}

std::optional<QString> decodeOptString(const CoreValue& value) {
  if (value.isNull()) return std::nullopt;
  return decodeString(value);
}

bool decodeBool(const CoreValue& value) {
  if (!value.isBool()) typeError("bool", value);
  return value.toBool();
}

std::optional<bool> decodeOptBool(const CoreValue& value) {
  if (value.isNull()) return std::nullopt;
  return decodeBool(value);
}

int64_t decodeI64(const CoreValue& value) {
  if (!value.isInt()) typeError("int", value);
  return value.toInt();
}

int32_t decodeI32(const CoreValue& value) {
  const int64_t v = decodeI64(value);
  if (v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max()) typeError("i32", value);
  return static_cast<int32_t>(v);
}

std::optional<int32_t> decodeOptI32(const CoreValue& value) {
  if (value.isNull()) return std::nullopt;
  return decodeI32(value);
}

uint64_t decodeUsize(const CoreValue& value) {
  const int64_t v = decodeI64(value);
  if (v < 0) typeError("usize", value);
  return static_cast<uint64_t>(v);
}

double decodeF64(const CoreValue& value) {
  if (!value.isDouble()) typeError("double", value);
  return value.toDouble();
}

QStringList decodeStringList(const CoreValue& value) {
  QStringList out;
  for (const auto& e : arrayOf(value)) out << decodeString(e);
  return out;
}

std::optional<TypedList> decodeOptInt32List(const CoreValue& value) {
  if (value.isNull()) return std::nullopt;
  if (!value.isTypedList() || value.toTypedList().elementType() != DrelmTypedData_kInt32) typeError("Int32List", value);
  return value.toTypedList();
}

std::optional<CursorShape> decodeOptCursorShape(const CoreValue& value) {
  if (value.isNull()) return std::nullopt;
  const auto& a = arrayOf(value);
  if (a.size() != 5) {
    throw ReplyFormatError(QStringLiteral("unexpected arr length: expect 5 but see ") + QString::number(a.size()));
  }
  return CursorShape{decodeI32(a[0]), decodeI32(a[1]), decodeI32(a[2]), decodeI32(a[3]), byteList(a[4])};
}

EventToUI decodeEventToUI(const CoreValue& value) {
  const auto& a = arrayOf(value);
  switch (decodeI64(element(a, 0))) {
    case 0:
      return EventToUI::Event{decodeString(element(a, 1))};
    case 1:
      return EventToUI::Rgba{decodeUsize(element(a, 1))};
    case 2:
      return EventToUI::Texture{decodeUsize(element(a, 1)), decodeBool(element(a, 2))};
    case 3:
      return EventToUI::Cursor{decodeString(element(a, 1)), decodeI32(element(a, 2)), decodeI32(element(a, 3)),
                               decodeI32(element(a, 4)), decodeI32(element(a, 5)), byteList(element(a, 6))};
    default:
      throw ReplyFormatError(QStringLiteral("unreachable"));
  }
}

}  // namespace kestrine::bridge
