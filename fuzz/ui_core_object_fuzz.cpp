// Objects the core posts to the UI: the object reader, every result decoder of the call catalogue
// and the session stream's items. The input spells a tree of objects, node by node (kind byte,
// then its contents); a node may point back at an earlier array, so cycles and deep nesting occur.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "generated_bridge/bridge_errors.h"
#include "generated_bridge/cobject_reader.h"
#include "generated_bridge/result_decoders.h"

namespace {

using namespace kestrine::bridge;

int g_releases = 0;
void countRelease(int64_t, void*) { ++g_releases; }

class Builder {
 public:
  Builder(const uint8_t* data, size_t size) : data_(data), size_(size) {}

  DrelmCObject* node(int depth) {
    auto& o = nodes_.emplace_back();
    std::memset(&o, 0, sizeof o);
    const uint8_t kind = byte();
    // A long input may nest past the reader's limit, but the builder keeps its own stack small.
    if (depth > 400 || nodes_.size() > 4096) return &o;
    switch (kind % 10) {
      case 0: o.kind = DrelmCObject_kNull; break;
      case 1: o.kind = DrelmCObject_kBool; std::memset(&o.value.as_bool, byte(), 1); break;
      case 2: o.kind = DrelmCObject_kInt32; o.value.as_int32 = static_cast<int32_t>(word(4)); break;
      case 3: o.kind = DrelmCObject_kInt64; o.value.as_int64 = static_cast<int64_t>(word(8)); break;
      case 4: {
        o.kind = DrelmCObject_kDouble;
        const uint64_t bits = word(8);
        std::memcpy(&o.value.as_double, &bits, sizeof bits);
        break;
      }
      case 5: {
        o.kind = DrelmCObject_kString;
        auto& s = strings_.emplace_back(take(byte() % 48));
        o.value.as_string = s.data();
        break;
      }
      case 6: {
        o.kind = DrelmCObject_kArray;
        const int n = byte() % 8;
        auto& items = arrays_.emplace_back();
        for (int i = 0; i < n; ++i) items.push_back(nullptr);
        o.value.as_array.length = n;
        o.value.as_array.values = items.data();
        for (int i = 0; i < n; ++i) items[i] = node(depth + 1);
        arrayNodes_.push_back(&o);
        break;
      }
      case 7:
      case 8: {
        const int32_t type = byte() % 13;
        const int64_t count = byte() % 24;
        const size_t elementSize = TypedList::elementSize(type) == 0 ? 1 : TypedList::elementSize(type);
        auto& blob = blobs_.emplace_back((static_cast<size_t>(count) * elementSize + 7) / 8 + 1);
        const std::string bytes = take(static_cast<size_t>(count) * elementSize);
        std::memcpy(blob.data(), bytes.data(), bytes.size());
        if (kind % 10 == 7) {
          o.kind = DrelmCObject_kTypedData;
          o.value.as_typed_data = {type, count, reinterpret_cast<const uint8_t*>(blob.data())};
        } else {
          o.kind = DrelmCObject_kExternalTypedData;
          auto& e = o.value.as_external_typed_data;
          e.type = type;
          e.length = count;
          e.data = reinterpret_cast<uint8_t*>(blob.data());
          e.peer = nullptr;
          e.release = countRelease;
        }
        break;
      }
      default:
        if (kind >= 250) {
          o.kind = static_cast<int32_t>(kind);  // no such kind
        } else if (!arrayNodes_.empty()) {
          nodes_.pop_back();
          return arrayNodes_[byte() % arrayNodes_.size()];
        }
        break;
    }
    return &o;
  }

 private:
  uint8_t byte() { return pos_ < size_ ? data_[pos_++] : 0; }
  uint64_t word(int bytes) {
    uint64_t v = 0;
    for (int i = 0; i < bytes; ++i) v |= static_cast<uint64_t>(byte()) << (8 * i);
    return v;
  }
  std::string take(size_t n) {
    std::string s;
    while (n-- > 0 && pos_ < size_) s.push_back(static_cast<char>(data_[pos_++]));
    return s;
  }

  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
  std::deque<DrelmCObject> nodes_;  // stable addresses
  std::deque<std::string> strings_;
  std::deque<std::vector<DrelmCObject*>> arrays_;
  std::deque<std::vector<uint64_t>> blobs_;
  std::vector<DrelmCObject*> arrayNodes_;
};

template <typename F>
size_t attempt(F&& f) {
  try {
    return f();
  } catch (const ReplyFormatError& e) {
    return static_cast<size_t>(e.text().size());
  }
}

size_t decodeAll(const CoreValue& v) {
  // The value's own text is for logs of small values; the decoders' errors are what must stay small.
  size_t n = v.isArray() ? v.toArray().size() : 0;
  n += attempt([&] { return static_cast<size_t>(decodeString(v).size()); });
  n += attempt([&] { return decodeOptString(v).has_value() ? size_t{1} : size_t{0}; });
  n += attempt([&] { return static_cast<size_t>(decodeBool(v)) + decodeOptBool(v).has_value(); });
  n += attempt([&] { return static_cast<size_t>(decodeI32(v)) + decodeOptI32(v).has_value(); });
  n += attempt([&] { return static_cast<size_t>(decodeI64(v)) + decodeUsize(v); });
  n += attempt([&] { return static_cast<size_t>(decodeF64(v) != 0); });
  n += attempt([&] { return static_cast<size_t>(decodeStringList(v).size()); });
  n += attempt([&] {
    const auto list = decodeOptInt32List(v);
    size_t sum = 0;
    if (list) for (int64_t i = 0; i < list->size(); ++i) sum += static_cast<size_t>(list->at<int32_t>(i));
    return sum;
  });
  n += attempt([&] {
    const auto shape = decodeOptCursorShape(v);
    return shape ? static_cast<size_t>(shape->colors.size()) + static_cast<size_t>(shape->width != 0) : size_t{0};
  });
  n += attempt([&] {
    // Read as the session's stream reads an item: by its kind, then its fields.
    const EventToUI item = decodeEventToUI(v);
    if (const auto* e = item.event()) return static_cast<size_t>(e->field0.size());
    if (const auto* r = item.rgba()) return static_cast<size_t>(r->field0 & 0xff);
    if (const auto* t = item.texture()) return static_cast<size_t>(t->field1);
    if (const auto* c = item.cursor()) return static_cast<size_t>(c->id.size() + c->colors.size());
    __builtin_trap();
  });
  return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const bool adopt = data[0] & 1;
  Builder builder(data + 1, size - 1);
  DrelmCObject* root = builder.node(0);
  g_releases = 0;
  size_t seen = 0;
  try {
    const CoreValue v = readCObject(root, adopt ? ExternalData::Adopt : ExternalData::Borrow);
    seen += decodeAll(v);
    // Also each element of a top-level list, as a call's [payload, success] reply is read.
    if (v.isArray())
      for (const auto& e : v.toArray()) seen += decodeAll(e);
    if (!adopt && data[0] & 2) adoptExternalData(v);
  } catch (const ReplyFormatError& e) {
    seen += static_cast<size_t>(e.text().size());
  }
  // Borrowed data stays the core's unless the UI adopted it.
  if (!adopt && !(data[0] & 2) && g_releases != 0) __builtin_trap();
  if (seen == static_cast<size_t>(-1)) __builtin_trap();
  return 0;
}
