#pragma once
// The users that have a graphical login session on this computer, as the uids whose per-user
// server must be asked before an update: the users logged in (as "who" lists them) whose
// graphical domain exists, and the console owner. Never empty: with nobody else, uid 0 (the
// login window) is in it.
#include <paths.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace libkestrine::updater {

inline constexpr std::string_view kUpdaterLogTarget = "libkestrine::updater";

// What the list is built from, in the shape the system's tools give it.
class GuiSessionSystem {
 public:
  virtual ~GuiSessionSystem() = default;

  // What "who" prints: a line per login with the user name as its first word; nothing when it
  // cannot be read.
  virtual std::optional<std::string> who_output() = 0;
  // What "id -u" prints for the user name; nothing when it cannot be asked. The name comes from
  // the login records, so it must never reach a program where it could be read as an option.
  virtual std::optional<std::string> user_id_output(std::string_view user_name) = 0;
  // Whether the user has a graphical login domain ("launchctl print gui/<uid>" exits with 0).
  virtual bool has_gui_domain(std::uint32_t uid) = 0;
  // The owner of the console; nothing when it cannot be read.
  virtual std::optional<std::uint32_t> console_owner_uid() = 0;
};

// The answers of this machine, all found in-process: the login records of the utmp file, the
// user database, the session records of the login manager (a graphical session is one of type
// x11, wayland or mir that is not closing) and the owner of the console device.
class LinuxGuiSessionSystem final : public GuiSessionSystem {
 public:
  explicit LinuxGuiSessionSystem(std::filesystem::path utmp_file = _PATH_UTMP,
                                 std::filesystem::path session_dir = "/run/systemd/sessions");

  std::optional<std::string> who_output() override;
  std::optional<std::string> user_id_output(std::string_view user_name) override;
  bool has_gui_domain(std::uint32_t uid) override;
  std::optional<std::uint32_t> console_owner_uid() override;

 private:
  std::filesystem::path utmp_file_;
  std::filesystem::path session_dir_;
};

// An unsigned 32-bit decimal number: an optional "+", then one or more digits and nothing else.
std::optional<std::uint32_t> parse_uid_text(std::string_view text);

// The first word of each line ("\n" ends a line, a "\r" before it is dropped), in order; lines
// without a word are skipped. Bytes that are not UTF-8 are replaced first.
std::vector<std::string> logged_in_user_names(std::string_view who_output);

// The uids in increasing order, each once. Failures only leave a uid out.
std::vector<std::uint32_t> gui_session_uids(GuiSessionSystem& system);
// The same for this machine.
std::vector<std::uint32_t> gui_session_uids();

}  // namespace libkestrine::updater
