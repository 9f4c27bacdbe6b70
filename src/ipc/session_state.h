#pragma once
// The small pieces of session state the request handler reports: the last input times, the
// deployed flag, the controlling-session count, and the lists of server connections, video
// connections and control permissions. Nothing in this program fills the lists or sets the
// input times; other parts of the product do.
//
// Callable from any thread: the numbers are atomics, each list has its own mutex and is only
// copied or counted under it.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

namespace libkestrine::ipc {

struct VideoConnection {
  std::int32_t id = 0;
  bool mark = false;  // marked connections are not counted
};

struct ControlPermission {
  std::int32_t id = 0;
  std::uint8_t remote_modify = 0;  // two bits: 1 refuses, 2 allows, 0 and 3 leave it open
};

class SessionState {
 public:
  std::atomic<std::int64_t> last_click_time{0};
  std::atomic<std::int64_t> last_mouse_move_time{0};
  std::atomic<bool> deployed{false};
  std::atomic<std::uint64_t> controlling_sessions{0};

  void set_server_connections(std::vector<std::int32_t> ids);
  void set_video_connections(std::vector<VideoConnection> connections);
  void set_control_permissions(std::vector<ControlPermission> permissions);

  // No server connection and no controlling session.
  bool has_no_active_connections() const;
  // Video connections whose mark is false.
  std::uint64_t unmarked_video_connections() const;
  // Any 1: false; else any 2: true; else nothing.
  std::optional<bool> remote_modify_permission() const;

#ifdef KESTRINE_TEST_HOOKS
  void reset_for_test();
#endif

 private:
  mutable std::mutex server_mutex_;
  std::vector<std::int32_t> server_connections_;
  mutable std::mutex video_mutex_;
  std::vector<VideoConnection> video_connections_;
  mutable std::mutex permission_mutex_;
  std::vector<ControlPermission> permissions_;
};

SessionState& session_state();

}  // namespace libkestrine::ipc
