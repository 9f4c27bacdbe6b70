#include "url/url_path.h"

#include <string_view>
#include <vector>

#include <fmt/format.h>

namespace qvb_common::url::detail {
namespace {

bool is_c0_control_or_above(unsigned char c) { return c < 0x20 || c > 0x7E; }

bool in_path_set(unsigned char c) {
  return is_c0_control_or_above(c) || c == ' ' || c == '"' || c == '#' || c == '<' || c == '>' ||
         c == '?' || c == '`' || c == '{' || c == '}';
}
bool in_query_set(unsigned char c, bool special) {
  return is_c0_control_or_above(c) || c == ' ' || c == '"' || c == '#' || c == '<' || c == '>' ||
         (special && c == '\'');
}
bool in_fragment_set(unsigned char c) {
  return is_c0_control_or_above(c) || c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
}

template <class InSet>
std::string percent_encode(std::string_view text, InSet in_set) {
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (in_set(c)) out += fmt::format("%{:02X}", c);
    else out.push_back(ch);
  }
  return out;
}

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (x != b[i]) return false;
  }
  return true;
}

bool is_single_dot(std::string_view s) { return s == "." || equals_ignoring_case(s, "%2e"); }
bool is_double_dot(std::string_view s) {
  return s == ".." || equals_ignoring_case(s, ".%2e") || equals_ignoring_case(s, "%2e.") ||
         equals_ignoring_case(s, "%2e%2e");
}

std::string segmented_path(std::string_view text, bool special) {
  auto is_separator = [special](char c) { return c == '/' || (special && c == '\\'); };
  // The path state starts at its first separator, which it consumes.
  if (!text.empty() && is_separator(text.front())) text.remove_prefix(1);
  else if (!special && text.empty()) return {};
  std::vector<std::string> segments;
  while (true) {
    std::size_t end = 0;
    while (end < text.size() && !is_separator(text[end])) ++end;
    const std::string_view segment = text.substr(0, end);
    const bool at_end = end == text.size();
    if (is_double_dot(segment)) {
      if (!segments.empty()) segments.pop_back();
      if (at_end) segments.emplace_back();
    } else if (is_single_dot(segment)) {
      if (at_end) segments.emplace_back();
    } else {
      segments.push_back(percent_encode(segment, in_path_set));
    }
    if (at_end) break;
    text.remove_prefix(end + 1);
  }
  std::string out;
  for (const auto& s : segments) out += "/" + s;
  return out;
}

}  // namespace

void serialise_path_query_fragment(Url& url, bool with_authority) {
  std::string_view rest = url.rest;
  if (const auto hash = rest.find('#'); hash != std::string_view::npos) {
    url.fragment = percent_encode(rest.substr(hash + 1), in_fragment_set);
    rest = rest.substr(0, hash);
  }
  const bool special = url.is_special();
  if (const auto question = rest.find('?'); question != std::string_view::npos) {
    url.query = percent_encode(rest.substr(question + 1),
                               [special](unsigned char c) { return in_query_set(c, special); });
    rest = rest.substr(0, question);
  }
  if (with_authority || special) {
    url.path = segmented_path(rest, special);
  } else {
    url.path = percent_encode(rest, is_c0_control_or_above);
  }
}

}  // namespace qvb_common::url::detail
