#include "standin_account.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>

#include "standin_sealed.h"
#include "standin_state.h"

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

const std::string kAccessTokenKey = "access_token";

// A token this machine cannot seal (it has no id) is kept here until the program ends, never in the file.
struct UnsealedAccountToken {
  std::mutex mutex;
  std::string token;
};

}  // namespace

void addAccountTokenHandlers(Core& core, std::unordered_map<std::string, Handler>& h) {
  auto unsealed = std::make_shared<UnsealedAccountToken>();
  const Handler plainWrite = h["main_set_local_option"];
  const Handler plainRead = h["main_get_local_option"];
  h["main_set_local_option"] = [&core, unsealed, plainWrite](const Request& r) {
    if (r.text("key") != kAccessTokenKey) return plainWrite(r);
    const std::string token = r.text("value");
    const std::string stored = sealed::seal(token);
    if (!token.empty() && stored.empty())
      std::fprintf(stderr, "stand-in: no machine id to seal the account token with; it is kept until the program ends\n");
    const std::string refused = core.writeStore({"local", kAccessTokenKey}, stored.empty() ? Json() : Json(stored));
    if (!refused.empty()) return Answer::error("STORE_REFUSED", refused);
    std::lock_guard guard(unsealed->mutex);
    unsealed->token = stored.empty() ? token : std::string();
    return Answer{Json()};
  };
  // An older file holds the token in clear: it is read as it is and written back sealed at once.
  h["main_get_local_option"] = [&core, unsealed, plainRead](const Request& r) {
    if (r.text("key") != kAccessTokenKey) return plainRead(r);
    const Json v = core.readStore({"local", kAccessTokenKey});
    if (!v.is_string() || v.get_ref<const std::string&>().empty()) {
      std::lock_guard guard(unsealed->mutex);
      return Answer{Json(unsealed->token)};
    }
    const std::string text = v.get<std::string>();
    if (std::optional<std::string> token = sealed::open(text)) return Answer{Json(*token)};
    if (const std::string resealed = sealed::seal(text); !resealed.empty()) {
      if (const std::string refused = core.writeStore({"local", kAccessTokenKey}, Json(resealed)); !refused.empty())
        std::fprintf(stderr, "stand-in: the account token stays in clear in the state file: %s\n", refused.c_str());
    }
    return Answer{Json(text)};
  };
}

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
