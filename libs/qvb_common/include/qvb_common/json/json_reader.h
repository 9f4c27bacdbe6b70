#pragma once
// Streaming JSON text reader with fixed error texts and positions.
//
// A JsonTextReader reads one text, start to end, without building a tree: each reader function
// takes it positioned before a value (white space may come first) and leaves it just after the
// value. The first failure ends the reading; the caller drops the reader with the error.
// Nesting is budgeted per text (128 at the start: at most 127 open arrays or objects); values
// that are only skipped are checked for well-formedness but not counted.
//
// Errors carry a line and column that are computed only when an error is made. Errors composed
// by a reader ("invalid type: ...", "missing field ...") get the position of the reading point
// when they leave the reader that made them (fix_position).
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "qvb_common/json/json_writer.h"
#include "qvb_common/result.h"

namespace qvb_common::json {

// Fixed texts of the reader.
namespace text {
inline constexpr std::string_view kEofValue = "EOF while parsing a value";
inline constexpr std::string_view kEofList = "EOF while parsing a list";
inline constexpr std::string_view kEofObject = "EOF while parsing an object";
inline constexpr std::string_view kEofString = "EOF while parsing a string";
inline constexpr std::string_view kExpectedColon = "expected `:`";
inline constexpr std::string_view kExpectedListCommaOrEnd = "expected `,` or `]`";
inline constexpr std::string_view kExpectedObjectCommaOrEnd = "expected `,` or `}`";
inline constexpr std::string_view kExpectedIdent = "expected ident";
inline constexpr std::string_view kExpectedValue = "expected value";
inline constexpr std::string_view kInvalidEscape = "invalid escape";
inline constexpr std::string_view kInvalidNumber = "invalid number";
inline constexpr std::string_view kNumberOutOfRange = "number out of range";
inline constexpr std::string_view kInvalidCodePoint = "invalid unicode code point";
inline constexpr std::string_view kControlCharacter =
    "control character (\\u0000-\\u001F) found while parsing a string";
inline constexpr std::string_view kKeyMustBeString = "key must be a string";
inline constexpr std::string_view kLoneLeadingSurrogate = "lone leading surrogate in hex escape";
inline constexpr std::string_view kTrailingComma = "trailing comma";
inline constexpr std::string_view kTrailingCharacters = "trailing characters";
inline constexpr std::string_view kUnexpectedEndOfHexEscape = "unexpected end of hex escape";
inline constexpr std::string_view kRecursionLimit = "recursion limit exceeded";
}  // namespace text

struct JsonReadError {
  std::string text;
  uint32_t line = 0;  // 0: no position yet
  uint32_t column = 0;

  // The text alone without a position, else "<text> at line L column C".
  std::string display() const;
  bool operator==(const JsonReadError&) const = default;
};

template <class T>
using JsonResult = tl::expected<T, JsonReadError>;

// A number as the lexer classifies it: no minus and no fraction/exponent within u64 is
// Unsigned; a minus without fraction/exponent with magnitude 1..2^63 is Signed; anything else
// (minus zero and out-of-range integers included) is Float.
struct JsonNumber {
  enum class Kind { Unsigned, Signed, Float };
  Kind kind = Kind::Unsigned;
  uint64_t u = 0;
  int64_t i = 0;
  double f = 0;
};

// How composed errors name what was met.
std::string describe_number(const JsonNumber& n);
std::string describe_string(std::string_view s);

// Composed error texts (no position; the reader adds it).
JsonReadError invalid_type(std::string_view found, std::string_view expectation);
JsonReadError invalid_value(std::string_view found, std::string_view expectation);
JsonReadError invalid_length(size_t n, std::string_view expectation);
JsonReadError missing_field(std::string_view name);
JsonReadError duplicate_field(std::string_view name);
// "unknown variant `x`, expected <list>" with the list joined as the error texts join it.
JsonReadError unknown_variant(std::string_view name, std::span<const std::string_view> variants);
// The list part alone: "`a`", "`a` or `b`", "one of `a`, `b`, `c`".
std::string variant_list(std::span<const std::string_view> variants);

inline constexpr std::string_view kCaptureTooLarge = "content too large to hold before its tag";
inline constexpr std::string_view kDecodeTooLarge = "content too large to decode";

// What a container entry of a decoded std::unordered_map takes: the node with its key, value,
// link and cached hash, and a bucket.
template <class Key, class Value>
inline constexpr size_t kMapEntryCost = sizeof(std::pair<const Key, Value>) + 3 * sizeof(void*);

class JsonTextReader {
 public:
  static constexpr uint8_t kInitialDepth = 128;
  // Memory that values captured from one text may take (see BufferedValue).
  static constexpr size_t kCaptureBudget = size_t{32} << 20;
  // Memory that the values decoded from one text may hold, counted as they are read: every
  // string by its decoded length, every element or member a reader keeps by what its slot takes
  // (a byte of a byte array: one byte). The IPC messages are the largest texts read: their
  // biggest legitimate contents are byte arrays and texts (file blocks, file lists, relayed
  // messages, chat text) of at most a few MiB, and settings pushes and option maps take
  // kilobytes. 64 MiB leaves them room many times over, while a frame, which may announce up to
  // 1 GiB, can no longer make a decoder hold more than a small multiple of the budget (container
  // growth and allocator overhead).
  static constexpr size_t kDecodeBudget = size_t{64} << 20;

