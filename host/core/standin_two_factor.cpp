// Two-factor authentication, the bot and the trusted-device grants of this machine.
//
// A set-up makes a fresh random secret that is kept in memory only until a code made from it is
// verified; then it moves to the "two_factor" store of the state file (written owner-only), never
// to the option store that `main_get_options` lists, and no option read answers it. The stand-in
// reaches no bot service, so a bot token is refused unless the script answers for it.
//
// The grants live in the "trusted_devices" store. With no incoming connection that could earn
// trust here, a script's "trusted_devices" entry (`{"devices": [...]}`, the form
// `main_get_trusted_devices` answers) replaces the stored list each time a new one is given.
#include <openssl/rand.h>

#include <chrono>
#include <set>

#include "standin_state.h"
#include "totp.h"

namespace kestrine::standin {

namespace {

constexpr int64_t kDayMs = 86'400'000;

std::string base32Encode(const std::vector<uint8_t>& bytes) {
  static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";
  std::string out;
  uint32_t buffer = 0;
  int bits = 0;
  for (const uint8_t b : bytes) {
    buffer = (buffer << 8) | b;
    bits += 8;
    while (bits >= 5) {
      bits -= 5;
      out.push_back(kAlphabet[(buffer >> bits) & 31]);
    }
  }
  if (bits > 0) out.push_back(kAlphabet[(buffer << (5 - bits)) & 31]);
  return out;
}

int64_t nowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::string storedText(Core& core, const char* store) {
  const Json v = core.readStore({store});
  return v.is_string() ? v.get<std::string>() : std::string();
}

// The days a renewed grant lasts: the stored choice, 0 for ever, 90 for anything else.
int64_t trustDays(Core& core) {
  const Json v = core.readStore({"options", "trusted-device-expiration-days"});
  const std::string days = v.is_string() ? v.get<std::string>() : std::string();
  for (const char* known : {"1", "7", "30", "90", "0"}) {
    if (days == known) return std::stoll(days);
  }
  return 90;
}

// The record ids of a `json` argument: a list of byte lists; none when it is not one.
std::optional<std::vector<Json>> recordIds(const std::string& text) {
  const Json list = Json::parse(text, nullptr, false);
  if (!list.is_array()) return std::nullopt;
  std::vector<Json> out;
  for (const Json& id : list) {
    if (!id.is_array()) return std::nullopt;
    for (const Json& b : id) {
      if (!b.is_number_integer() || b.get<int64_t>() < 0 || b.get<int64_t>() > 255) return std::nullopt;
    }
    out.push_back(id);
  }
  return out;
}

}  // namespace

void addTwoFactorHandlers(Core& core, std::unordered_map<std::string, Handler>& h) {
  // The secret of the set-up in progress; each set-up replaces it.
  auto pending = std::make_shared<std::optional<std::vector<uint8_t>>>();
  auto pendingMutex = std::make_shared<std::mutex>();

  h["main_generate2fa"] = [&core, pending, pendingMutex](const Request&) {
    std::vector<uint8_t> key(20);
    if (RAND_bytes(key.data(), static_cast<int>(key.size())) != 1) {
      return Answer::error("RANDOM", "No random bytes for a new secret");
    }
    {
      std::lock_guard lock(*pendingMutex);
      *pending = key;
    }
    const Json id = core.readStore({"id"});
    const std::string account = id.is_string() ? id.get<std::string>() : std::string("100200300");
    return Answer{Json("otpauth://totp/Kestrine:" + account + "?secret=" + base32Encode(key) +
                       "&issuer=Kestrine&algorithm=SHA1&digits=6&period=30")};
  };
  h["main_verify2fa"] = [&core, pending, pendingMutex](const Request& r) {
    std::vector<uint8_t> key;
    {
      std::lock_guard lock(*pendingMutex);
      if (!pending->has_value()) return Answer{Json(false)};
      key = **pending;
    }
    const int64_t seconds = nowMs() / 1000;
    if (!totpAccepts(key, r.text("code"), seconds)) return Answer{Json(false)};
    // Two-factor is on only once the file holds it; a refusal keeps the enrolment for another try.
    if (std::string refused = core.writeStore({"two_factor"}, Json(base32Encode(key))); !refused.empty())
      return Answer::error("STORE_REFUSED", std::move(refused));
    {
      std::lock_guard lock(*pendingMutex);
      if (*pending == key) pending->reset();
    }
    return Answer{Json(true)};
  };
  h["main_has_valid_2fa_sync"] = [&core](const Request&) {
    return Answer{Json(!storedText(core, "two_factor").empty())};
  };

  h["main_verify_bot"] = [](const Request&) {
    return Answer{Json(std::string("The stand-in core reaches no bot service"))};
  };
  h["main_has_valid_bot_sync"] = [&core](const Request&) { return Answer{Json(!storedText(core, "bot").empty())}; };

  // "2fa" and "bot" are switched on only through verification; the empty text switches them off.
  // Their stored values are secrets and are never read back as options.
  Handler setOption = h["main_set_option"];
  h["main_set_option"] = [&core, setOption](const Request& r) {
    const std::string key = r.text("key");
    if (key != "2fa" && key != "bot") return setOption(r);
    if (!r.text("value").empty()) return Answer::error("REFUSED", "Set up " + key + " through its verification");
    if (std::string refused = core.writeStore({key == "2fa" ? "two_factor" : "bot"}, Json()); !refused.empty())
      return Answer::error("STORE_REFUSED", std::move(refused));
    return Answer{Json()};
  };
  for (const char* getter : {"main_get_option", "main_get_option_sync"}) {
    Handler inner = h[getter];
    h[getter] = [inner](const Request& r) {
      const std::string key = r.text("key");
      return key == "2fa" || key == "bot" ? Answer{Json("")} : inner(r);
    };
  }

  // ---- trusted devices ----
  auto lastSeed = std::make_shared<Json>();
  auto seedMutex = std::make_shared<std::mutex>();
  auto devices = [&core, lastSeed, seedMutex]() {
    const Json seed = core.scriptEntry("trusted_devices");
    {
      std::lock_guard lock(*seedMutex);
      if (seed != *lastSeed) {
        *lastSeed = seed;
        if (seed.is_object() && seed.value("devices", Json()).is_array()) core.writeStore({"trusted_devices"}, seed["devices"]);
      }
    }
    const Json stored = core.readStore({"trusted_devices"});
    return stored.is_array() ? stored : Json::array();
  };
  h["main_get_trusted_devices"] = [devices](const Request&) {
    return Answer{Json(Json{{"devices", devices()}}.dump())};
  };
  // Both refuse a list that names a grant this machine does not hold, and then change nothing.
  auto change = [&core, devices](const Request& r, bool renew) {
    const auto ids = recordIds(r.text("json"));
    if (!ids) return Answer::error("INVALID", "Not a list of record ids");
    Json list = devices();
    std::set<Json> known;
    for (const Json& d : list) known.insert(d.value("record_id", Json()));
    for (const Json& id : *ids) {
      if (!known.count(id)) return Answer::error("UNKNOWN_DEVICE", "No trusted device has this record id");
    }
    const std::set<Json> chosen(ids->begin(), ids->end());
    Json out = Json::array();
    const int64_t days = renew ? trustDays(core) : 0;
    for (Json d : list) {
      if (!chosen.count(d.value("record_id", Json()))) {
        out.push_back(std::move(d));
      } else if (renew) {
        d["expires_at"] = days == 0 ? 0 : nowMs() + days * kDayMs;
        out.push_back(std::move(d));
      }
    }
    if (std::string refused = core.writeStore({"trusted_devices"}, out); !refused.empty())
      return Answer::error("STORE_REFUSED", std::move(refused));
    return Answer{Json()};
  };
  h["main_renew_trusted_devices"] = [change](const Request& r) { return change(r, true); };
  h["main_remove_trusted_devices"] = [change](const Request& r) { return change(r, false); };
  h["main_clear_trusted_devices"] = [&core, devices](const Request&) {
    devices();  // a new seed counts as given before the clear
    if (std::string refused = core.writeStore({"trusted_devices"}, Json::array()); !refused.empty())
      return Answer::error("STORE_REFUSED", std::move(refused));
    return Answer{Json()};
  };
}

}  // namespace kestrine::standin
