#pragma once
// The one-time codes with which two peers swap the controlling and the controlled side: the
// codes this process issued per peer id, and the grants it was given per peer id, each of which
// can be checked for 10 seconds after its entry and consumed once.
//
// Callable from any thread; each table has its own mutex, held for one insert or one
// prune-lookup-mark sequence.
#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "ipc/data.h"
#include "qvb_common/result.h"

namespace libkestrine::ipc {

using Uuid = std::array<std::uint8_t, 16>;

inline constexpr std::chrono::seconds kSwitchGrantLifetime{10};
inline constexpr std::string_view kUuidRandomFailed = "could not retrieve random bytes for uuid: ";

// A random version-4 UUID from the system's entropy source, or the text of its failure.
qvb_common::Result<Uuid, std::string> new_uuid_v4();
// 36 lower-case characters, hyphenated 8-4-4-4-12.
std::string uuid_text(const Uuid& uuid);
// Hyphenated, 32 plain digits, braced or "urn:uuid:" form, in either letter case.
std::optional<Uuid> parse_uuid(std::string_view text);

class SwitchSides {
 public:
  // The monotonic clock does not advance while the machine sleeps.
  using Clock = std::chrono::steady_clock;

  explicit SwitchSides(std::function<Clock::time_point()> now = Clock::now);

  // Records a code issued for `peer_id`, replacing an older one; issued codes older than a
  // grant's lifetime are dropped, since nothing reads them after that.
  void record_request(const std::string& peer_id, const Uuid& uuid);
  std::optional<Uuid> requested(const std::string& peer_id) const;
  std::size_t request_count() const;

  std::size_t grant_count() const;

  // Drops expired grants, then: a grant for the peer with this code, not yet used. Consume
  // marks it used. A code that did not parse gives false without touching the table.
  bool verify(const std::optional<Uuid>& uuid, SwitchSidesUuidUse use, const std::string& peer_id);

#ifdef KESTRINE_TEST_HOOKS
  // Enters a grant for `peer_id` at `entered`. Nothing in this system enters grants (so every
  // check it makes answers false); tests enter them to see the checks that would follow.
  void insert_grant(const std::string& peer_id, Clock::time_point entered, const Uuid& uuid);
  void reset_for_test();
#endif

 private:
  struct Request {
    Clock::time_point issued;
    Uuid uuid;
  };
  struct Grant {
    Clock::time_point entered;
    Uuid uuid;
    bool used = false;
  };

  std::function<Clock::time_point()> now_;
  mutable std::mutex request_mutex_;
  std::map<std::string, Request> requests_;
  mutable std::mutex grant_mutex_;
  std::map<std::string, Grant> grants_;
};

SwitchSides& switch_sides();

}  // namespace libkestrine::ipc
