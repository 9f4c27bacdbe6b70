#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <tl/expected.hpp>

#include "layout.h"

namespace launcher {

// What the launcher remembers between runs (state.json). Members are written in this order.
struct State {
  std::string username;
  std::string token;
  bool bound = false;
  std::uint32_t setup = 0;
  bool installed_by_us = false;

  bool operator==(const State&) const = default;
};

// Strict reading of the file text: username and token required strings; bound, setup (0..2^32-1) and
// installed_by_us optional with their types; other members skipped; a duplicate member, a wrong type,
// text after the object or text that is not JSON all give nothing.
std::optional<State> parse_state(const std::string& text);
// Compact JSON in the member order above.
std::string state_json(const State& state);

// Missing, unreadable or damaged file (or no home folder): the default record, silently.
State load_state(const Layout& layout);
// Creates the launcher's folder (0700), writes atomically with mode 0600. Callers that must not report
// success after a lost write (logout) look at the result; the others ignore it.
tl::expected<void, std::string> save_state(const Layout& layout, const State& state);

// Removes the temporary copies of the state file that an interrupted save left in the launcher's folder:
// each holds the access token. Never one that a save of this process is writing.
void remove_state_leftovers(const Layout& layout);
// Makes an existing launcher folder of this user private (0700), as older versions made it 0755.
void make_launcher_folder_private(const Layout& layout);

}  // namespace launcher
