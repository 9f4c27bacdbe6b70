#pragma once
// The process-wide option maps that the custom-client configuration fills once at start, the
// four key lists that decide which map a supplied key belongs to, and the routing between them.
// After start-up the maps are only read; each has its own reader-writer lock.
#include <array>
#include <map>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "qvb_common/config/lock_order.h"
#include "qvb_common/config/option_index.h"

namespace qvb_common::config {

using OptionValues = std::map<std::string, std::string>;

enum class OptionMap {
  default_settings,
  override_settings,
  default_local_settings,
  override_local_settings,
  default_display_settings,
  override_display_settings,
  buildin_settings,
  hard_settings,
};

// Per-session display settings.
inline constexpr auto keys_display_settings = std::to_array<std::string_view>({
    "view_only", "show_monitors_toolbar", "collapse_toolbar", "show_remote_cursor",
    "follow_remote_cursor", "follow_remote_window", "zoom-cursor", "show_quality_monitor",
    "disable_audio", "enable-file-copy-paste", "disable_clipboard", "lock_after_session_end",
    "privacy_mode", "touch-mode", "i444", "reverse_mouse_wheel", "swap-left-right-mouse",
    "displays_as_individual_windows", "use_all_my_displays_for_the_remote_session", "view_style",
    "terminal-persistent", "scroll_style", "edge-scroll-edge-thickness", "image_quality",
    "custom_image_quality", "custom-fps", "codec-preference", "sync-init-clipboard",
    "trackpad-speed",
});

// The local option that makes the UI send its HTTP requests through the core's HTTP client.
inline constexpr std::string_view kUseCoreHttpClientKey = "use-core-http-client";

// Per-user local preferences.
inline constexpr auto keys_local_settings = std::to_array<std::string_view>({
    "theme", "lang", "enable-confirm-closing-tabs", "enable-open-new-connections-in-tabs",
    "use-texture-render", "allow-d3d-render", "sync-ab-with-recent-sessions", "sync-ab-tags",
    "filter-ab-by-intersection", "remote-menubar-drag-left", "remote-menubar-drag-right",
    "hideAbTagsPanel", "remoteMenubarState", "peer-sorting", "peer-tab-index", "peer-tab-order",
    "peer-tab-visible", "peer-card-ui-type", "current-ab-name", "disable-floating-window",
    "floating-window-size", "floating-window-untouchable", "floating-window-transparency",
    "floating-window-svg", "keep-screen-on", "keep-awake-during-outgoing-sessions",
    "disable-group-panel", "disable-discovery-panel", "pre-elevate-service",
    "allow-remote-cm-modification", "allow-sync-clipboard-between-sessions",
    "enable-check-update", "printer-incomming-job-action", "allow-printer-auto-print",
    "printer-selected-name", "allow-auto-record-outgoing", "hide-recording-button",
    "video-save-directory", "enable-tcp-punch", "enable-udp-punch", "enable-ipv6-punch",
    "enable-port-forward-mux", "enable-webrtc", "relay-fallback-delay", "touch-mode",
    "show-virtual-mouse", "show-virtual-joystick", kUseCoreHttpClientKey, "allow-ask-for-note",
});

// General options.
inline constexpr auto keys_settings = std::to_array<std::string_view>({
    "access-mode", "enable-keyboard", "enable-clipboard", "enable-file-transfer", "enable-camera",
    "enable-terminal", "enable-remote-printer", "enable-audio", "enable-tunnel",
    "enable-remote-restart", "enable-record-session", "enable-block-input", "enable-privacy-mode",
    "allow-scope-violation-close", "allow-scope-violation-alarm",
    "allow-remote-config-modification", "allow-numeric-one-time-password",
    "enable-lan-discovery", "direct-server", "direct-access-port", "whitelist", "id-whitelist",
    "allow-auto-disconnect", "auto-disconnect-timeout", "allow-only-conn-window-open",
    "allow-auto-record-incoming", "windows-service-video-save-directory", "enable-abr",
    "allow-remove-wallpaper", "allow-always-software-render", "enable-hwcodec", "approve-mode",
    "verification-method", "temporary-password-length", "proxy-url", "proxy-username",
    "proxy-password", "custom-rendezvous-server", "api-server", "key", "allow-websocket",
    "websocket-port", "preset-address-book-name", "preset-address-book-tag",
    "preset-address-book-alias", "preset-address-book-password", "preset-address-book-note",
    "preset-device-username", "preset-device-name", "preset-note", "enable-directx-capture",
    "enable-android-software-encoding-half-scale", "enable-trusted-devices",
    "trusted-device-expiration-days", "relay-server", "ice-servers", "disable-udp",
    "allow-insecure-tls-fallback", "keep-awake-during-incoming-sessions", "allow-auto-update",
    "allow-kcp-congestion-control", "allow-webrtc-congestion-control",
});

// Switches that only the custom-client configuration sets.
inline constexpr auto keys_buildin_settings = std::to_array<std::string_view>({
    "display-name", "avatar", "preset-device-group-name", "preset-user-name",
    "preset-strategy-name", "remove-preset-password-warning", "hide-general-settings",
    "hide-security-settings", "hide-network-settings", "hide-server-settings",
    "hide-proxy-settings", "hide-remote-printer-settings", "hide-websocket-settings",
    "hide-stop-service", "hide-username-on-card", "hide-help-cards", "default-connect-password",
    "hide-tray", "one-way-clipboard-redirection", "allow-logon-screen-password",
    "allow-deep-link-password", "allow-deep-link-server-settings", "one-way-file-transfer",
    "allow-https-21114", "allow-hostname-as-id", "register-device", "hide-powered-by-me",
    "main-window-always-on-top", "file-transfer-max-files", "disable-change-permanent-password",
    "disable-change-id", "disable-unlock-pin", "use-raw-tcp-for-api",
    "enable-perm-change-in-accept-window", "hide-elevate-button-in-accept-window",
    "allow-command-line-settings-when-settings-disabled",
});

static_assert(keys_display_settings.size() == 29);
static_assert(keys_local_settings.size() == 49);
static_assert(keys_settings.size() == 62);
static_assert(keys_buildin_settings.size() == 36);

// The value under a key, copied out under the map's read lock.
std::optional<std::string> lookup(OptionMap map, std::string_view key);
// Whether the map holds `key` with exactly `value`, compared under the map's read lock.
bool holds_value(OptionMap map, std::string_view key, std::string_view value);

// A copy of the whole map, taken under its read lock.
OptionValues copy_of(OptionMap map);

namespace detail {

struct GuardedOptionMap {
  std::shared_mutex mutex;
  OptionValues values;
  OptionIndex index;  // of `values`, rebuilt under the write lock after every change
};

inline constexpr std::size_t kOptionMapCount = 8;

// Defined here so that a read, which takes up to three locks, makes no call but the locks'.
inline GuardedOptionMap& guarded_option_map(OptionMap map) {
  static std::array<GuardedOptionMap, kOptionMapCount> maps;
  return maps[static_cast<std::size_t>(map)];
}

constexpr LockRank lock_rank_of(OptionMap map) {
  switch (map) {
    case OptionMap::override_settings:
    case OptionMap::override_local_settings:
    case OptionMap::override_display_settings: return LockRank::override_map;
    default: return LockRank::other_map;
  }
}

}  // namespace detail

// Holds a map's read lock for as long as it lives, for readers that must look at two maps
// while both are locked (the layered option read). Take them in the order the readers agree on.
class OptionMapReadLock {
 public:
  explicit OptionMapReadLock(OptionMap map)
      : rank_(detail::lock_rank_of(map)), map_(detail::guarded_option_map(map)), lock_(map_.mutex) {}
  OptionMapReadLock(const OptionMapReadLock&) = delete;
  OptionMapReadLock& operator=(const OptionMapReadLock&) = delete;

  const OptionValues& values() const { return map_.values; }
  std::optional<std::string> find(std::string_view key) const;
  // The value in place, valid while this lock is held; nullptr when the key is absent.
  const std::string* find(const detail::OptionKey& key) const { return map_.index.find(key); }

 private:
  detail::LockRankCheck rank_;
  detail::GuardedOptionMap& map_;
  std::shared_lock<std::shared_mutex> lock_;
};

// Sorts the entries of a decoded custom-client configuration (a JSON object) into the maps:
// "default-settings" into the default set, then "override-settings" into the override set,
// each by the key lists; every other top-level text except "app-name" into hard_settings.
// Anything that is not an object changes nothing.
void route_custom_client_settings(const nlohmann::json& config);

}  // namespace qvb_common::config
