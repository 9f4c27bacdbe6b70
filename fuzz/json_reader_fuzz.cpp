// Feeds arbitrary bytes to the JSON text reader: capture, skip and the map and byte readers.
// Whatever is captured must write back and read again to the same tree.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "qvb_common/json/buffered_value.h"
#include "qvb_common/json/json_reader.h"
#include "qvb_common/json/json_writer.h"

using namespace qvb_common::json;

namespace {

// Recurses once per nesting level and appends to the one shared string, so a child's text lands
// between its parent's brackets. The stored kind alone picks the writer, which lets the reread
// tree be compared kind for kind.
void write_tree(std::string& out, const BufferedValue& v) {
  switch (v.kind) {
    case BufferedValue::Kind::Null: out.append("null"); break;
    case BufferedValue::Kind::Bool: write_json_bool(out, v.boolean); break;
    case BufferedValue::Kind::Unsigned: write_json_u64(out, v.u); break;
    case BufferedValue::Kind::Signed: write_json_i64(out, v.i); break;
    case BufferedValue::Kind::Float: write_json_f64(out, v.f); break;
    case BufferedValue::Kind::String: write_json_string(out, v.s); break;
    case BufferedValue::Kind::Array: {
      out.push_back('[');
      const auto items = v.items();
      for (size_t i = 0; i < items.size(); ++i) {
        // The comma goes before each element but the first, so an empty array gives [] and there
        // is no trailing comma.
        if (i) out.push_back(',');
        write_tree(out, items[i]);
      }
      out.push_back(']');
      break;
    }
    case BufferedValue::Kind::Object: {
      ObjectWriter w = write_json_object_begin(out);
      for (const auto& [k, m] : v.members()) {
        write_json_member_key(w, k);
        write_tree(out, m);
      }
      write_json_object_end(w);
      break;
    }
  }
}

// Strict comparison: an Unsigned 1 and a Float 1 count as different, so a number that changes kind
// on its way through the text fails the round trip.
bool same_tree(const BufferedValue& a, const BufferedValue& b) {
  if (a.kind != b.kind) return false;
  switch (a.kind) {
    case BufferedValue::Kind::Null: return true;
    case BufferedValue::Kind::Bool: return a.boolean == b.boolean;
    case BufferedValue::Kind::Unsigned: return a.u == b.u;
    case BufferedValue::Kind::Signed: return a.i == b.i;
    // NaN is unequal to itself, so two NaNs are matched by that property. Zero and negative zero
    // compare equal here.
    case BufferedValue::Kind::Float: return a.f == b.f || (a.f != a.f && b.f != b.f);
    case BufferedValue::Kind::String: return a.s == b.s;
    case BufferedValue::Kind::Array: {
      const auto x = a.items();
      const auto y = b.items();
      // Checks that the element view agrees with the value's own size, and that both sides have
      // equal length before y is indexed by x's range.
      if (x.size() != a.size() || x.size() != y.size()) return false;
      for (size_t i = 0; i < x.size(); ++i) {
        if (!same_tree(x[i], y[i])) return false;
      }
      return true;
    }
    case BufferedValue::Kind::Object: {
      const auto x = a.members();
      const auto y = b.members();
      if (x.size() != a.size() || x.size() != y.size()) return false;
      for (size_t i = 0; i < x.size(); ++i) {
        // Members are matched by position, so {"a":1,"b":2} and {"b":2,"a":1} differ; writing has
        // to keep the stored order.
        if (x[i].first != y[i].first) return false;
        if (!same_tree(x[i].second, y[i].second)) return false;
      }
      return true;
    }
  }
  // Reached only when the kind is none of the enumerators above.
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  JsonTextReader capture_reader(text);
  auto captured = read_json_value(capture_reader);

  // A second reader over the same bytes, so both start at offset zero and their end positions can
  // be compared.
  JsonTextReader skip_reader(text);
  auto skipped = skip_reader.skip_value();
  if (captured) {
    // Skipping accepts at least what capturing accepts, and stops at the same place.
    if (!skipped || skip_reader.position() != capture_reader.position()) std::abort();
    std::string written;
    write_tree(written, *captured);
    JsonTextReader again(written);
    auto reread = read_json_value(again);
    if (!reread || !same_tree(*captured, *reread)) std::abort();
  }

  // The results of these three reads are dropped: the typed readers are only run on the input,
  // each from its first byte.
  JsonTextReader map_reader(text);
  (void)read_json_string_map(map_reader);
  JsonTextReader pair_reader(text);
  (void)read_json_bytes_pair(pair_reader);
  JsonTextReader float_reader(text);
  (void)read_json_float32(float_reader);
  return 0;
}
