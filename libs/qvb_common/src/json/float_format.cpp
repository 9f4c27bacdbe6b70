/*
 * Appends a finite floating-point number as the shortest decimal text that reads back to the same
 * value. The library's scientific output is split into digits and an exponent, and the exponent
 * then selects plain, fractional or scientific layout.
 */
#include "json/float_format.h"

#include <charconv>
#include <cmath>
#include <cstdlib>

namespace qvb_common::json {

void append_shortest_float(std::string& out, double v, FloatLayout layout) {
  // The sign goes out first and everything after works on the magnitude, so negative zero becomes
  // -0.0.
  if (std::signbit(v)) out.push_back('-');
  if (v == 0) {
    out.append("0.0");
    return;
  }
  // Scientific shortest form gives the digit string D and the exponent of its first digit.
  char buf[64];
  // F32 narrows before formatting: 0.1f gives the digits 1, where its exact double value would
  // give many more.
  std::to_chars_result r = layout == FloatLayout::F32
                               ? std::to_chars(buf, buf + sizeof buf, std::fabs(static_cast<float>(v)),
                                               std::chars_format::scientific)
                               : std::to_chars(buf, buf + sizeof buf, std::fabs(v),
                                               std::chars_format::scientific);
  std::string digits;
  const char* p = buf;
  for (; p < r.ptr && *p != 'e'; ++p) {
    if (*p != '.') digits.push_back(*p);
  }
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  const int exp10 = std::atoi(std::string(p + 1, static_cast<const char*>(r.ptr)).c_str());
  const int len = static_cast<int>(digits.size());
  // The value is digits times 10^k, and kk is how many digits stand before the point. For 1500 the
  // digits are 15 and exp10 is 3, so k is 2 and kk is 4, giving 1500.0.
  const int k = exp10 - (len - 1);
  const int kk = len + k;
  // For F64, 1e15 has kk 16 and stays plain, while 1e16 becomes 1e16. Likewise 0.00001 stays plain
  // and 0.000001 becomes 1e-6.
  const int max_plain = layout == FloatLayout::F32 ? 13 : 16;
  const int min_fraction = layout == FloatLayout::F32 ? -6 : -5;

  if (k >= 0 && kk <= max_plain) {
    out.append(digits);
    out.append(static_cast<size_t>(k), '0');
    out.append(".0");
  } else if (0 < kk && kk <= max_plain) {
    // The point falls inside the digits: 125 with kk 2 gives 12.5.
    out.append(digits, 0, static_cast<size_t>(kk));
    out.push_back('.');
    out.append(digits, static_cast<size_t>(kk));
  } else if (min_fraction < kk && kk <= 0) {
    out.append("0.");
    // 0.0012 has digits 12 and kk -2, so two zeros follow the point.
    out.append(static_cast<size_t>(-kk), '0');
    out.append(digits);
  } else {
    out.push_back(digits[0]);
    if (len > 1) {
      out.push_back('.');
      out.append(digits, 1);
    }
    out.push_back('e');
    out.append(std::to_string(kk - 1));
  }
}

}  // namespace qvb_common::json
