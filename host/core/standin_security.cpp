// What the Security settings tab asks of the core: the unlock PIN, kept in the state file (which is
// written owner-only) and never logged, and the change of this machine's id, which the id answer
// then follows. The administrator check is not answered here: it stays "no" unless scripted.
#include <cctype>

#include "standin_state.h"

namespace kestrine::standin {

namespace {

std::string storedPin(Core& core) {
  const Json v = core.readStore({"unlock-pin"});
  return v.is_string() ? v.get<std::string>() : std::string();
}

bool validId(const std::string& id) {
  // Looser than the dialog's rules: the stand-in's own default id is all digits.
  if (id.size() < 6 || id.size() > 16) return false;
  for (const char c : id) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_' && c != '-') return false;
  }
  return true;
}

}  // namespace

void addSecuritySettingsHandlers(Core& core, std::unordered_map<std::string, Handler>& h) {
  h["main_get_unlock_pin"] = [&core](const Request&) { return Answer{Json(storedPin(core))}; };
  h["main_set_unlock_pin"] = [&core](const Request& r) {
    const std::string pin = r.text("pin");
    if (pin.size() > static_cast<size_t>(kMaxEncryptLen)) return Answer{Json("Too long")};
    core.writeStore({"unlock-pin"}, pin.empty() ? Json() : Json(pin));
    return Answer{Json("")};
  };
  // The change is done at once; the status answers its outcome until the next change.
  auto status = std::make_shared<std::string>();
  h["main_change_id"] = [&core, status](const Request& r) {
    const std::string id = r.text("newId");
    if (!validId(id)) {
      *status = "Invalid format";
    } else {
      core.writeStore({"id"}, Json(id));
      status->clear();
    }
    return Answer{Json()};
  };
  // This machine offers no way to hide the screen from its local user.
  h["main_supported_privacy_mode_impls"] = [](const Request&) { return Answer{Json("[]")}; };
  h["main_get_async_status"] = [status](const Request&) { return Answer{Json(*status)}; };
}

}  // namespace kestrine::standin
