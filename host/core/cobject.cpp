#include "cobject.h"

#include <cstdlib>
#include <cstring>

namespace kestrine::standin {

namespace {

using core_objects::make;

template <typename T>
DrelmCObject* typedFrom(const Json& list, int32_t type) {
  std::vector<T> values;
  for (const auto& v : list) values.push_back(v.get<T>());
  return mkTypedData(type, values.data(), static_cast<int64_t>(values.size()), sizeof(T));
}

}  // namespace

DrelmCObject* mkTypedData(int32_t type, const void* data, int64_t count, size_t elementSize) {
  auto* o = make(DrelmCObject_kTypedData);
  const size_t bytes = static_cast<size_t>(count) * elementSize;
  auto* copy = new uint8_t[bytes + 1];
  if (bytes > 0) std::memcpy(copy, data, bytes);
  o->value.as_typed_data.type = type;
  o->value.as_typed_data.length = count;
  o->value.as_typed_data.values = copy;
  return o;
}

DrelmCObject* fromJson(const Json& value, std::string_view resultType) {
  if (value.is_null()) return mkNull();
  if (resultType == "f64" && value.is_number()) {
    auto* o = make(DrelmCObject_kDouble);
    o->value.as_double = value.get<double>();
    return o;
  }
  if (resultType == "Int32List?" && value.is_array()) return typedFrom<int32_t>(value, DrelmTypedData_kInt32);
  if (resultType == "CursorShape?" && value.is_array() && value.size() == 5) {
    return mkArray({mkInt(value[0].get<int64_t>()), mkInt(value[1].get<int64_t>()), mkInt(value[2].get<int64_t>()),
                    mkInt(value[3].get<int64_t>()), typedFrom<uint8_t>(value[4], DrelmTypedData_kUint8)});
  }
  switch (value.type()) {
    case Json::value_t::boolean:
      return mkBool(value.get<bool>());
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
      return mkInt(value.get<int64_t>());
    case Json::value_t::number_float: {
      auto* o = make(DrelmCObject_kDouble);
      o->value.as_double = value.get<double>();
      return o;
    }
    case Json::value_t::string:
      return mkText(value.get<std::string>());
    case Json::value_t::array: {
      std::vector<DrelmCObject*> items;
      for (const auto& v : value) items.push_back(fromJson(v));
      return mkArray(std::move(items));
    }
    default:
      return mkText(value.dump(-1, ' ', false, Json::error_handler_t::replace));
  }
}

void destroy(DrelmCObject* o) {
  if (o == nullptr) return;
  if (o->kind == DrelmCObject_kString) std::free(o->value.as_string);
  if (o->kind == DrelmCObject_kTypedData) delete[] o->value.as_typed_data.values;
  if (o->kind == DrelmCObject_kArray) {
    for (int64_t i = 0; i < o->value.as_array.length; ++i) destroy(o->value.as_array.values[i]);
    delete[] o->value.as_array.values;
  }
  delete o;
}

}  // namespace kestrine::standin
