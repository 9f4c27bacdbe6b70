/*
 * Reads a JSON value of unknown shape now and lets it be converted later. read_json_value copies a
 * scalar out directly, but for an array or object it walks the text once with capture_walk, checks
 * it and records where each container starts and ends. The resulting BufferedValue holds a shared
 * Capture and an offset, and visit parses its direct children again on demand, jumping over nested
 * containers by their recorded end. The read_buffered functions then convert a value to a concrete
 * type or fail with a description of what was found. Captures view the reader's text without
 * copying it, so that text must outlive the values.
 */
#include "qvb_common/json/buffered_value.h"

#include <algorithm>
#include <deque>
#include <limits>

namespace qvb_common::json {

namespace {

bool is_digit(int c) { return c >= '0' && c <= '9'; }

// Meant for the three number kinds; every other kind would come out as Float. All three number
// fields are copied and kind tells which one counts.
JsonNumber as_number(const BufferedValue& v) {
  JsonNumber n;
  n.u = v.u;
  n.i = v.i;
  n.f = v.f;
  n.kind = v.kind == BufferedValue::Kind::Unsigned ? JsonNumber::Kind::Unsigned
           : v.kind == BufferedValue::Kind::Signed ? JsonNumber::Kind::Signed
                                                   : JsonNumber::Kind::Float;
  return n;
}

template <class T>
JsonResult<T> buffered_integer(const BufferedValue& v, std::string_view expectation) {
  using L = std::numeric_limits<T>;
  // Unsigned holds zero and above, so only the upper bound matters. For uint8_t, 255 passes while
  // 300 is an invalid value.
  if (v.kind == BufferedValue::Kind::Unsigned) {
    if (v.u <= static_cast<uint64_t>(L::max())) return static_cast<T>(v.u);
    return fail(invalid_value(describe_buffered(v), expectation));
  }
  if (v.kind == BufferedValue::Kind::Signed) {
    // The parser produces Signed only for numbers below zero, so the lower bound is enough. For an
    // unsigned T the is_signed test fails first, and -1 is reported as an invalid value.
    if (L::is_signed && v.i >= static_cast<int64_t>(L::min())) return static_cast<T>(v.i);
    return fail(invalid_value(describe_buffered(v), expectation));
  }
  // Floats land here too, even whole ones: 1.0 is an invalid type for an integer, not an invalid
  // value.
  return fail(invalid_type(describe_buffered(v), expectation));
}

}  // namespace

struct BufferedValue::Capture {
  // An array or object of the capture: offsets in `text`, `end` one past its closing bracket.
  struct Span {
    // Offsets count from the first byte of the captured value, not from the start of the reader's
    // text.
    uint32_t start;
    uint32_t end;
    // Direct children only: elements of an array or members of an object.
    uint32_t count;
  };
  // A view into the reader's text, set once the walk has found where the value ends.
  std::string_view text;
  std::deque<Span> spans;  // in text order; a deque grows without copying what it holds
  std::shared_ptr<size_t> decode_left;  // the budget of the reader it was captured from
};

namespace {

using Capture = BufferedValue::Capture;

// A value that is not an array or object, at the reading point.
JsonResult<void> read_scalar(JsonTextReader& r, int c, BufferedValue& v) {
  switch (c) {
    // Null writes nothing to v, which keeps the kind it came with, so callers pass a newly
    // constructed value.
    case 'n':
      r.eat();
      return r.parse_ident("ull");
    case 't':
    case 'f':
      r.eat();
      if (auto e = r.parse_ident(c == 't' ? "rue" : "alse"); !e) return e;
      v.kind = BufferedValue::Kind::Bool;
      v.boolean = c == 't';
      return {};
    case '"': {
      r.eat();
      auto s = r.parse_string_body();
      if (!s) return fail(s.error());
      v.kind = BufferedValue::Kind::String;
      // The parsed string may be a view into the reader's scratch buffer, which the next string
      // overwrites, hence the copy.
      v.s = std::string(*s);
      return {};
    }
    default:
      if (c == '-' || is_digit(c)) {
        auto n = r.parse_number();
        if (!n) return fail(n.error());
        v.u = n->u;
        v.i = n->i;
        v.f = n->f;
        v.kind = n->kind == JsonNumber::Kind::Unsigned ? BufferedValue::Kind::Unsigned
                 : n->kind == JsonNumber::Kind::Signed ? BufferedValue::Kind::Signed
                                                       : BufferedValue::Kind::Float;
        return {};
      }
      return fail(r.peek_error(text::kExpectedValue));
  }
}

// Checks the value at the reading point as reading it would, and notes where each of its arrays
// and objects starts and ends (relative to base).
JsonResult<void> capture_walk(JsonTextReader& r, size_t base, Capture& capture) {
  const int c = r.peek_ws();
  if (c < 0) return fail(r.peek_error(text::kEofValue));
  if (c != '[' && c != '{') {
    BufferedValue ignored;
    return read_scalar(r, c, ignored);
  }
  // The span is paid for before it is stored, so the capture budget bounds how many spans can pile
  // up.
  if (auto charged = r.charge_capture(sizeof(Capture::Span)); !charged) return charged;
  // Each nested container is one more recursive call of this function; the nesting limit keeps
  // that recursion bounded.
  if (auto e = r.enter_nesting(); !e) return e;
  const size_t index = capture.spans.size();
  // Pushed before the children are walked, which leaves the spans sorted by start, as the binary
  // searches below need. For `[1,[2]]` the spans end up as {0, 7, 2} and {3, 6, 1}. End and count
  // are filled in once known.
  capture.spans.push_back({static_cast<uint32_t>(r.position() - base), 0, 0});
  r.eat();
  uint32_t count = 0;
  // Run at once as a lambda so that success and failure alike pass through close_container below.
  auto inner = [&]() -> JsonResult<void> {
    bool first = true;
    while (true) {
      if (c == '[') {
        auto has = r.next_element(first);
        if (!has) return fail(has.error());
        if (!*has) return {};
      } else {
        auto key = read_json_map_key(r, first);
        if (!key) return fail(key.error());
        if (!*key) return {};
        if (auto e = r.object_colon(); !e) return e;
      }
      ++count;
      if (auto e = capture_walk(r, base, capture); !e) return e;
    }
  }();
  if (auto done = close_container(r, std::move(inner), c == '['); !done) return done;
  // Taken after the container is closed, so the position is already past the closing bracket.
  capture.spans[index].end = static_cast<uint32_t>(r.position() - base);
  capture.spans[index].count = count;
  return {};
}

}  // namespace

struct CaptureAccess {
  // The array or object that starts at `at` in the capture.
  static BufferedValue container(const std::shared_ptr<const Capture>& capture, uint32_t at, int c) {
    BufferedValue v;
    // The caller passes the opening bracket it has seen, which decides between array and object.
    v.kind = c == '[' ? BufferedValue::Kind::Array : BufferedValue::Kind::Object;
    v.capture_ = capture;
    v.offset_ = at;
    const auto& spans = capture->spans;
    // `at` must be the exact start of a recorded span, because the result is used without a check
    // for a miss.
    const auto span = std::lower_bound(spans.begin(), spans.end(), at,
                                       [](const Capture::Span& s, uint32_t pos) { return s.start < pos; });
    v.count_ = span->count;
    return v;
  }
  static uint32_t end_of(const Capture& capture, uint32_t at) {
    const auto span = std::lower_bound(capture.spans.begin(), capture.spans.end(), at,
                                       [](const Capture::Span& s, uint32_t pos) { return s.start < pos; });
    return span->end;
  }
};

// Calls f for each direct child in text order until f returns false. The key is null for array
// elements; for members it points to a string that f may move from, as it is assigned anew before
// each call. A null capture or a scalar has no children, so f is not called.
void BufferedValue::visit(const std::function<bool(std::string*, BufferedValue)>& f) const {
  if (!capture_ || (kind != Kind::Array && kind != Kind::Object)) return;
  // The text was checked, and its strings charged, when it was captured, so reading it again
  // cannot fail.
  JsonTextReader r(capture_->text, nullptr);
  // Starts just past the opening bracket, where next_element and next_key expect to begin.
  r.skip_to(offset_ + 1);
  const bool is_array = kind == Kind::Array;
  bool first = true;
  std::string key;
  while (true) {
    if (is_array) {
      auto has = r.next_element(first);
      if (!has || !*has) return;
    } else {
      auto name = r.next_key(first);
      if (!name || !*name) return;
      key = std::string(**name);
      if (!r.object_colon()) return;
    }
    const int c = r.peek_ws();
    BufferedValue child;
    if (c == '[' || c == '{') {
      const auto at = static_cast<uint32_t>(r.position());
      // A nested container is only located, not read: the child shares this capture, and the
      // reader jumps to its end. Visiting one level therefore never descends into the next.
      child = CaptureAccess::container(capture_, at, c);
      r.skip_to(CaptureAccess::end_of(*capture_, at));
    } else if (!read_scalar(r, c, child)) {
      return;
    }
    if (!f(is_array ? nullptr : &key, std::move(child))) return;
  }
}

std::vector<BufferedValue> BufferedValue::items(size_t at_most) const {
  std::vector<BufferedValue> out;
  out.reserve(std::min<size_t>(count_, at_most));
  // visit hands over a child before it learns whether to stop, so without this return a limit of 0
  // would still yield one item.
  if (at_most == 0) return out;
  visit([&](std::string*, BufferedValue v) {
    out.push_back(std::move(v));
    return out.size() < at_most;
  });
  return out;
}

// Members keep their text order, and a repeated key appears as often as it was written.
std::vector<std::pair<std::string, BufferedValue>> BufferedValue::members(size_t at_most) const {
  std::vector<std::pair<std::string, BufferedValue>> out;
  out.reserve(std::min<size_t>(count_, at_most));
  if (at_most == 0) return out;
  visit([&](std::string* key, BufferedValue v) {
    out.emplace_back(std::move(*key), std::move(v));
    return out.size() < at_most;
  });
  return out;
}

// Takes bytes from the same budget the reader draws on, so what is decoded from a capture and what
// is read directly count together. Scalars and captures without a budget cost nothing. The error
// carries no position, since no reader is at hand.
JsonResult<void> BufferedValue::charge(size_t bytes) const {
  if (!capture_ || !capture_->decode_left) return {};
  if (bytes > *capture_->decode_left) return fail(JsonReadError{std::string(kDecodeTooLarge)});
  *capture_->decode_left -= bytes;
  return {};
}

std::string describe_buffered(const BufferedValue& v) {
  switch (v.kind) {
    case BufferedValue::Kind::Null: return "null";
    case BufferedValue::Kind::Bool: return v.boolean ? "boolean `true`" : "boolean `false`";
    case BufferedValue::Kind::Unsigned:
    case BufferedValue::Kind::Signed:
    case BufferedValue::Kind::Float: return describe_number(as_number(v));
    case BufferedValue::Kind::String: return describe_string(v.s);
    case BufferedValue::Kind::Array: return "sequence";
    case BufferedValue::Kind::Object: return "map";
  }
  return "null";
}

// Expects the reader just after an object key: the colon is consumed first, then the value.
JsonResult<BufferedValue> buffer_json_value(JsonTextReader& r) {
  if (auto e = r.object_colon(); !e) return fail(e.error());
  return read_json_value(r);
}

JsonResult<BufferedValue> read_json_value(JsonTextReader& r) {
  BufferedValue v;
  const int c = r.peek_ws();
  if (c < 0) return fail(r.peek_error(text::kEofValue));
  if (c != '[' && c != '{') {
    if (auto read = read_scalar(r, c, v); !read) return fail(read.error());
    return v;
  }
  // The capture is filled completely before it is shared as const, and no later step changes its
  // spans.
  auto capture = std::make_shared<Capture>();
  capture->decode_left = r.decode_budget();
  const size_t base = r.position();
  // The walk charges the strings it checks for when they are read back (once, to be kept).
  if (auto walked = capture_walk(r, base, *capture); !walked) return fail(walked.error());
  // The view has to begin at base because the spans are relative to it. That is also why the
  // outermost container is found at offset 0 below.
  capture->text = r.text().substr(base, r.position() - base);
  return CaptureAccess::container(capture, 0, c);
}

JsonResult<std::string> read_buffered_string(BufferedValue v) {
  if (v.kind != BufferedValue::Kind::String) {
    return fail(invalid_type(describe_buffered(v), "a string"));
  }
  return std::move(v.s);
}

JsonResult<bool> read_buffered_bool(BufferedValue v) {
  if (v.kind != BufferedValue::Kind::Bool) {
    return fail(invalid_type(describe_buffered(v), "a boolean"));
  }
  return v.boolean;
}

// Shared conversion with the type name used in error texts: 9223372036854775808 does not fit here
// but does fit u64.
JsonResult<int64_t> read_buffered_i64(BufferedValue v) { return buffered_integer<int64_t>(v, "i64"); }
JsonResult<int32_t> read_buffered_i32(BufferedValue v) { return buffered_integer<int32_t>(v, "i32"); }
JsonResult<uint32_t> read_buffered_u32(BufferedValue v) {
  return buffered_integer<uint32_t>(v, "u32");
}
JsonResult<uint64_t> read_buffered_u64(BufferedValue v) {
  return buffered_integer<uint64_t>(v, "u64");
}

JsonResult<Bytes> read_buffered_bytes(BufferedValue v) {
  if (v.kind != BufferedValue::Kind::Array) {
    return fail(invalid_type(describe_buffered(v), "a sequence"));
  }
  // One byte of budget per element, taken before memory is reserved, so a long array is refused
  // early.
  if (auto charged = v.charge(v.size()); !charged) return fail(charged.error());
  Bytes out;
  // A long array reserves no more than 1 MiB before its elements are read.
  out.reserve(std::min<size_t>(v.size(), size_t{1} << 20));
  auto read = v.each_item([&](BufferedValue item) -> JsonResult<void> {
    // Each element must be a whole number from 0 to 255; -1 or 256 fails the conversion.
    auto b = buffered_integer<uint8_t>(item, "u8");
    if (!b) return fail(b.error());
    out.push_back(*b);
    return {};
  });
  if (!read) return fail(read.error());
  return out;
}

}  // namespace qvb_common::json
