#include "common/app_name_rule.h"

namespace libkestrine::common {
namespace {

bool is_name_start(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

}  // namespace

qvb_common::Result<void> validate_app_name(std::string_view name) {
  if (name.empty()) return qvb_common::fail(std::string(kAppNameEmpty));
  if (!is_name_start(name.front())) return qvb_common::fail(std::string(kAppNameBadCharacter));
  for (char c : name)
    if (!is_name_start(c) && c != '-') return qvb_common::fail(std::string(kAppNameBadCharacter));
  return {};
}

}  // namespace libkestrine::common