  explicit JsonTextReader(std::string_view text, size_t decode_budget = kDecodeBudget)
      : text_(text), decode_left_(std::make_shared<size_t>(decode_budget)) {}
  // A reader drawing on the decode budget of another (nullptr: none, for a text whose decoding
  // was charged already).
  JsonTextReader(std::string_view text, std::shared_ptr<size_t> decode_left)
      : text_(text), decode_left_(std::move(decode_left)) {}
  JsonTextReader(const JsonTextReader&) = delete;
  JsonTextReader& operator=(const JsonTextReader&) = delete;

  std::string_view text() const { return text_; }
  size_t position() const { return pos_; }
  uint8_t remaining_depth() const { return depth_; }

  // Lexical layer. peek() gives -1 at the end of the text.
  int peek() const { return pos_ < text_.size() ? static_cast<unsigned char>(text_[pos_]) : -1; }
  void eat() { ++pos_; }
  // Moves the reading point to a position of the same text that is known to be well formed.
  void skip_to(size_t pos) { pos_ = pos; }
  // Skips white space (space, tab, line feed, carriage return) and peeks.
  int peek_ws();

  // An error at the character just peeked (or the last one at the end of the text).
  JsonReadError peek_error(std::string_view t) const;
  // An error at the last character consumed.
  JsonReadError error(std::string_view t) const;
  // Gives a composed error the position of the reading point; keeps a position it has.
  JsonReadError fix_position(JsonReadError e) const;

  // Takes one nesting level before a bracket or brace at the reading point is consumed.
  JsonResult<void> enter_nesting();
  void leave_nesting() { ++depth_; }
  // Counts memory a captured value takes; past the budget, the error kCaptureTooLarge.
  JsonResult<void> charge_capture(size_t bytes);
  // Counts memory a decoded value holds; past the budget, the error kDecodeTooLarge.
  JsonResult<void> charge_decode(size_t bytes);
  // The decode budget left, shared with the readers that read captured values back.
  const std::shared_ptr<size_t>& decode_budget() const { return decode_left_; }

  // After the first letter of null/true/false has been consumed: the rest of the word.
  JsonResult<void> parse_ident(std::string_view rest);
  // At '-' or a digit.
  JsonResult<JsonNumber> parse_number();
  // After the opening quote: the unescaped text, valid until the next string is read. Raw
  // control characters are refused unless allowed (file block data takes them as they stand).
  JsonResult<std::string_view> parse_string_body(bool allow_control_characters = false);

  // The invalid-type error for the value at the reading point (after white space), reading
  // the value far enough to name it; a syntax error if it is not a value.
  JsonReadError peek_invalid_type(std::string_view expectation);

  // Skips one well-formed value of any nesting, without using the nesting budget.
  JsonResult<void> skip_value();

  // Inside an array after '[': true when an element follows (its separator consumed), false at
  // the closing bracket, which is left unread.
  JsonResult<bool> next_element(bool& first);
  // The closing check of an array: ']' consumed, or the error of what stands there.
  JsonResult<void> end_array();
  // Inside an object after '{': the next member name (escapes decoded), or nullopt at the
  // closing brace, which is left unread. The reader stands before the ':'.
  JsonResult<std::optional<std::string_view>> next_key(bool& first);
  // White space and the ':' after a member name.
  JsonResult<void> object_colon();
  // The closing check of an object: '}' consumed, or the error of what stands there.
  JsonResult<void> end_object();

