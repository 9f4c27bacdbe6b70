#include "standin_account.h"

#include <algorithm>
#include <cctype>

namespace kestrine::standin {

namespace {

const Json kRedacted = "<redacted>";

bool sameLetters(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// A JSON object text with the members `secret` picks redacted; other texts as they are.
template <typename Pick>
Json redactMembers(const Json& value, Pick secret) {
  if (!value.is_string()) return value;
  Json object = Json::parse(value.get_ref<const std::string&>(), nullptr, false);
  if (!object.is_object()) return value;
  bool changed = false;
  for (auto& [key, member] : object.items()) {
    if (secret(key) && member != kRedacted) {
      member = kRedacted;
      changed = true;
    }
  }
  return changed ? Json(object.dump()) : value;
}

}  // namespace

Json shownAccountArg(std::string_view call, const Json& args, const std::string& name, const Json& value) {
  if (call == "main_set_local_option" && name == "value" && value.is_string() && !value.get_ref<const std::string&>().empty()) {
    const Json key = args.is_object() ? args.value("key", Json()) : Json();
    if (key == "access_token" || key == "user_info") return kRedacted;
  }
  // This machine's two-factor code, and the two-factor and bot options that hold their secrets.
  if (call == "main_verify2fa" && name == "code") return kRedacted;
  if (call == "main_set_option" && name == "value" && value.is_string() && !value.get_ref<const std::string&>().empty()) {
    const Json key = args.is_object() ? args.value("key", Json()) : Json();
    if (key == "2fa" || key == "bot") return kRedacted;
  }
  if (call == "main_http_request" && name == "header") {
    return redactMembers(value, [](const std::string& key) { return sameLetters(key, "authorization"); });
  }
  if (call == "main_http_request" && name == "body") {
    return redactMembers(value, [](const std::string& key) {
      return key == "password" || key == "verificationCode" || key == "tfaCode" || key == "secret" ||
             key == "access_token";
    });
  }
  return value;
}

}  // namespace kestrine::standin
