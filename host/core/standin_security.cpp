// What the Security settings tab asks of the core: the unlock PIN, kept sealed in the state file
// (which is written owner-only) and never logged, and the change of this machine's id, which the id answer
// then follows. The administrator check is not answered here: it stays "no" unless scripted.
#include <cctype>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>

#include "standin_sealed.h"
#include "standin_state.h"

namespace kestrine::standin {

namespace {

// A PIN this machine cannot seal (it has no id) is kept here until the program ends, never in the file.
struct UnsealedSecurityPin {
  std::mutex mutex;
  std::string pin;
};

// The PIN is kept sealed. An older state file holds it in clear: it is read as it is and written
// back sealed at once.
std::string storedPin(Core& core, UnsealedSecurityPin& unsealed) {
  const Json v = core.readStore({"unlock-pin"});
  if (!v.is_string() || v.get<std::string>().empty()) {
    std::lock_guard guard(unsealed.mutex);
    return unsealed.pin;
  }
  const std::string text = v.get<std::string>();
  if (std::optional<std::string> pin = sealed::open(text)) return *pin;
  if (const std::string resealed = sealed::seal(text); !resealed.empty()) core.writeStore({"unlock-pin"}, Json(resealed));
  return text;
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
  auto unsealed = std::make_shared<UnsealedSecurityPin>();
  h["main_get_unlock_pin"] = [&core, unsealed](const Request&) { return Answer{Json(storedPin(core, *unsealed))}; };
  h["main_set_unlock_pin"] = [&core, unsealed](const Request& r) {
    const std::string pin = r.text("pin");
    if (pin.size() > static_cast<size_t>(kMaxEncryptLen)) return Answer{Json("Too long")};
    const std::string stored = sealed::seal(pin);
    if (!pin.empty() && stored.empty())
      std::fprintf(stderr, "stand-in: no machine id to seal the unlock PIN with; it is kept until the program ends\n");
    if (std::string refused = core.writeStore({"unlock-pin"}, stored.empty() ? Json() : Json(stored)); !refused.empty())
      return Answer{Json(std::move(refused))};
    std::lock_guard guard(unsealed->mutex);
    unsealed->pin = stored.empty() ? pin : std::string();
    return Answer{Json("")};
  };
  // The change is done at once; the status answers its outcome until the next change.
  auto status = std::make_shared<std::string>();
  h["main_change_id"] = [&core, status](const Request& r) {
    const std::string id = r.text("newId");
    if (!validId(id)) {
      *status = "Invalid format";
    } else {
      *status = core.writeStore({"id"}, Json(id));
    }
    return Answer{Json()};
  };
  // This machine offers no way to hide the screen from its local user.
  h["main_supported_privacy_mode_impls"] = [](const Request&) { return Answer{Json("[]")}; };
  h["main_get_async_status"] = [status](const Request&) { return Answer{Json(*status)}; };
}

}  // namespace kestrine::standin