 private:
  JsonReadError error_at(size_t end) const;
  size_t decode_left() const { return decode_left_ ? *decode_left_ : SIZE_MAX; }
  JsonResult<uint16_t> hex_escape();
  JsonResult<void> unicode_escape();
  JsonResult<void> skip_string_body();
  JsonResult<void> skip_number();

  std::string_view text_;
  size_t pos_ = 0;
  uint8_t depth_ = kInitialDepth;
  size_t capture_left_ = kCaptureBudget;
  std::shared_ptr<size_t> decode_left_;
  std::string scratch_;
};

// Runs the closing check of an array or object (entered with enter_nesting) also after a
// failure inside it; the inner failure wins, and either gets the reading point as its position.
template <class T>
JsonResult<T> close_container(JsonTextReader& r, JsonResult<T> inner, bool is_array) {
  r.leave_nesting();
  auto end = is_array ? r.end_array() : r.end_object();
  if (!inner) return fail(r.fix_position(std::move(inner.error())));
  if (!end) return fail(r.fix_position(std::move(end.error())));
  return inner;
}

// Reads one value with `read` into a record's field; the field is left alone on an error.
template <class T, class Read>
JsonResult<void> read_json_into(JsonTextReader& r, T& target, Read read) {
  auto value = read(r);
  if (!value) return fail(value.error());
  target = std::move(*value);
  return {};
}

// Value readers. Each skips white space before its value and leaves the reader right after it.
JsonResult<void> read_json_null(JsonTextReader& r);
// A present content of a variant without content: null only.
JsonResult<void> read_json_unit(JsonTextReader& r, std::string_view enum_name,
                                std::string_view variant);
JsonResult<bool> read_json_bool(JsonTextReader& r);
JsonResult<std::string> read_json_string(JsonTextReader& r);
JsonResult<int64_t> read_json_i64(JsonTextReader& r);
JsonResult<int32_t> read_json_i32(JsonTextReader& r);
JsonResult<uint32_t> read_json_u32(JsonTextReader& r);
JsonResult<uint64_t> read_json_u64(JsonTextReader& r);
JsonResult<uint64_t> read_json_usize(JsonTextReader& r);
JsonResult<uint16_t> read_json_u16(JsonTextReader& r);
JsonResult<float> read_json_float32(JsonTextReader& r);
JsonResult<Bytes> read_json_bytes(JsonTextReader& r);
JsonResult<std::pair<Bytes, Bytes>> read_json_bytes_pair(JsonTextReader& r);
JsonResult<std::unordered_map<std::string, std::string>> read_json_string_map(JsonTextReader& r);
JsonResult<std::unordered_map<std::string, bool>> read_json_bool_map(JsonTextReader& r);
// The next member name of an open object as an owned text, or nullopt at its end.
JsonResult<std::optional<std::string>> read_json_map_key(JsonTextReader& r, bool& first);

// Element readers inside an array: nullopt at the closing bracket (left unread).
JsonResult<std::optional<std::string>> read_json_seq_string(JsonTextReader& r, bool& first);
JsonResult<std::optional<std::optional<std::string>>> read_json_seq_opt_string(JsonTextReader& r,
                                                                              bool& first);
JsonResult<std::optional<int64_t>> read_json_seq_i64(JsonTextReader& r, bool& first);
JsonResult<std::optional<int32_t>> read_json_seq_i32(JsonTextReader& r, bool& first);
JsonResult<std::optional<uint32_t>> read_json_seq_u32(JsonTextReader& r, bool& first);
JsonResult<std::optional<float>> read_json_seq_float32(JsonTextReader& r, bool& first);
JsonResult<std::optional<uint8_t>> read_json_seq_u8(JsonTextReader& r, bool& first);
JsonResult<std::optional<bool>> read_json_seq_bool(JsonTextReader& r, bool& first);
JsonResult<std::optional<Bytes>> read_json_seq_bytes(JsonTextReader& r, bool& first);

// Member readers, right after a member name: the colon, then the value.
JsonResult<std::string> read_json_field_string(JsonTextReader& r);
JsonResult<bool> read_json_field_bool(JsonTextReader& r);

}  // namespace qvb_common::json
