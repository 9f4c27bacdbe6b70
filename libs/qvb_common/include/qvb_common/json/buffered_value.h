#pragma once
// One captured JSON value, for contents that arrive before the tag that says how to read them.
// Capturing checks the whole value as the text reader would and keeps only a view of its text
// (which must outlive the value) and where its arrays and objects end; elements and members are
// read back on demand. Objects give their members in text order, a repeated name as a second
// entry. Capturing uses the reader's nesting budget, so every value has a bounded depth, its
// capture budget, so what the captures of one text keep is bounded, and its decode budget for the
// strings read back.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "qvb_common/json/json_reader.h"

namespace qvb_common::json {

struct BufferedValue {
  enum class Kind { Null, Bool, Unsigned, Signed, Float, String, Array, Object };

  Kind kind = Kind::Null;
  bool boolean = false;
  uint64_t u = 0;
  int64_t i = 0;
  double f = 0;
  std::string s;

  // Arrays and objects: the number of elements or members.
  size_t size() const { return count_; }
  // Each element, in text order; f(BufferedValue) -> JsonResult<void>, the first failure ends.
  template <class F>
  JsonResult<void> each_item(F&& f) const;
  // Each member, in text order, a repeated name again; f(std::string, BufferedValue).
  template <class F>
  JsonResult<void> each_member(F&& f) const;
  // The first ones at once, for short arrays and objects.
  std::vector<BufferedValue> items(size_t at_most = SIZE_MAX) const;
  std::vector<std::pair<std::string, BufferedValue>> members(size_t at_most = SIZE_MAX) const;
  // Counts what a decoder keeps of an array's elements or an object's members against the decode
  // budget of the text it was captured from (its strings were charged when captured); past the
  // budget, the error kDecodeTooLarge without a position.
  JsonResult<void> charge(size_t bytes) const;

  // The text a capture keeps: its own span of the reader's text and where each array or object
  // in it ends, so that reading it again skips what it does not need.
  struct Capture;

 private:
  friend struct CaptureAccess;

  // Children are read back from the capture's text one at a time, so a content costs what its
  // containers take, not a node per value.
  void visit(const std::function<bool(std::string*, BufferedValue)>& f) const;

  std::shared_ptr<const Capture> capture_;
  uint32_t offset_ = 0;  // of the opening bracket or brace in the capture's text
  uint32_t count_ = 0;
};

template <class F>
JsonResult<void> BufferedValue::each_item(F&& f) const {
  JsonResult<void> out;
  visit([&](std::string*, BufferedValue v) {
    out = f(std::move(v));
    return static_cast<bool>(out);
  });
  return out;
}

template <class F>
JsonResult<void> BufferedValue::each_member(F&& f) const {
  JsonResult<void> out;
  visit([&](std::string* key, BufferedValue v) {
    out = f(std::move(*key), std::move(v));
    return static_cast<bool>(out);
  });
  return out;
}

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
