#include "ipc/switch_sides.h"

#include <sys/random.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "qvb_common/testing/reset_hooks.h"

namespace libkestrine::ipc {

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Removes whole-text prefixes and suffixes of the braced and URN forms.
std::string_view strip_uuid_frame(std::string_view text) {
  constexpr std::string_view kUrn = "urn:uuid:";
  if (text.size() >= 2 && text.front() == '{' && text.back() == '}') return text.substr(1, text.size() - 2);
  if (text.size() > kUrn.size()) {
    bool urn = true;
    for (std::size_t i = 0; i < kUrn.size(); ++i) {
      const char c = text[i];
      const char lower = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
      if (lower != kUrn[i]) urn = false;
    }
    if (urn) return text.substr(kUrn.size());
  }
  return text;
}

}  // namespace

qvb_common::Result<Uuid, std::string> new_uuid_v4() {
  Uuid uuid{};
  std::size_t filled = 0;
  while (filled < uuid.size()) {
    const ssize_t got = ::getrandom(uuid.data() + filled, uuid.size() - filled, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return qvb_common::fail(std::string(kUuidRandomFailed) + std::system_category().message(errno));
    }
    filled += static_cast<std::size_t>(got);
  }
  uuid[6] = static_cast<std::uint8_t>((uuid[6] & 0x0F) | 0x40);
  uuid[8] = static_cast<std::uint8_t>((uuid[8] & 0x3F) | 0x80);
  return uuid;
}

std::string uuid_text(const Uuid& uuid) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (std::size_t i = 0; i < uuid.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    out += kHex[uuid[i] >> 4];
    out += kHex[uuid[i] & 0xF];
  }
  return out;
}

std::optional<Uuid> parse_uuid(std::string_view text) {
  const std::string_view body = strip_uuid_frame(text);
  const bool hyphenated = body.size() == 36;
  if (!hyphenated && body.size() != 32) return std::nullopt;
  // A braced or URN frame holds only the hyphenated form.
  if (body.size() != text.size() && !hyphenated) return std::nullopt;
  Uuid uuid{};
  std::size_t digit = 0;
  for (std::size_t i = 0; i < body.size(); ++i) {
    if (hyphenated && (i == 8 || i == 13 || i == 18 || i == 23)) {
      if (body[i] != '-') return std::nullopt;
      continue;
    }
    const int value = hex_value(body[i]);
    if (value < 0) return std::nullopt;
    uuid[digit / 2] = static_cast<std::uint8_t>(digit % 2 ? (uuid[digit / 2] | value) : (value << 4));
    ++digit;
  }
  return uuid;
}

SwitchSides::SwitchSides(std::function<Clock::time_point()> now) : now_(std::move(now)) {}

void SwitchSides::record_request(const std::string& peer_id, const Uuid& uuid) {
  const auto now = now_();
  std::lock_guard lock(request_mutex_);
  std::erase_if(requests_, [&](const auto& entry) {
    return now > entry.second.issued && now - entry.second.issued >= kSwitchGrantLifetime;
  });
  requests_[peer_id] = Request{now, uuid};
}

std::optional<Uuid> SwitchSides::requested(const std::string& peer_id) const {
  std::lock_guard lock(request_mutex_);
  auto it = requests_.find(peer_id);
  if (it == requests_.end()) return std::nullopt;
  return it->second.uuid;
}

std::size_t SwitchSides::request_count() const {
  std::lock_guard lock(request_mutex_);
  return requests_.size();
}

std::size_t SwitchSides::grant_count() const {
  std::lock_guard lock(grant_mutex_);
  return grants_.size();
}

bool SwitchSides::verify(const std::optional<Uuid>& uuid, SwitchSidesUuidUse use, const std::string& peer_id) {
  if (!uuid) return false;
  const auto now = now_();
  std::lock_guard lock(grant_mutex_);
  // An entry from the future stays.
  std::erase_if(grants_, [&](const auto& entry) {
    return now >= entry.second.entered && now - entry.second.entered >= kSwitchGrantLifetime;
  });
  auto it = grants_.find(peer_id);
  if (it == grants_.end() || it->second.uuid != *uuid || it->second.used) return false;
  if (use == SwitchSidesUuidUse::Consume) it->second.used = true;
  return true;
}

#ifdef KESTRINE_TEST_HOOKS
void SwitchSides::insert_grant(const std::string& peer_id, Clock::time_point entered, const Uuid& uuid) {
  std::lock_guard lock(grant_mutex_);
  grants_[peer_id] = Grant{entered, uuid, false};
}

void SwitchSides::reset_for_test() {
  {
    std::lock_guard lock(request_mutex_);
    requests_.clear();
  }
  std::lock_guard lock(grant_mutex_);
  grants_.clear();
}
#endif

SwitchSides& switch_sides() {
  static SwitchSides tables;
  return tables;
}

#ifdef KESTRINE_TEST_HOOKS
namespace {
const qvb_common::testing::ResetHook reset_hook{[] { switch_sides().reset_for_test(); }};
}  // namespace
#endif

}  // namespace libkestrine::ipc
