#include "generated_bridge/method_name.h"

#include <cctype>

namespace kestrine::bridge {

std::string methodNameOf(std::string_view callName) {
  std::string out;
  out.reserve(callName.size());
  bool wordStart = false;
  for (const char c : callName) {
    if (c == '_') {
      wordStart = !out.empty();
      continue;
    }
    const bool afterDigit = !out.empty() && std::isdigit(static_cast<unsigned char>(out.back()));
    out += (wordStart || afterDigit) ? static_cast<char>(std::toupper(static_cast<unsigned char>(c))) : c;
    wordStart = false;
  }
  return out;
}

}  // namespace kestrine::bridge
