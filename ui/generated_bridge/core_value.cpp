#include "generated_bridge/core_value.h"

#include <QStringList>

#include <atomic>

namespace kestrine::bridge {

struct TypedList::Storage {
  std::vector<uint8_t> owned;
  uint8_t* external = nullptr;
  int64_t externalBytes = 0;
  int64_t count = 0;
  void* peer = nullptr;
  DrelmReleaseFn release = nullptr;
  mutable std::atomic<bool> adopted{false};

  Storage() = default;
  Storage(const Storage&) = delete;
  Storage& operator=(const Storage&) = delete;
  ~Storage() {
    if (external != nullptr && release != nullptr && adopted.load()) release(count, peer);
  }
};

TypedList::TypedList() : storage_(std::make_shared<Storage>()) {}

int TypedList::elementSize(int32_t elementType) {
  switch (elementType) {
    case DrelmTypedData_kByteData:
    case DrelmTypedData_kInt8:
    case DrelmTypedData_kUint8:
      return 1;
    case DrelmTypedData_kInt16:
    case DrelmTypedData_kUint16:
      return 2;
    case DrelmTypedData_kInt32:
    case DrelmTypedData_kUint32:
    case DrelmTypedData_kFloat32:
      return 4;
    case DrelmTypedData_kInt64:
    case DrelmTypedData_kUint64:
    case DrelmTypedData_kFloat64:
      return 8;
    default:
      return 0;
  }
}

TypedList TypedList::copyOf(int32_t elementType, const void* data, int64_t count) {
  TypedList list;
  list.type_ = elementType;
  list.count_ = count;
  const auto n = static_cast<size_t>(count * elementSize(elementType));
  list.storage_->owned.resize(n);
  if (n > 0) std::memcpy(list.storage_->owned.data(), data, n);
  return list;
}

TypedList TypedList::external(int32_t elementType, uint8_t* data, int64_t count, void* peer,
                              DrelmReleaseFn release, bool adopted) {
  TypedList list;
  list.type_ = elementType;
  list.count_ = count;
  list.storage_->external = data;
  list.storage_->externalBytes = count * elementSize(elementType);
  list.storage_->count = count;
  list.storage_->peer = peer;
  list.storage_->release = release;
  list.storage_->adopted = adopted;
  return list;
}

std::span<const uint8_t> TypedList::bytes() const {
  if (storage_->external != nullptr)
    return {storage_->external, static_cast<size_t>(storage_->externalBytes)};
  return {storage_->owned.data(), storage_->owned.size()};
}

void TypedList::adopt() const { storage_->adopted = true; }

namespace {

QString elementText(const TypedList& list, int64_t i) {
  switch (list.elementType()) {
    case DrelmTypedData_kInt8: return QString::number(list.at<int8_t>(i));
    case DrelmTypedData_kInt16: return QString::number(list.at<int16_t>(i));
    case DrelmTypedData_kUint16: return QString::number(list.at<uint16_t>(i));
    case DrelmTypedData_kInt32: return QString::number(list.at<int32_t>(i));
    case DrelmTypedData_kUint32: return QString::number(list.at<uint32_t>(i));
    case DrelmTypedData_kInt64: return QString::number(list.at<int64_t>(i));
    case DrelmTypedData_kUint64: return QString::number(list.at<uint64_t>(i));
    case DrelmTypedData_kFloat32: return QString::number(list.at<float>(i));
    case DrelmTypedData_kFloat64: return QString::number(list.at<double>(i));
    default: return QString::number(list.at<uint8_t>(i));
  }
}

}  // namespace

QString CoreValue::toString() const {
  switch (kind()) {
    case Kind::Null: return QStringLiteral("null");
    case Kind::Bool: return toBool() ? QStringLiteral("true") : QStringLiteral("false");
    case Kind::Int: return QString::number(toInt());
    case Kind::Double: return QString::number(toDouble());
    case Kind::Text: return toText();
    case Kind::Array: {
      QStringList parts;
      for (const auto& e : toArray()) parts << e.toString();
      return QLatin1Char('[') + parts.join(QStringLiteral(", ")) + QLatin1Char(']');
    }
    case Kind::TypedList: {
      QStringList parts;
      const auto& list = toTypedList();
      for (int64_t i = 0; i < list.size(); ++i) parts << elementText(list, i);
      return QLatin1Char('[') + parts.join(QStringLiteral(", ")) + QLatin1Char(']');
    }
  }
  return {};
}

QString CoreValue::kindName() const {
  switch (kind()) {
    case Kind::Null: return QStringLiteral("null");
    case Kind::Bool: return QStringLiteral("bool");
    case Kind::Int: return QStringLiteral("int");
    case Kind::Double: return QStringLiteral("double");
    case Kind::Text: return QStringLiteral("String");
    case Kind::Array: return QStringLiteral("List");
    case Kind::TypedList: return QStringLiteral("TypedData");
  }
  return {};
}

}  // namespace kestrine::bridge
