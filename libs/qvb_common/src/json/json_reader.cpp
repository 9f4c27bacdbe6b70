/*
 * Pulls typed values straight out of JSON text, without building a tree. JsonTextReader keeps the
 * position, the nesting depth and the budgets, and offers the steps: strings, numbers, keys,
 * separators and skipping. The read_json functions combine those steps, each looking at the next
 * byte, parsing if it fits and otherwise describing what stands there. Containers are read by
 * entering a nesting level, eating the bracket, looping with a caller-held `first` flag and
 * finishing through close_container. Errors may start without a position and get one through
 * fix_position.
 */
#include "qvb_common/json/json_reader.h"
#include "qvb_common/text/utf8.h"

#include <algorithm>
#include <cfloat>
#include <charconv>
#include <cmath>
#include <limits>

#include "json/float_format.h"

namespace qvb_common::json {

namespace {

// Takes an int so that the negative result of peek() at the end of the text simply counts as no
// digit.
bool is_digit(int c) { return c >= '0' && c <= '9'; }

int hex_value(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}


// Decodes each sequence far enough to refuse what a bit pattern check would miss: overlong forms,
// surrogates and values above 0x10FFFF.
bool valid_utf8(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      ++i;
      continue;
    }
    size_t len;
    uint32_t cp;
    if ((c & 0xE0) == 0xC0) {
      len = 2;
      cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      len = 3;
      cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      len = 4;
      cp = c & 0x07;
    } else {
      return false;
    }
    // Checked before the continuation bytes are read, so a sequence cut off at the end is refused
    // without reading past it.
    if (i + len > s.size()) return false;
    for (size_t k = 1; k < len; ++k) {
      const auto cc = static_cast<unsigned char>(s[i + k]);
      if ((cc & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    // The smallest code point that needs this length. Bytes C0 AF decode to 0x2F, below 0x80, and
    // are refused as overlong; ED A0 80 decodes to the surrogate 0xD800.
    const uint32_t min = len == 2 ? 0x80 : len == 3 ? 0x800 : 0x10000;
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += len;
  }
  return true;
}

// Where the digits of a lexed number stand.
struct NumberSpan {
  // Includes a minus sign, whereas int_digits_start lies after it.
  size_t start = 0;
  size_t int_digits_start = 0;
  size_t int_end = 0;
  bool negative = false;
  // Set by a fraction or an exponent, so 1e2 is a float although its value is whole.
  bool is_float = false;
};

// Converts a float literal whose magnitude is out of double range: zero below, error above.
bool float_literal_overflows(std::string_view lit) {
  // Decimal exponent of the first significant digit, saturating.
  const size_t e_pos = lit.find_first_of("eE");
  // Without an exponent e_pos is npos, and substr then yields the whole literal.
  const std::string_view mant = lit.substr(0, e_pos);
  long long exp = 0;
  if (e_pos != std::string_view::npos) {
    size_t i = e_pos + 1;
    bool neg = false;
    if (i < lit.size() && (lit[i] == '+' || lit[i] == '-')) neg = lit[i++] == '-';
    for (; i < lit.size(); ++i) {
      // The cap keeps a very long exponent from overflowing long long, and is still far beyond the
      // range of double.
      exp = std::min<long long>(exp * 10 + (lit[i] - '0'), 1LL << 40);
    }
    if (neg) exp = -exp;
  }
  long long position = 0;  // digits before the point, counted from the first non-zero digit
  bool seen_point = false;
  bool seen_nonzero = false;
  for (char c : mant) {
    if (c == '-') continue;
    if (c == '.') {
      seen_point = true;
      continue;
    }
    if (c != '0') seen_nonzero = true;
    if (!seen_nonzero) {
      // Zeros between the point and the first non-zero digit lower the magnitude: 0.001 ends with
      // position -2.
      if (seen_point) --position;
      continue;
    }
    if (!seen_point) ++position;
  }
  // A mantissa of zeros is zero whatever its exponent, so it never overflows.
  if (!seen_nonzero) return false;
  // The number is out of range already, so only its direction is open. 1e400 gives 1 + 400 and
  // overflows; 0.001e-400 gives -2 - 400 and counts as too small.
  return position + exp > 0;
}

}  // namespace

std::string JsonReadError::display() const {
  // Lines count from 1, so 0 marks an error whose position is not known yet.
  if (line == 0) return text;
  return text + " at line " + std::to_string(line) + " column " + std::to_string(column);
}

std::string describe_number(const JsonNumber& n) {
  switch (n.kind) {
    case JsonNumber::Kind::Unsigned: return "integer `" + std::to_string(n.u) + "`";
    case JsonNumber::Kind::Signed: return "integer `" + std::to_string(n.i) + "`";
    case JsonNumber::Kind::Float: break;
  }
  std::string s = "floating point `";
  // Formatted so that a whole float is still recognisable: 5.0 is shown as 5.0, not 5.
  append_shortest_float(s, n.f, FloatLayout::F64);
  s.push_back('`');
  return s;
}

std::string describe_string(std::string_view s) {
  std::string out = "string \"";
  for (char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out.append("\\\""); break;
      case '\\': out.append("\\\\"); break;
      case '\n': out.append("\\n"); break;
      case '\r': out.append("\\r"); break;
      case '\t': out.append("\\t"); break;
      case 0: out.append("\\0"); break;
      default:
        if (c < 0x20 || c == 0x7F) {
          constexpr char hex[] = "0123456789abcdef";
          out.append("\\u{");
          if (c >= 0x10) out.push_back(hex[c >> 4]);
          out.push_back(hex[c & 0xF]);
          out.push_back('}');
        } else {
          out.push_back(ch);
        }
    }
  }
  out.push_back('"');
  return out;
}

JsonReadError invalid_type(std::string_view found, std::string_view expectation) {
  // Only the text is set here and in the builders below; a reader adds line and column later
  // through fix_position.
  return {"invalid type: " + std::string(found) + ", expected " + std::string(expectation)};
}

JsonReadError invalid_value(std::string_view found, std::string_view expectation) {
  return {"invalid value: " + std::string(found) + ", expected " + std::string(expectation)};
}

JsonReadError invalid_length(size_t n, std::string_view expectation) {
  return {"invalid length " + std::to_string(n) + ", expected " + std::string(expectation)};
}

JsonReadError missing_field(std::string_view name) {
  return {"missing field `" + std::string(name) + "`"};
}

JsonReadError duplicate_field(std::string_view name) {
  return {"duplicate field `" + std::string(name) + "`"};
}

// The wording depends on the count: `a`, then `a` or `b`, then one of `a`, `b`, `c`.
std::string variant_list(std::span<const std::string_view> variants) {
  std::string out;
  if (variants.size() == 1) return "`" + std::string(variants[0]) + "`";
  if (variants.size() == 2) {
    return "`" + std::string(variants[0]) + "` or `" + std::string(variants[1]) + "`";
  }
  out = "one of ";
  for (size_t i = 0; i < variants.size(); ++i) {
    if (i != 0) out.append(", ");
    out.push_back('`');
    out.append(variants[i]);
    out.push_back('`');
  }
  return out;
}

JsonReadError unknown_variant(std::string_view name, std::span<const std::string_view> variants) {
  return {"unknown variant `" + std::string(name) + "`, expected " + variant_list(variants)};
}

// ---- JsonTextReader -------------------------------------------------------------------------

int JsonTextReader::peek_ws() {
  // Skips just the four whitespace characters JSON allows and leaves the byte it returns
  // unconsumed. The result is negative at the end of the text.
  while (pos_ < text_.size()) {
    const char c = text_[pos_];
    if (c != ' ' && c != '\n' && c != '\t' && c != '\r') break;
    ++pos_;
  }
  return peek();
}

JsonReadError JsonTextReader::error_at(size_t end) const {
  const std::string_view before = text_.substr(0, end);
  const size_t last_lf = before.rfind('\n');
  const size_t line_start = last_lf == std::string_view::npos ? 0 : last_lf + 1;
  const auto lines = std::count(before.begin(), before.begin() + line_start, '\n');
  JsonReadError e;
  e.line = static_cast<uint32_t>(1 + lines);
  e.column = static_cast<uint32_t>(end - line_start);
  return e;
}

JsonReadError JsonTextReader::peek_error(std::string_view t) const {
  // Blames the byte about to be read, hence one further than the position; at the end of the text
  // it is held to the last byte.
  JsonReadError e = error_at(std::min(pos_ + 1, text_.size()));
  e.text = std::string(t);
  return e;
}

JsonReadError JsonTextReader::error(std::string_view t) const {
  // Blames the byte just consumed, so callers eat the offending byte before they call it.
  JsonReadError e = error_at(std::min(pos_, text_.size()));
  e.text = std::string(t);
  return e;
}

JsonReadError JsonTextReader::fix_position(JsonReadError e) const {
  // The first position wins: an error placed deeper inside a value is not moved to where an outer
  // reader noticed it.
  if (e.line != 0) return e;
  JsonReadError positioned = error_at(std::min(pos_, text_.size()));
  positioned.text = std::move(e.text);
  return positioned;
}

JsonResult<void> JsonTextReader::charge_capture(size_t bytes) {
  // Compared before subtracting, because the unsigned remainder would wrap around instead of going
  // below zero.
  if (bytes > capture_left_) return fail(peek_error(kCaptureTooLarge));
  capture_left_ -= bytes;
  return {};
}

JsonResult<void> JsonTextReader::charge_decode(size_t bytes) {
  // No budget means no limit, which is how a capture that was already paid for is read again.
  if (!decode_left_) return {};
  if (bytes > *decode_left_) return fail(peek_error(kDecodeTooLarge));
  *decode_left_ -= bytes;
  return {};
}

JsonResult<void> JsonTextReader::enter_nesting() {
  // depth_ counts down the levels left, and reaching 0 is the failure. Starting from 3, two levels
  // open and the third is refused. Each successful call needs a matching leave_nesting.
  --depth_;
  if (depth_ == 0) return fail(peek_error(text::kRecursionLimit));
  return {};
}

JsonResult<void> JsonTextReader::parse_ident(std::string_view rest) {
  // `rest` is the word without its first letter, which the caller has eaten. A wrong byte is
  // consumed before the error is made, so the column points at it.
  for (char expected : rest) {
    if (pos_ >= text_.size()) return fail(error(text::kEofValue));
    const char c = text_[pos_++];
    if (c != expected) return fail(error(text::kExpectedIdent));
  }
  return {};
}

namespace {

// Checks the JSON number grammar and notes where the parts lie, without converting. It stops at
// the first byte that cannot continue the number, so for 12x it succeeds and leaves x for the
// caller.
JsonResult<NumberSpan> lex_number(JsonTextReader& r) {
  NumberSpan span;
  span.start = r.position();
  if (r.peek() == '-') {
    span.negative = true;
    r.eat();
  }
  span.int_digits_start = r.position();
  const int first = r.peek();
  if (first < 0) return fail(r.error(text::kEofValue));
  r.eat();
  if (first == '0') {
    // A leading zero must stand alone: 0 and 0.5 are fine, 01 is refused.
    if (is_digit(r.peek())) return fail(r.peek_error(text::kInvalidNumber));
  } else if (first >= '1' && first <= '9') {
    while (is_digit(r.peek())) r.eat();
  } else {
    return fail(r.error(text::kInvalidNumber));
  }
  span.int_end = r.position();
  if (r.peek() == '.') {
    r.eat();
    // At least one digit has to follow the point, so `1.` is an error.
    if (!is_digit(r.peek())) {
      return fail(r.peek_error(r.peek() < 0 ? text::kEofValue : text::kInvalidNumber));
    }
    while (is_digit(r.peek())) r.eat();
    span.is_float = true;
  }
  if (r.peek() == 'e' || r.peek() == 'E') {
    r.eat();
    if (r.peek() == '+' || r.peek() == '-') r.eat();
    const int c = r.peek();
    if (c < 0) return fail(r.error(text::kEofValue));
    // Eaten before it is checked, so that the error points at the byte itself. An exponent without
    // digits, such as 1e or 1e+, fails here or just above.
    r.eat();
    if (!is_digit(c)) return fail(r.error(text::kInvalidNumber));
    while (is_digit(r.peek())) r.eat();
    span.is_float = true;
  }
  return span;
}

}  // namespace

JsonResult<JsonNumber> JsonTextReader::parse_number() {
  auto lexed = lex_number(*this);
  if (!lexed) return fail(lexed.error());
  const NumberSpan& s = *lexed;
  JsonNumber n;
  // Integers are kept exact where they fit in 64 bits. Anything larger drops through to the float
  // path, so 18446744073709551616 becomes a Float rather than an error.
  if (!s.is_float) {
    uint64_t magnitude = 0;
    const char* first = text_.data() + s.int_digits_start;
    const char* last = text_.data() + s.int_end;
    const auto r = std::from_chars(first, last, magnitude);
    if (r.ec == std::errc()) {
      if (!s.negative) {
        n.kind = JsonNumber::Kind::Unsigned;
        n.u = magnitude;
        return n;
      }
      // -0 is left out since an integer cannot hold its sign; it becomes the float -0.0. The limit
      // 2^63 admits -9223372036854775808.
      if (magnitude != 0 && magnitude <= (uint64_t{1} << 63)) {
        n.kind = JsonNumber::Kind::Signed;
        // Negated as unsigned, where wrapping is defined; negating 2^63 as int64_t would overflow.
        n.i = static_cast<int64_t>(0 - magnitude);
        return n;
      }
    }
  }
  n.kind = JsonNumber::Kind::Float;
  const std::string_view lit = text_.substr(s.start, pos_ - s.start);
  double v = 0;
  const auto r = std::from_chars(lit.data(), lit.data() + lit.size(), v);
  // from_chars gives the same code for too large and too small. Too large is an error, too small
  // becomes zero with its sign kept.
  if (r.ec == std::errc::result_out_of_range) {
    if (float_literal_overflows(lit)) return fail(error(text::kNumberOutOfRange));
    v = s.negative ? -0.0 : 0.0;
  } else if (r.ec != std::errc() || !std::isfinite(v)) {
    return fail(error(text::kNumberOutOfRange));
  }
  n.f = v;
  return n;
}

JsonResult<uint16_t> JsonTextReader::hex_escape() {
  // With fewer than four bytes left, the position moves to the end so the error is reported there.
  if (text_.size() - pos_ < 4) {
    pos_ = text_.size();
    return fail(error(text::kEofString));
  }
  uint16_t v = 0;
  bool ok = true;
  for (int i = 0; i < 4; ++i) {
    const int h = hex_value(static_cast<unsigned char>(text_[pos_ + i]));
    if (h < 0) ok = false;
    // A bad digit does not stop the loop: all four bytes are consumed first, so the error position
    // falls after the whole group.
    v = static_cast<uint16_t>((v << 4) | (h < 0 ? 0 : h));
  }
  pos_ += 4;
  if (!ok) return fail(error(text::kInvalidEscape));
  return v;
}

JsonResult<void> JsonTextReader::unicode_escape() {
  auto n = hex_escape();
  if (!n) return fail(n.error());
  if (*n >= 0xDC00 && *n <= 0xDFFF) return fail(error(text::kLoneLeadingSurrogate));
  if (*n < 0xD800 || *n > 0xDBFF) {
    qvb_common::text::append_utf8(scratch_, *n);
    return {};
  }
  for (char expected : {'\\', 'u'}) {
    const int c = peek();
    if (c < 0) return fail(error(text::kEofString));
    eat();
    if (c != expected) return fail(error(text::kUnexpectedEndOfHexEscape));
  }
  auto n2 = hex_escape();
  if (!n2) return fail(n2.error());
  if (*n2 < 0xDC00 || *n2 > 0xDFFF) return fail(error(text::kLoneLeadingSurrogate));
  const uint32_t cp = ((static_cast<uint32_t>(*n - 0xD800) << 10) | (*n2 - 0xDC00)) + 0x10000;
  qvb_common::text::append_utf8(scratch_, cp);
  return {};
}

JsonResult<std::string_view> JsonTextReader::parse_string_body(bool allow_control_characters) {
  // Starts after the opening quote and consumes the closing one. The returned view points into the
  // text, or into scratch_ if there was an escape; clearing scratch_ here invalidates the view
  // from the previous call, so callers copy what they keep.
  scratch_.clear();
  bool escaped = false;
  // Start of the stretch not yet copied. In a\nb the escape copies a, adds a line feed, and the
  // run restarts at b.
  size_t run = pos_;
  while (true) {
    if (pos_ >= text_.size()) {
      pos_ = text_.size();
      return fail(error(text::kEofString));
    }
    const auto c = static_cast<unsigned char>(text_[pos_]);
    if (c == '"') {
      std::string_view s;
      if (escaped) {
        scratch_.append(text_.data() + run, pos_ - run);
        s = scratch_;
      } else {
        s = text_.substr(run, pos_ - run);
      }
      // Charged as read, whether its caller keeps it or not: a name costs little, and a long
      // text is refused before anything copies it.
      if (auto charged = charge_decode(s.size()); !charged) return fail(charged.error());
      ++pos_;
      // Other callers than the IPC channel may hand over bytes that are not UTF-8.
      if (!valid_utf8(s)) return fail(error(text::kInvalidCodePoint));
      return s;
    }
    if (c == '\\') {
      // The unescaped copy stays within what the budget has left (give or take one escape).
      if (scratch_.size() + (pos_ - run) > decode_left()) return fail(peek_error(kDecodeTooLarge));
      scratch_.append(text_.data() + run, pos_ - run);
      escaped = true;
      ++pos_;
      if (pos_ >= text_.size()) return fail(error(text::kEofString));
      const char e = text_[pos_++];
      switch (e) {
        case '"': scratch_.push_back('"'); break;
        case '\\': scratch_.push_back('\\'); break;
        case '/': scratch_.push_back('/'); break;
        case 'b': scratch_.push_back('\b'); break;
        case 'f': scratch_.push_back('\f'); break;
        case 'n': scratch_.push_back('\n'); break;
        case 'r': scratch_.push_back('\r'); break;
        case 't': scratch_.push_back('\t'); break;
        case 'u': {
          auto u = unicode_escape();
          if (!u) return fail(u.error());
          break;
        }
        default: return fail(error(text::kInvalidEscape));
      }
      // Checked again because the escape itself has added bytes since the check above.
      if (scratch_.size() > decode_left()) return fail(error(kDecodeTooLarge));
      run = pos_;
      continue;
    }
    if (c < 0x20 && !allow_control_characters) {
      // Consumed first so that error() points at the control character.
      ++pos_;
      return fail(error(text::kControlCharacter));
    }
    ++pos_;
  }
}

JsonResult<void> JsonTextReader::skip_string_body() {
  while (true) {
    if (pos_ >= text_.size()) {
      pos_ = text_.size();
      return fail(error(text::kEofString));
    }
    const auto c = static_cast<unsigned char>(text_[pos_++]);
    if (c == '"') return {};
    if (c == '\\') {
      if (pos_ >= text_.size()) return fail(error(text::kEofString));
      const char e = text_[pos_++];
      switch (e) {
        case '"': case '\\': case '/': case 'b': case 'f': case 'n': case 'r': case 't': break;
        case 'u': {
          auto h = hex_escape();
          if (!h) return fail(h.error());
          break;
        }
        default: return fail(error(text::kInvalidEscape));
      }
    } else if (c < 0x20) {
      return fail(error(text::kControlCharacter));
    }
  }
}

JsonResult<void> JsonTextReader::skip_number() {
  // Grammar only: 1e999 is skipped without complaint, though parse_number would call it out of
  // range.
  auto lexed = lex_number(*this);
  if (!lexed) return fail(lexed.error());
  return {};
}

JsonReadError JsonTextReader::peek_invalid_type(std::string_view expectation) {
  std::string found;
  // Reads the scalar found so that the message can show it; if that scalar is malformed, its own
  // syntax error is returned instead. The reader has then moved past the value, so callers use
  // this only when they are about to fail. Arrays and objects are named without being consumed.
  switch (peek_ws()) {
    case 'n':
      eat();
      if (auto r = parse_ident("ull"); !r) return r.error();
      found = "null";
      break;
    case 't':
      eat();
      if (auto r = parse_ident("rue"); !r) return r.error();
      found = "boolean `true`";
      break;
    case 'f':
      eat();
      if (auto r = parse_ident("alse"); !r) return r.error();
      found = "boolean `false`";
      break;
    case '-': case '0': case '1': case '2': case '3': case '4':
    case '5': case '6': case '7': case '8': case '9': {
      auto n = parse_number();
      if (!n) return n.error();
      found = describe_number(*n);
      break;
    }
    case '"': {
      eat();
      auto s = parse_string_body();
      if (!s) return s.error();
      found = describe_string(*s);
      break;
    }
    case '[': found = "sequence"; break;
    case '{': found = "map"; break;
    default: return peek_error(text::kExpectedValue);
  }
  return fix_position(invalid_type(found, expectation));
}

JsonResult<void> JsonTextReader::skip_value() {
  // Open brackets and braces are kept on an explicit stack, so skipped values may nest
  // deeper than the budget without recursion.
  std::string stack;
  while (true) {
    // Each pass of this loop begins where a value must start: at the top, after an opening
    // bracket, after a comma, or after a key and its colon.
    const int c = peek_ws();
    if (c < 0) return fail(peek_error(text::kEofValue));
    bool opened = false;
    switch (c) {
      case 'n': eat(); if (auto r = parse_ident("ull"); !r) return r; break;
      case 't': eat(); if (auto r = parse_ident("rue"); !r) return r; break;
      case 'f': eat(); if (auto r = parse_ident("alse"); !r) return r; break;
      case '"': eat(); if (auto r = skip_string_body(); !r) return r; break;
      case '[': case '{':
        // One byte of budget per open bracket, matching the byte it adds to the stack, so the
        // input cannot grow the stack without limit.
        if (auto charged = charge_decode(1); !charged) return charged;
        stack.push_back(static_cast<char>(c));
        eat();
        opened = true;
        break;
      default:
        if (c == '-' || is_digit(c)) {
          if (auto r = skip_number(); !r) return r;
          break;
        }
        return fail(peek_error(text::kExpectedValue));
    }
    // A scalar outside any container is the whole value.
    if (stack.empty()) return {};
    // After a value (or right after an opening), close what ends here and find the next slot.
    bool accept_comma = !opened;
    while (true) {
      const int d = peek_ws();
      // The innermost open container, which decides which bracket may close here. One value can
      // end several: after the 1 in [[1]] this loop pops twice.
      const char frame = stack.back();
      if (d == ',' && accept_comma) {
        eat();
        break;
      }
      if ((d == ']' && frame == '[') || (d == '}' && frame == '{')) {
        eat();
        stack.pop_back();
        if (stack.empty()) return {};
        accept_comma = true;
        // A closed container is itself a finished value in its parent, so a comma or another close
        // may follow.
        continue;
      }
      if (d < 0) {
        return fail(peek_error(frame == '[' ? text::kEofList : text::kEofObject));
      }
      if (accept_comma) {
        return fail(peek_error(frame == '[' ? text::kExpectedListCommaOrEnd
                                            : text::kExpectedObjectCommaOrEnd));
      }
      // Reached only right after an opening bracket with no close in sight: the first element or
      // key starts here.
      break;
    }
    // In an object the key and colon are consumed now, so the outer loop again stands at a value.
    // After a trailing comma, as in {"a":1,}, the brace is refused as a key.
    if (stack.back() == '{') {
      const int q = peek_ws();
      if (q < 0) return fail(peek_error(text::kEofObject));
      if (q != '"') return fail(peek_error(text::kKeyMustBeString));
      eat();
      if (auto r = skip_string_body(); !r) return r;
      if (auto r = object_colon(); !r) return r;
    }
  }
}

JsonResult<bool> JsonTextReader::next_element(bool& first) {
  // Returns true with the reader at an element, or false at the closing bracket, which is left for
  // end_array to consume. The caller sets `first` to true before the loop and passes the same
  // variable each time.
  int c = peek_ws();
  if (c == ']') return false;
  if (c < 0) return fail(peek_error(text::kEofList));
  // A comma before the first element is not eaten here; true is returned and the element reader
  // then fails on it.
  if (c == ',' && !first) {
    eat();
    c = peek_ws();
  } else if (first) {
    first = false;
  } else {
    return fail(peek_error(text::kExpectedListCommaOrEnd));
  }
  // The plain end was handled above, so a bracket here follows a comma, as in [1,].
  if (c == ']') return fail(peek_error(text::kTrailingComma));
  if (c < 0) return fail(peek_error(text::kEofValue));
  return true;
}

JsonResult<void> JsonTextReader::end_array() {
  const int c = peek_ws();
  if (c == ']') {
    eat();
    return {};
  }
  if (c == ',') {
    eat();
    // The comma has been eaten, so what follows decides the message: a bracket means a trailing
    // comma, anything else means more elements than the caller wanted.
    return fail(peek_error(peek_ws() == ']' ? text::kTrailingComma : text::kTrailingCharacters));
  }
  if (c < 0) return fail(peek_error(text::kEofList));
  return fail(peek_error(text::kTrailingCharacters));
}

JsonResult<std::optional<std::string_view>> JsonTextReader::next_key(bool& first) {
  int c = peek_ws();
  // An empty optional means the object has ended, which differs from an empty key. The brace stays
  // for end_object to consume.
  if (c == '}') return std::optional<std::string_view>();
  if (c < 0) return fail(peek_error(text::kEofObject));
  if (c == ',' && !first) {
    eat();
    c = peek_ws();
  } else if (first) {
    first = false;
  } else {
    return fail(peek_error(text::kExpectedObjectCommaOrEnd));
  }
  if (c == '"') {
    eat();
    auto s = parse_string_body();
    if (!s) return fail(s.error());
    // The view may lie in scratch_, so it lasts only until the next string is parsed.
    return std::optional<std::string_view>(*s);
  }
  if (c == '}') return fail(peek_error(text::kTrailingComma));
  if (c < 0) return fail(peek_error(text::kEofValue));
  return fail(peek_error(text::kKeyMustBeString));
}

JsonResult<void> JsonTextReader::object_colon() {
  const int c = peek_ws();
  if (c == ':') {
    eat();
    return {};
  }
  if (c < 0) return fail(peek_error(text::kEofObject));
  return fail(peek_error(text::kExpectedColon));
}

JsonResult<void> JsonTextReader::end_object() {
  // Unlike end_array, a comma is reported as trailing whatever comes after it.
  const int c = peek_ws();
  if (c == '}') {
    eat();
    return {};
  }
  if (c == ',') return fail(peek_error(text::kTrailingComma));
  if (c < 0) return fail(peek_error(text::kEofObject));
  return fail(peek_error(text::kTrailingCharacters));
}

// ---- value readers --------------------------------------------------------------------------

namespace {

template <class T>
JsonResult<T> read_integer(JsonTextReader& r, std::string_view expectation) {
  const int c = r.peek_ws();
  if (c < 0) return fail(r.peek_error(text::kEofValue));
  // Checked before parsing, so that a string or container is described in the error instead of
  // failing as a bad number.
  if (c != '-' && !is_digit(c)) return fail(r.peek_invalid_type(expectation));
  auto n = r.parse_number();
  if (!n) return fail(n.error());
  using L = std::numeric_limits<T>;
  switch (n->kind) {
    case JsonNumber::Kind::Unsigned:
      // For uint8_t the limit is 255, so 300 gives an invalid value error that names the integer
      // and the expected type.
      if (n->u <= static_cast<uint64_t>(L::max())) return static_cast<T>(n->u);
      break;
    case JsonNumber::Kind::Signed:
      if (L::is_signed && n->i >= static_cast<int64_t>(L::min())) return static_cast<T>(n->i);
      break;
    case JsonNumber::Kind::Float:
      // Includes whole floats such as 1.0 and integers too large for 64 bits, which arrive as
      // Float.
      return fail(r.fix_position(invalid_type(describe_number(*n), expectation)));
  }
  return fail(r.fix_position(invalid_value(describe_number(*n), expectation)));
}

float narrow_to_float(double v) {
  // Magnitudes that round beyond the largest float become infinite, keeping the sign.
  constexpr double kRoundsToInfinity = 0x1.ffffffp127;
  // The constant lies halfway between the largest float, 0x1.fffffep127, and 2^128, where rounding
  // to nearest goes up to infinity. So 1e39 gives infinity instead of an error.
  if (std::fabs(v) >= kRoundsToInfinity) {
    return std::copysign(std::numeric_limits<float>::infinity(), static_cast<float>(v > 0 ? 1 : -1));
  }
  return static_cast<float>(v);
}

template <class T, class ReadOne>
JsonResult<std::optional<T>> read_element(JsonTextReader& r, bool& first, ReadOne read_one) {
  auto has = r.next_element(first);
  if (!has) return fail(has.error());
  // An empty optional marks the end of the array, not a missing value.
  if (!*has) return std::optional<T>();
  // Pays for the element's own storage before reading it; text inside a string is charged
  // separately while it is parsed.
  if (auto charged = r.charge_decode(sizeof(T)); !charged) return fail(charged.error());
  auto v = read_one(r);
  if (!v) return fail(v.error());
  return std::optional<T>(std::move(*v));
}

template <class V, class ReadValue>
JsonResult<std::unordered_map<std::string, V>> read_map(JsonTextReader& r, ReadValue read_value) {
  // read_value is called just after a key and must consume the colon itself, which is why the
  // callers pass the field readers.
  const int c = r.peek_ws();
  if (c < 0) return fail(r.peek_error(text::kEofValue));
  if (c != '{') return fail(r.peek_invalid_type("a map"));
  if (auto e = r.enter_nesting(); !e) return fail(e.error());
  r.eat();
  // The lambda's early returns all arrive at close_container below, on failure as well as on
  // success.
  auto inner = [&]() -> JsonResult<std::unordered_map<std::string, V>> {
    std::unordered_map<std::string, V> map;
    bool first = true;
    while (true) {
      auto key = read_json_map_key(r, first);
      if (!key) return fail(key.error());
      if (!*key) return map;
      // Charged for every entry read, including one whose key is already in the map.
      if (auto charged = r.charge_decode(kMapEntryCost<std::string, V>); !charged) {
        return fail(charged.error());
      }
      auto value = read_value(r);
      if (!value) return fail(value.error());
      // For a repeated key the last value wins.
      map.insert_or_assign(std::move(**key), std::move(*value));
    }
  }();
  return close_container(r, std::move(inner), false);
}

}  // namespace

JsonResult<void> read_json_null(JsonTextReader& r) {
  const int c = r.peek_ws();
  if (c < 0) return fail(r.peek_error(text::kEofValue));
  if (c == 'n') {
    r.eat();
    return r.parse_ident("ull");
  }
  return fail(r.peek_invalid_type("unit"));
}

JsonResult<void> read_json_unit(JsonTextReader& r, std::string_view enum_name,
                                std::string_view variant) {
  const int c = r.peek_ws();
  if (c < 0) return fail(r.peek_error(text::kEofValue));
  if (c == 'n') {
    r.eat();
    return r.parse_ident("ull");
  }
  const std::string expectation =
      "unit variant " + std::string(enum_name) + "::" + std::string(variant);
  if (c == '[' || c == '{') {
    // Opens and closes a level only to test the limit: at the deepest level the recursion error is
    // reported ahead of the type mismatch.
    if (auto e = r.enter_nesting(); !e) return e;
    r.leave_nesting();
  }
  return fail(r.peek_invalid_type(expectation));
}

JsonResult<bool> read_json_bool(JsonTextReader& r) {
  const int c = r.peek_ws();
  if (c < 0) return fail(r.peek_error(text::kEofValue));
  if (c == 't' || c == 'f') {
    r.eat();
    if (auto e = r.parse_ident(c == 't' ? "rue" : "alse"); !e) return fail(e.error());
    // c still holds the first letter, although the reader has moved past the word.
    return c == 't';
  }
  return fail(r.peek_invalid_type("a boolean"));
}

JsonResult<std::string> read_json_string(JsonTextReader& r) {
  const int c = r.peek_ws();
  if (c < 0) return fail(r.peek_error(text::kEofValue));
  // The string is not converted from other kinds: a number or null is a type error.
  if (c != '"') return fail(r.peek_invalid_type("a string"));
  r.eat();
  auto s = r.parse_string_body();
  if (!s) return fail(s.error());
  return std::string(*s);
}

JsonResult<int64_t> read_json_i64(JsonTextReader& r) { return read_integer<int64_t>(r, "i64"); }
JsonResult<int32_t> read_json_i32(JsonTextReader& r) { return read_integer<int32_t>(r, "i32"); }
JsonResult<uint32_t> read_json_u32(JsonTextReader& r) { return read_integer<uint32_t>(r, "u32"); }
JsonResult<uint64_t> read_json_u64(JsonTextReader& r) { return read_integer<uint64_t>(r, "u64"); }
JsonResult<uint64_t> read_json_usize(JsonTextReader& r) {
  // Same range as u64; only the type named in the error differs.
  return read_integer<uint64_t>(r, "usize");
}
JsonResult<uint16_t> read_json_u16(JsonTextReader& r) { return read_integer<uint16_t>(r, "u16"); }

JsonResult<float> read_json_float32(JsonTextReader& r) {
  const int c = r.peek_ws();
  if (c < 0) return fail(r.peek_error(text::kEofValue));
  if (c != '-' && !is_digit(c)) return fail(r.peek_invalid_type("f32"));
  auto n = r.parse_number();
  if (!n) return fail(n.error());
  switch (n->kind) {
    // Integers convert straight to float and are rounded once; going through double could round
    // twice.
    case JsonNumber::Kind::Unsigned: return static_cast<float>(n->u);
    case JsonNumber::Kind::Signed: return static_cast<float>(n->i);
    case JsonNumber::Kind::Float: break;
  }
  return narrow_to_float(n->f);
}

JsonResult<Bytes> read_json_bytes(JsonTextReader& r) {
  const int c = r.peek_ws();
  if (c < 0) return fail(r.peek_error(text::kEofValue));
  if (c != '[') return fail(r.peek_invalid_type("a sequence"));
  if (auto e = r.enter_nesting(); !e) return fail(e.error());
  r.eat();
  auto inner = [&]() -> JsonResult<Bytes> {
    Bytes out;
    bool first = true;
    while (true) {
      // Bytes are written as an array of numbers, as in [1,255]. Each costs one byte of decode
      // budget, and 256 is refused.
      auto b = read_json_seq_u8(r, first);
      if (!b) return fail(b.error());
      if (!*b) return out;
      out.push_back(**b);
    }
  }();
  return close_container(r, std::move(inner), true);
}

JsonResult<std::pair<Bytes, Bytes>> read_json_bytes_pair(JsonTextReader& r) {
  constexpr std::string_view kExpectation = "a tuple of size 2";
  const int c = r.peek_ws();
  if (c < 0) return fail(r.peek_error(text::kEofValue));
  if (c != '[') return fail(r.peek_invalid_type(kExpectation));
  if (auto e = r.enter_nesting(); !e) return fail(e.error());
  r.eat();
  auto inner = [&]() -> JsonResult<std::pair<Bytes, Bytes>> {
    bool first = true;
    auto a = read_json_seq_bytes(r, first);
    if (!a) return fail(a.error());
    // The number of elements found goes into the message: [] reports length 0, and a single byte
    // array reports length 1. No third element is read here; close_container deals with whatever
    // follows the second.
    if (!*a) return fail(invalid_length(0, kExpectation));
    auto b = read_json_seq_bytes(r, first);
    if (!b) return fail(b.error());
    if (!*b) return fail(invalid_length(1, kExpectation));
    return std::pair<Bytes, Bytes>(std::move(**a), std::move(**b));
  }();
  return close_container(r, std::move(inner), true);
}

JsonResult<std::unordered_map<std::string, std::string>> read_json_string_map(JsonTextReader& r) {
  // The value reader starts with the colon, as read_map requires.
  return read_map<std::string>(r, [](JsonTextReader& rr) { return read_json_field_string(rr); });
}

JsonResult<std::unordered_map<std::string, bool>> read_json_bool_map(JsonTextReader& r) {
  return read_map<bool>(r, [](JsonTextReader& rr) { return read_json_field_bool(rr); });
}

JsonResult<std::optional<std::string>> read_json_map_key(JsonTextReader& r, bool& first) {
  auto key = r.next_key(first);
  if (!key) return fail(key.error());
  if (!*key) return std::optional<std::string>();
  // Copied because reading the member's value may overwrite the buffer the key lies in.
  return std::optional<std::string>(std::string(**key));
}

JsonResult<std::optional<std::string>> read_json_seq_string(JsonTextReader& r, bool& first) {
  return read_element<std::string>(r, first, read_json_string);
}

JsonResult<std::optional<std::optional<std::string>>> read_json_seq_opt_string(JsonTextReader& r,
                                                                              bool& first) {
  // Two levels of optional: the outer one is empty at the end of the array, the inner one is empty
  // for a null element. For ["a",null] the calls yield a, then a present but empty element, then
  // the end.
  return read_element<std::optional<std::string>>(
      r, first, [](JsonTextReader& rr) -> JsonResult<std::optional<std::string>> {
        if (rr.peek_ws() == 'n') {
          rr.eat();
          if (auto e = rr.parse_ident("ull"); !e) return fail(e.error());
          return std::optional<std::string>();
        }
        auto s = read_json_string(rr);
        if (!s) return fail(s.error());
        return std::optional<std::string>(std::move(*s));
      });
}

JsonResult<std::optional<int64_t>> read_json_seq_i64(JsonTextReader& r, bool& first) {
  return read_element<int64_t>(r, first, read_json_i64);
}
JsonResult<std::optional<int32_t>> read_json_seq_i32(JsonTextReader& r, bool& first) {
  return read_element<int32_t>(r, first, read_json_i32);
}
JsonResult<std::optional<uint32_t>> read_json_seq_u32(JsonTextReader& r, bool& first) {
  return read_element<uint32_t>(r, first, read_json_u32);
}
JsonResult<std::optional<float>> read_json_seq_float32(JsonTextReader& r, bool& first) {
  return read_element<float>(r, first, read_json_float32);
}
JsonResult<std::optional<uint8_t>> read_json_seq_u8(JsonTextReader& r, bool& first) {
  return read_element<uint8_t>(r, first,
                               [](JsonTextReader& rr) { return read_integer<uint8_t>(rr, "u8"); });
}
JsonResult<std::optional<bool>> read_json_seq_bool(JsonTextReader& r, bool& first) {
  return read_element<bool>(r, first, read_json_bool);
}
JsonResult<std::optional<Bytes>> read_json_seq_bytes(JsonTextReader& r, bool& first) {
  // Each element is an array of its own, so the Bytes object is charged here and its bytes one by
  // one as they are read.
  return read_element<Bytes>(r, first, read_json_bytes);
}

JsonResult<std::string> read_json_field_string(JsonTextReader& r) {
  // Called right after a key; the colon belongs to the field reader, not to the key reader.
  if (auto e = r.object_colon(); !e) return fail(e.error());
  return read_json_string(r);
}

JsonResult<bool> read_json_field_bool(JsonTextReader& r) {
  if (auto e = r.object_colon(); !e) return fail(e.error());
  return read_json_bool(r);
}

}  // namespace qvb_common::json
