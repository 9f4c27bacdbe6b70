// The UI's form of a native message object: what the post function delivers and what a
// synchronous result holds once read.
#pragma once

#include <QString>

#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <variant>
#include <vector>

#include "kestrine_core_abi.h"

namespace kestrine::bridge {

// A list of typed elements: either copied into the UI's memory, or a view over the core's
// memory that calls the core's release function once when the last copy of the list goes.
class TypedList {
 public:
  TypedList();  // an empty byte list

  static TypedList copyOf(int32_t elementType, const void* data, int64_t count);
  // Takes the external buffer; `adopted` decides whether dropping the list releases it.
  static TypedList external(int32_t elementType, uint8_t* data, int64_t count, void* peer,
                            DrelmReleaseFn release, bool adopted);

  int32_t elementType() const { return type_; }
  int64_t size() const { return count_; }
  std::span<const uint8_t> bytes() const;

  // Element i read as T (no alignment needed); T must match the element size.
  template <typename T>
  T at(int64_t i) const {
    T out;
    std::memcpy(&out, bytes().data() + i * static_cast<int64_t>(sizeof(T)), sizeof(T));
    return out;
  }

  // Marks an external buffer as the UI's, so dropping the list releases it.
  void adopt() const;

  // Bytes per element, or 0 for a type that does not exist.
  static int elementSize(int32_t elementType);

 private:
  struct Storage;
  int32_t type_ = DrelmTypedData_kUint8;
  int64_t count_ = 0;
  std::shared_ptr<Storage> storage_;
};

class CoreValue {
 public:
  using Array = std::vector<CoreValue>;
  enum class Kind { Null, Bool, Int, Double, Text, Array, TypedList };

  CoreValue() = default;
  CoreValue(std::nullptr_t) {}
  CoreValue(bool v) : v_(v) {}
  CoreValue(int v) : v_(static_cast<int64_t>(v)) {}
  CoreValue(int64_t v) : v_(v) {}
  CoreValue(double v) : v_(v) {}
  CoreValue(QString v) : v_(std::move(v)) {}
  CoreValue(const char* v) : v_(QString::fromUtf8(v)) {}
  CoreValue(Array v) : v_(std::move(v)) {}
  CoreValue(TypedList v) : v_(std::move(v)) {}

  Kind kind() const { return static_cast<Kind>(v_.index()); }
  bool isNull() const { return kind() == Kind::Null; }
  bool isBool() const { return kind() == Kind::Bool; }
  bool isInt() const { return kind() == Kind::Int; }
  bool isDouble() const { return kind() == Kind::Double; }
  bool isText() const { return kind() == Kind::Text; }
  bool isArray() const { return kind() == Kind::Array; }
  bool isTypedList() const { return kind() == Kind::TypedList; }

  // Accessors assume the kind was checked.
  bool toBool() const { return std::get<bool>(v_); }
  int64_t toInt() const { return std::get<int64_t>(v_); }
  double toDouble() const { return std::get<double>(v_); }
  const QString& toText() const { return std::get<QString>(v_); }
  const Array& toArray() const { return std::get<Array>(v_); }
  const TypedList& toTypedList() const { return std::get<TypedList>(v_); }

  // The value as the UI prints it: null, true, 42, 1.5, text as is, [a, b].
  QString toString() const;
  // The kind's name for type errors.
  QString kindName() const;

 private:
  std::variant<std::monostate, bool, int64_t, double, QString, Array, TypedList> v_;
};

}  // namespace kestrine::bridge
