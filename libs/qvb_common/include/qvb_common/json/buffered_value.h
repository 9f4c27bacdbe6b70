#pragma once
// The captured tree of one JSON value, for contents that arrive before the tag that says how
// to read them. Objects keep their members in text order, a repeated name as a second entry.
// Capturing uses the reader's nesting budget, so every tree has a bounded depth, and its capture
// budget, so every tree of one text has a bounded size.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "qvb_common/json/json_reader.h"

namespace qvb_common::json {

struct BufferedValue {
  enum class Kind { Null, Bool, Unsigned, Signed, Float, String, Array, Object };

  // Out of line: the members hold the type itself.
  BufferedValue();
  BufferedValue(const BufferedValue&);
  BufferedValue(BufferedValue&&) noexcept;
  BufferedValue& operator=(const BufferedValue&);
  BufferedValue& operator=(BufferedValue&&) noexcept;
  ~BufferedValue();

  Kind kind = Kind::Null;
  bool boolean = false;
  uint64_t u = 0;
  int64_t i = 0;
  double f = 0;
  std::string s;
  std::vector<BufferedValue> items;
  std::vector<std::pair<std::string, BufferedValue>> members;
};

// The same words the text reader uses for a value it meets ("integer `5`", "map", ...).
std::string describe_buffered(const BufferedValue& v);

// After a member name: the colon, then the captured value.
JsonResult<BufferedValue> buffer_json_value(JsonTextReader& r);
// The captured value at the reading point.
JsonResult<BufferedValue> read_json_value(JsonTextReader& r);

// Converters of captured nodes; their errors carry no position.
JsonResult<std::string> read_buffered_string(BufferedValue v);
JsonResult<bool> read_buffered_bool(BufferedValue v);
JsonResult<int64_t> read_buffered_i64(BufferedValue v);
JsonResult<int32_t> read_buffered_i32(BufferedValue v);
JsonResult<uint32_t> read_buffered_u32(BufferedValue v);
JsonResult<uint64_t> read_buffered_u64(BufferedValue v);
JsonResult<Bytes> read_buffered_bytes(BufferedValue v);

}  // namespace qvb_common::json
