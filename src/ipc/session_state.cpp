#include "ipc/session_state.h"

#include <algorithm>

#include "qvb_common/testing/reset_hooks.h"

namespace libkestrine::ipc {

void SessionState::set_server_connections(std::vector<std::int32_t> ids) {
  std::lock_guard lock(server_mutex_);
  server_connections_ = std::move(ids);
}

void SessionState::set_video_connections(std::vector<VideoConnection> connections) {
  std::lock_guard lock(video_mutex_);
  video_connections_ = std::move(connections);
}

void SessionState::set_control_permissions(std::vector<ControlPermission> permissions) {
  std::lock_guard lock(permission_mutex_);
  permissions_ = std::move(permissions);
}

bool SessionState::has_no_active_connections() const {
  std::vector<std::int32_t> ids;
  {
    std::lock_guard lock(server_mutex_);
    ids = server_connections_;
  }
  return ids.empty() && controlling_sessions.load() == 0;
}

std::uint64_t SessionState::unmarked_video_connections() const {
  std::lock_guard lock(video_mutex_);
  return static_cast<std::uint64_t>(
      std::count_if(video_connections_.begin(), video_connections_.end(), [](const auto& c) { return !c.mark; }));
}

std::optional<bool> SessionState::remote_modify_permission() const {
  std::lock_guard lock(permission_mutex_);
  auto holds = [&](std::uint8_t value) {
    return std::any_of(permissions_.begin(), permissions_.end(),
                       [&](const auto& p) { return (p.remote_modify & 3) == value; });
  };
  if (holds(1)) return false;
  if (holds(2)) return true;
  return std::nullopt;
}

#ifdef KESTRINE_TEST_HOOKS
void SessionState::reset_for_test() {
  last_click_time = 0;
  last_mouse_move_time = 0;
  deployed = false;
  controlling_sessions = 0;
  set_server_connections({});
  set_video_connections({});
  set_control_permissions({});
}
#endif

SessionState& session_state() {
  static SessionState state;
  return state;
}

#ifdef KESTRINE_TEST_HOOKS
namespace {
const qvb_common::testing::ResetHook reset_hook{[] { session_state().reset_for_test(); }};
}  // namespace
#endif

}  // namespace libkestrine::ipc
