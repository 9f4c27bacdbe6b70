#include "qvb_common/config/user_database.h"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#ifdef KESTRINE_TEST_HOOKS
#include <mutex>

#include "qvb_common/testing/reset_hooks.h"
#endif

namespace qvb_common::config {
namespace {

std::optional<UserEntry> lookup_in_passwd(uid_t uid) {
  long hint = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(hint > 0 ? static_cast<std::size_t>(hint) : 1024);
  for (;;) {
    passwd entry{};
    passwd* found = nullptr;
    int rc = ::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found);
    if (rc == ERANGE && buffer.size() < (1u << 20)) {
      buffer.resize(buffer.size() * 2);
      continue;
    }
    if (rc != 0 || found == nullptr) return std::nullopt;
    return UserEntry{found->pw_name ? found->pw_name : "", found->pw_dir ? found->pw_dir : ""};
  }
}

#ifdef KESTRINE_TEST_HOOKS
struct Override {
  std::mutex mutex;
  UserLookup lookup;
};
Override& override_slot() {
  static Override o;
  return o;
}
const testing::ResetHook reset_user_lookup{[] { set_user_lookup_for_testing({}); }};
#endif

}  // namespace

std::optional<UserEntry> lookup_user(uid_t uid) {
#ifdef KESTRINE_TEST_HOOKS
  UserLookup lookup;
  {
    auto& o = override_slot();
    std::lock_guard lock(o.mutex);
    lookup = o.lookup;
  }
  if (lookup) return lookup(uid);
#endif
  return lookup_in_passwd(uid);
}

#ifdef KESTRINE_TEST_HOOKS
void set_user_lookup_for_testing(UserLookup lookup) {
  auto& o = override_slot();
  std::lock_guard lock(o.mutex);
  o.lookup = std::move(lookup);
}
#endif

}  // namespace qvb_common::config
