// The stand-in core's English texts: every key the UI hands to `translate`, kept here in one table
// rather than beside the handlers. A key that names a text (desk_tip, enable-2fa-title, JumpLink)
// has its wording below; a key that is already the English sentence or label reads as it is. A
// key with neither answers itself, as a real core does for a key its language lacks.
#include "standin_translations.h"

#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#ifndef KESTRINE_HELP_PAGES_URL
#error "KESTRINE_HELP_PAGES_URL names the help pages' address"
#endif

namespace kestrine::standin {

namespace {

using Entry = std::pair<std::string_view, std::string_view>;

// The help pages' address is a build setting, like the product's other public addresses.
constexpr std::string_view kHelpPages = KESTRINE_HELP_PAGES_URL;

// Keys that name a text. "{Kestrine}" in a text stands for the product's name; "{}" in a key and
// its text stands for a value the UI puts in the key (see kTemplates).
constexpr Entry kTexts[] = {
    {"ab_web_console_tip", "Manage address books in the web console"},
    {"accept_and_elevate_btn_tooltip", "Accept the connection and raise the session to administrator rights."},
    {"agreement_tip", "By installing, you accept the license agreement."},
    {"allow-insecure-tls-fallback-tip",
     "When a secure connection to the server cannot be verified, retry without checking its certificate."},
    {"allow-only-conn-window-open-tip", "Accept sessions only while the {Kestrine} window is open"},
    {"allow-remote-toolbar-docking-any-edge", "Let the remote toolbar dock at any edge"},
    {"api_server_connection_tip",
     "This API server is reached over plain HTTP: logins travel unencrypted. Use https:// if it can."},
    {"api_server_empty_tip",
     "With no API server set, the one derived from the ID server is reached over plain HTTP: logins travel "
     "unencrypted."},
    {"auto_disconnect_option_tip", "Close idle incoming sessions automatically"},
    {"cancel-2fa-confirm-tip", "Turn off two-factor authentication?"},
    {"cancel-bot-confirm-tip", "Turn off the Telegram bot?"},
    {"clear_Wayland_screen_selection_tip", "Forget the screen chosen for sharing, so the next session asks again."},
    {"config_acc", "To control this computer from afar, allow {Kestrine} to use accessibility."},
    {"config_input", "To take keyboard and mouse input from afar, allow {Kestrine} to monitor input."},
    {"config_screen", "To share this screen, allow {Kestrine} to record the screen."},
    {"confirm_clear_Wayland_screen_selection_tip", "Clear the Wayland screen selection?"},
    {"confirm_clear_whitelist_tip", "Remove every entry from the whitelist?"},
    {"confirm_remove_unlock_pin_tip", "Remove the unlock PIN?"},
    {"connecting_status", "Connecting to the network..."},
    {"default_proxy_tip", "The default protocol and port are Socks5 and 1080."},
    {"desk_tip", "Your desktop can be reached with this ID and password."},
    {"digit", "a digit"},
    {"disable-udp-tip", "Connect over TCP only."},
    {"display_is_plugged_out_msg", "The display was unplugged; switched to the first display."},
    {"dont-show-again-tip", "Don't show this again"},
    {"download-new-version-failed-tip",
     "The download failed. Try again, or get the new version from the download page."},
    {"elevation_username_tip", "User name, or domain\\user name"},
    {"empty_address_book_tip", "This address book has no devices yet."},
    {"empty_favorite_tip", "No favorites yet. Add a device from its card's menu."},
    {"empty_lan_tip", "No devices found on the local network."},
    {"empty_recent_tip", "No recent sessions yet. Connect to a device and it appears here."},
    {"enable-2fa-desc",
     "Scan the QR code with an authenticator app, then enter the code it shows to turn on two-factor authentication."},
    {"enable-2fa-title", "Two-factor authentication"},
    {"enable-bot-desc", "Enter the token of your Telegram bot; it sends you a code at each login."},
    {"enable-bot-tip", "Get the login codes from a Telegram bot"},
    {"enable-trusted-devices-tip", "Devices you trust skip the two-factor check."},
    {"enter-2fa-title", "Two-factor code"},
    {"exceed_max_devices", "The address book holds as many devices as it may."},
    {"id_change_tip", "Use 6 to 16 characters: letters, digits, underscores and hyphens; begin with a letter."},
    {"id_input_tip",
     "Enter an ID, a direct IP address, or a domain with a port (<domain>:<port>).\n"
     "To reach a device on another server, add \"@<server>?key=<key>\"."},
    {"id_whitelist_caveat_tip", "An ID can change; an entry may then let in another device."},
    {"id_whitelist_tip", "Only the IDs listed here may connect."},
    {"id_whitelist_wildcard_tip", "A * stands for any characters, such as 123*."},
    {"identical_file_tip", "The two files are identical."},
    {"info", "Information"},
    {"input note here", "Write a note here"},
    {"install-directory-not-empty-tip", "The folder is not empty. Install into it anyway?"},
    {"install_daemon_tip", "To start with the system, {Kestrine} needs its system service installed."},
    {"invalid_http", "must begin with http:// or https://"},
    {"JumpLink", "Open"},
    {"keep-awake-during-incoming-sessions-label", "Keep this computer awake during incoming sessions"},
    {"keep-awake-during-outgoing-sessions-label", "Keep this computer awake during outgoing sessions"},
    {"{} Update", "{} Update"},
    {"{}-to-update-tip", "{} closes now and installs the new version."},
    {"length %min% to %max%", "%min% to %max% characters"},
    {"logout_tip", "Are you sure you want to log out?"},
    {"lowercase", "a lower-case letter"},
    {"network_error_tip", "Check your network connection, then retry."},
    {"new-version-of-{}-tip", "A new version of {} is available"},
    {"no fingerprints", "No fingerprint yet"},
    {"no_audio_input_device_tip", "No audio input device found."},
    {"not_close_tcp_tip", "Don't close this window while you are using the tunnel"},
    {"not_ready_status", "Not ready. Check your network connection."},
    {"note-at-conn-end-tip", "Ask for a note when a connection ends"},
    {"one-way-file-transfer-tip", "The remote side allows file transfer in one direction only."},
    {"or", "or"},
    {"os-password-stored-tip", "A password is stored; leave the field empty to keep it."},
    {"outgoing_only_desk_tip", "This build only connects to other computers; nobody can connect to this one."},
    {"password-hidden-tip", "A permanent password is set; it is hidden."},
    {"port-forward-mux-tip", "Carry every forwarded port of a peer over one connection."},
    {"powered_by_me", "Powered by {Kestrine}"},
    {"preset-password-in-use-tip", "The preset password is in use."},
    {"preset_password_warning",
     "This computer still uses a preset password that others may know. Set your own permanent password."},
    {"print-incoming-job-confirm-tip", "The remote computer sends a print job. Print it on this computer?"},
    {"privacy_mode_impl_mag_tip", "Mode 1 (screen magnifier)"},
    {"privacy_mode_impl_virtual_display_tip", "Mode 2 (virtual display)"},
    {"proxy-password-stored-tip", "A password is stored; leave the field empty to keep it."},
    {"pull_ab_failed_tip", "The address book could not be refreshed"},
    {"pull_group_failed_tip", "The device list could not be refreshed"},
    {"push_ab_failed_tip", "The address book could not be saved to the server"},
    {"rel-mouse-exit-{}-tip", "Press {} to leave relative mouse mode"},
    {"rel-mouse-lock-failed-tip", "The pointer could not be locked; relative mouse mode is off"},
    {"rel-mouse-not-ready-tip", "Relative mouse mode is not ready yet; try again in a moment"},
    {"rel-mouse-not-supported-peer-tip", "The remote computer does not support relative mouse mode"},
    {"rel-mouse-permission-lost-tip", "Keyboard permission was withdrawn; relative mouse mode is off"},
    {"relay-fallback-delay-tip", "How long a direct connection is tried before the relay takes over."},
    {"relay_hint_tip", "A direct connection may be blocked; you can connect through the relay server."},
    {"remember-wayland-keyboard-choice-tip", "Remember this choice for this device"},
    {"request_elevation_tip", "You can also ask the remote user to accept the elevation."},
    {"resolution_custom_tip", "Custom resolution"},
    {"resolution_fit_local_tip", "Fit the local resolution"},
    {"resolution_original_tip", "Original resolution"},
    {"save-settings-tip", "Remember this choice"},
    {"screenshot-action-tip", "Save the screenshot to a file or copy it to the clipboard."},
    {"screenshot-merged-screen-not-supported-tip", "A screenshot of all displays at once is not supported."},
    {"ScrollAuto", "Scroll automatically"},
    {"Scrollbar", "Scroll bars"},
    {"ScrollEdge", "Scroll at the edges"},
    {"server-oss-not-support-tip", "Your server may not support this."},
    {"setup_server_tip", "for a faster connection, set up your own server"},
    {"share_warning_tip", "Everybody who can read this address book can see the fields above."},
    {"shortcut-already-bound-to", "Already used by"},
    {"shortcut-key-not-supported", "{} cannot be used in a shortcut"},
    {"shortcut-must-include-modifiers", "The combination must include {}"},
    {"shortcut-page-description",
     "Key combinations that run an action in a remote session. Each needs Cmd, Control, Option or Shift."},
    {"shortcut-passthrough-tip", "Combinations not bound here go to the remote computer."},
    {"shortcut-recording-instruction", "Press the key combination for this action."},
    {"shortcut-recording-press-keys-tip", "Press a key together with a modifier"},
    {"shortcut-reset-confirm-tip", "Replace every shortcut with the defaults?"},
    {"show_monitors_tip", "Show the monitors in the toolbar"},
    {"Slogan_tip", "Made for the people who help from afar."},
    {"still_click_uac_tip", "The remote user still has to confirm the elevation prompt."},
    {"swap-left-right-mouse", "Swap left and right mouse buttons"},
    {"sync-clipboard-between-sessions-tip", "Share the clipboard between the sessions of this computer."},
    {"synced_peer_readded_tip", "A deleted device is in your recent sessions; the sync will add it back."},
    {"terminal-admin-login-tip", "Sign in with an administrator account of the remote computer."},
    {"terminal-clipboard-write-tip", "A program in the terminal wants to copy text to your clipboard."},
    {"texture_render_tip", "Draw the remote picture with the graphics card; turn off if the picture flickers."},
    {"upgrade_kestrine_vantile_to_{}_tip", "Upgrade the server to version {} or later for this feature."},
    {"uppercase", "an upper-case letter"},
    {"use-the-default-printer-tip", "Use the default printer"},
    {"use-the-selected-printer-tip", "Use the selected printer"},
    {"verification_tip", "A verification code was sent to your email address; enter it to sign in."},
    {"verify_kestrine_password_tip", "Enter the {Kestrine} password of the remote computer."},
    {"wait_accept_uac_tip", "Waiting for the remote user to accept the elevation prompt."},
    {"wayland-keyboard-input-consent-tip",
     "The remote desktop asks its user to allow keyboard input first. Allow it there, then try again."},
    {"wayland-keyboard-input-disabled-tip", "Keyboard input to this Wayland session is off"},
    {"wayland-keyboard-input-reset-choice-tip", "Reset the Wayland keyboard choice"},
    {"websocket_tip", "Only relayed connections work over WebSocket."},
    {"whitelist_cidr_tip", "An entry can be an address or a range in CIDR form, such as 192.168.1.0/24."},
    {"whitelist_sep", "Separate entries with commas, semicolons, spaces or new lines."},
    {"whitelist_tip", "Only the IP addresses listed here may connect."},
    {"wrong-2fa-code", "The code is wrong. Check the time on your device and try again."},
};

// Help pages: the key's text is the page's address under the help pages.
constexpr Entry kHelpPageKeys[] = {
    {"doc_mac_permission", "/macos-permissions"},
};

// Keys the UI puts together around a value ("Downloading {Kestrine}", "#{2} monitor"): found under
// their form with "{}", whose text takes the values in order. Listed with kTexts when worded.
constexpr Entry kTemplates[] = {
    {"#{} monitor", "Monitor #{}"},
    {"Downloading {}", "Downloading {}"},
    {"Install {} Printer", "Install the {} printer"},
};

// Keys that are already the English label or sentence, and so their own text.
constexpr std::string_view kPlainKeys[] = {
    "2FA", "2FA code", "2FA code must be 6 digits.",
    "A program in the terminal wants to copy text to your clipboard.", "About", "About Kestrine",
    "Accept and Install", "Accept sessions via both", "Accept sessions via click", "Accept sessions via password",
    "Accessible devices", "Account", "Action", "Adaptive bitrate", "Add", "Add ID", "Add Tag", "Add to address book",
    "Add to Favorites", "Address book", "Adjust Window", "Alias", "All monitors", "Allow insecure TLS fallback",
    "Allow terminal apps to copy to clipboard", "allowed characters", "API Server", "Apply", "Apps",
    "Are you sure to close the connection?", "Are you sure you want to delete this empty directory?",
    "Are you sure you want to restart", "Ask the remote user for authentication", "Audio Input Device", "Auto",
    "Auto Login", "Automatically record incoming sessions", "Automatically record outgoing sessions", "AV1", "Back",
    "Balanced", "Bitrate", "Block user input", "Browser didn't open? Use the url below to sign in.", "Build Date",
    "Cancel", "Change", "Change Color", "Change ID", "Change Password", "Change Path", "Change view", "Chat",
    "Check for software update on startup", "Choose this if the remote account is administrator", "Chroma", "Clear",
    "Clear Wayland screen selection", "Clipboard is empty", "Close", "Close tab", "Codec", "Collapse toolbar",
    "Configure", "Configure shortcuts...", "Confirm before closing multiple tabs", "Confirm Delete", "Confirmation",
    "Connect", "Connect via relay", "Connected", "Connected, waiting for image...", "Connecting...", "Continue",
    "Continue with {", "Control Actions", "Control Remote Desktop", "Copied", "Copy Fingerprint", "Copy to clipboard",
    "Create Folder", "Create start menu shortcuts", "Custom", "Custom Image Quality", "Custom scale slider", "Dark",
    "Decline", "Decrease", "Default", "Default Codec", "Default Image Quality", "Default Scroll Style",
    "Default trackpad speed", "Default View Style", "Delay", "Delete", "Deny LAN discovery",
    "Direct and encrypted connection", "Direct and unencrypted connection", "Directory", "Disable clipboard",
    "Disconnect", "Disconnect all devices?", "Disconnected", "Discovered", "Dismiss", "Display", "Display Settings",
    "Do this for all conflicts", "Download", "Edit", "Edit note", "Edit Tag",
    "Email verification code must be 6 characters.", "Empty Password", "Empty Username", "Enable", "Enable audio",
    "Enable camera", "Enable clipboard", "Enable direct IP access", "Enable file copy and paste",
    "Enable file transfer", "Enable hardware codec", "Enable IPv6 P2P connection",
    "Enable keyboard shortcuts in remote session", "Enable keyboard/mouse", "Enable privacy mode",
    "Enable recording session", "Enable remote configuration modification", "Enable remote restart",
    "Enable TCP hole punching", "Enable TCP tunneling", "Enable terminal", "Enable trusted devices",
    "Enable UDP hole punching", "Enable WebRTC P2P connection", "End call", "End-user license agreement",
    "Enter Remote ID", "Error", "Exist in", "Exit Fullscreen", "Export Server Config",
    "Export server configuration successfully", "Failed", "Favorites", "File Transfer", "Fingerprint",
    "Follow remote cursor", "Follow remote window focus", "Follow System", "Forever", "FPS", "Full Access",
    "Full Control", "Fullscreen", "General", "Good image quality", "H264", "H265", "Hardware Codec", "Help",
    "Hide Toolbar", "Home", "HSV Color", "ID", "ID Server", "ID/Relay Server", "Image Quality",
    "Import server config", "Import server configuration successfully", "Incoming Print Job", "Increase",
    "Insert Ctrl + Alt + Del", "Insert Lock", "Installation", "Installation Path", "Invalid folder name",
    "Invalid format", "Invalid server configuration", "IP Whitelisting", "Keep terminal sessions on disconnect",
    "Key", "Keyboard", "Keyboard mode", "Keyboard Settings", "Keyboard shortcuts", "Language", "Legacy mode", "Light",
    "Linux", "Listening ...", "Local Computer", "Local keyboard type", "Local Port", "Lock after session end",
    "Logging in...", "Login", "Logout", "Manage trusted devices", "Map mode", "Me", "Microsoft", "Mobile Actions",
    "Monitor", "More", "Move tab to new window", "Multiple Windows sessions found", "Mute", "Name", "Network",
    "New Connection", "New RDP", "New tab", "No Displays", "No installation folder is chosen",
    "No transfers in progress", "Not a folder", "Not available yet", "Not delivered", "Note", "Numeric one-time password", "OK", "Ok", "One-time Password",
    "One-time password length", "Open connection in new tab", "Optimize reaction time", "OS Password", "Other",
    "Other Default Options", "Overwrite", "Owner", "Parent directory", "Pass-through to remote", "Password",
    "Password missed", "Password Required", "Permissions", "Personal", "PIN", "Pin Toolbar", "Platform",
    "Please confirm if you want to share your desktop?", "Please enter the folder name",
    "Please select the session you want to connect to", "Please switch to Display 1 first",
    "Please wait for the remote side to accept your session request...", "Plug out all", "Port", "Power",
    "Preparing for installation ...", "Primary Color", "Privacy mode", "Privacy Statement", "Prompt", "Quit",
    "Read-only", "Read/Write", "Ready", "Receive", "Recent sessions", "Reconnect", "Recording", "Refresh",
    "Refresh File", "Refresh Password", "Relative mouse mode", "Relay fallback delay in seconds", "Relay Server",
    "Relayed and encrypted connection", "Relayed and unencrypted connection", "Remember password", "Remote Computer",
    "Remote Host", "Remote ID", "Remote Port", "Remove", "Remove wallpaper during incoming sessions", "Rename",
    "Renew trust", "Replace", "Request access to your device", "Request approval", "Request Elevation",
    "Reset canvas", "Reset to defaults", "Resolution", "Restart remote device", "Retry",
    "Reuse one connection for port forwarding", "Reverse mouse wheel", "Run without install", "Save", "Save as",
    "Scale adaptive", "Scale custom", "Scale original", "Scale stretch", "Screen Share", "Search", "Search ID",
    "Security", "Security Alert", "Select", "Select All", "Select local keyboard type", "Select Monitor", "Selected",
    "Send", "Send clipboard keystrokes", "Server", "Service", "Session with %1", "Set Password",
    "Set permanent password", "Set PIN", "Set shared password", "Set shortcut", "Settings",
    "Show displays as individual windows", "Show Hidden Files", "Show monitor switch button on the main toolbar",
    "Show my cursor", "Show quality monitor", "Show remote cursor", "Show Toolbar", "Socks5/Http(s) Proxy", "Sort by",
    "Speed", "Start", "Start service", "Start session recording", "starts with a letter", "Stop",
    "Stop session recording", "Stored; leave empty to keep it", "Successful", "Swap control-command key",
    "Switch display", "Switch Sides", "Switch sides confirmation", "Switch to next display", "Switch to next tab",
    "Switch to previous display", "Switch to previous tab", "Sync clipboard between sessions", "System Sound", "Tags",
    "Take screenshot", "Taking screenshot", "Target Bitrate", "TCP tunneling", "Telegram bot", "Terminal", "Test",
    "Text chat", "The confirmation is not identical.", "The remote side does not permit recording", "Theme", "This file exists, skip or overwrite this file?",
    "This is irreversible!", "This PC", "Timeout in minutes", "Toggle fullscreen", "Toggle session recording",
    "Toggle Tags", "Toggle toolbar", "Token", "Total", "Trackpad speed", "Transfer file", "Translate mode",
    "Transmit the username and password of administrator", "True color (4:4:4)", "Trust duration (days)",
    "Trust this device", "Unblock user input", "Unlock Network Settings", "Unlock Security Settings",
    "Unlock with PIN", "Unpin Toolbar", "Unselect All", "Use all my displays for the remote session",
    "Use both passwords", "Use ID whitelisting", "Use IP Whitelisting", "Use one-time password",
    "Use permanent password", "Use texture rendering", "Use WebSocket", "Username", "Username missed", "Valid",
    "Verification code", "Verify", "Version", "View camera", "View Mode", "Virtual display", "Voice call",
    "Volume down", "Volume up", "VP8", "VP9", "Wait", "Waiting", "Warning", "Wayland", "Website", "Why this happens",
    "Write a message", "Wrong PIN", "Your Desktop", "Your new ID", "Zoom cursor",
};

void replaceAll(std::string& text, std::string_view from, std::string_view to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

// The product's name where a text (or a key that is its own text) names it as "{Kestrine}".
std::string withProductName(std::string_view text) {
  std::string out(text);
  replaceAll(out, "{Kestrine}", kProductName);
  return out;
}

}  // namespace

std::optional<std::string> englishText(std::string_view key) {
  // Asked for every label the UI draws: one look-up, built on first use.
  static const std::unordered_map<std::string_view, std::string> texts = [] {
    std::unordered_map<std::string_view, std::string> all;
    for (const auto& [k, path] : kHelpPageKeys) all.emplace(k, std::string(kHelpPages) + std::string(path));
    for (const auto& [k, text] : kTexts) all.emplace(k, withProductName(text));
    for (const auto& [k, text] : kTemplates) all.emplace(k, withProductName(text));
    for (std::string_view k : kPlainKeys) all.emplace(k, withProductName(k));
    return all;
  }();
  if (const auto it = texts.find(key); it != texts.end()) return it->second;
  // "Downloading {Kestrine}": the key's form with "{}" for each value, the values put back in order.
  std::string form;
  std::vector<std::string_view> values;
  for (size_t at = 0; at < key.size();) {
    const size_t open = key.find('{', at);
    const size_t close = open == std::string_view::npos ? open : key.find('}', open + 1);
    if (close == std::string_view::npos) {
      form.append(key.substr(at));
      break;
    }
    form.append(key.substr(at, open + 1 - at)).append("}");
    values.push_back(key.substr(open + 1, close - open - 1));
    at = close + 1;
  }
  if (values.empty()) return std::nullopt;
  const auto it = texts.find(form);
  if (it == texts.end()) return std::nullopt;
  std::string text = it->second;
  size_t at = 0;
  for (std::string_view value : values) {
    at = text.find("{}", at);
    if (at == std::string::npos) break;
    text.replace(at, 2, value);
    at += value.size();
  }
  return text;
}

std::string translateKey(std::string_view key) {
  if (auto text = englishText(key)) return std::move(*text);
  return withProductName(key);
}

}  // namespace kestrine::standin
