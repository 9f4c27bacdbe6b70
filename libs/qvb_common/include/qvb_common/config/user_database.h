#pragma once
// The user database (home folder and name of a user id), behind a seam so tests can make a
// user without an entry.
#include <sys/types.h>

#include <optional>
#include <string>

#ifdef KESTRINE_TEST_HOOKS
#include <functional>
#endif

namespace qvb_common::config {

struct UserEntry {
  std::string name;
  std::string home;
};

// The entry of a user id; nullopt when the database has none.
std::optional<UserEntry> lookup_user(uid_t uid);

#ifdef KESTRINE_TEST_HOOKS
using UserLookup = std::function<std::optional<UserEntry>(uid_t)>;
// Replaces the database until the next reset; an empty function restores the real one.
void set_user_lookup_for_testing(UserLookup lookup);
#endif

}  // namespace qvb_common::config
