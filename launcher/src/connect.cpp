#include "connect.h"

#include <sys/stat.h>

#include <chrono>
#include <thread>
#include <vector>

#include "account_client.h"
#include "file_io.h"
#include "installed_product.h"
#include "peers.h"
#include "product_settings.h"
#include "state.h"
#include "text_util.h"
#include "toml_editor.h"

namespace launcher {

namespace fs = std::filesystem;

namespace {

// The product's own helpers that share its executable: never a window the user sees.
constexpr std::string_view kNotWindows[] = {"--server", "--service", "--tray", "--cm"};

std::optional<unsigned> mode_of(const fs::path& file) {
  struct stat info {};
  if (::stat(file.c_str(), &info) != 0) return std::nullopt;
  return static_cast<unsigned>(info.st_mode & 0777);
}

// The file's text; empty when it does not exist; the system's text when it exists but cannot be read.
tl::expected<std::string, std::string> read_peer_file(const fs::path& file) {
  std::error_code error;
  if (fs::symlink_status(file, error).type() == fs::file_type::not_found) return std::string();
  return read_existing_file(file);
}

bool is_decimal(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

std::optional<std::uint64_t> decimal(std::string_view text) {
  // Twenty digits could overflow; no elapsed time of a real process comes near that.
  if (!is_decimal(text) || text.size() > 18) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) value = value * 10 + static_cast<std::uint64_t>(c - '0');
  return value;
}

void wait_a_second(const CommandContext& context) {
  using namespace std::chrono_literals;
  if (context.sleep) {
    context.sleep(1000ms);
  } else {
    std::this_thread::sleep_for(1s);
  }
}

}  // namespace

std::optional<fs::path> peer_settings_file(const Layout& layout, std::string_view id) {
  const auto user = user_settings_file(layout);
  if (!user || !user->has_parent_path()) return std::nullopt;
  return user->parent_path() / "peers" / (std::string(id) + ".toml");
}

tl::expected<void, std::string> store_display_options(const Layout& layout, const ConnectRequest& request) {
  // The id becomes a file name: only a checked one may get here.
  if (!is_peer_id(request.id)) return tl::unexpected(std::string(account_text::kBadPeerId));
  const auto file = peer_settings_file(layout, request.id);
  if (!file) return tl::unexpected(std::string(product_text::kNoConfigFolder));
  if (auto folder = create_private_directories(file->parent_path()); !folder) return tl::unexpected(folder.error());

  auto text = read_peer_file(*file);
  if (!text) return tl::unexpected(text.error());
  auto editor = TomlEditor::parse(std::move(*text));
  if (!editor) return tl::unexpected(editor.error());

  const std::string split = request.split ? "Y" : "";
  for (const auto& [key, value] : {
           std::pair<const char*, std::string>{"view_style", toml_string(request.stretch ? "stretch" : "adaptive")},
           {"privacy_mode", request.privacy ? "true" : "false"},
           {"displays_as_individual_windows", toml_string(split)},
           {"use_all_my_displays_for_the_remote_session", toml_string(split)},
       }) {
    if (auto set = editor->set_root_value(key, value); !set) return tl::unexpected(set.error());
  }
  if (auto set = editor->set_string("options", "collapse_toolbar", "Y"); !set) return tl::unexpected(set.error());
  // The edit keeps the document valid; checked anyway so that the product never reads a broken file.
  if (auto check = TomlEditor::parse(editor->text()); !check) return tl::unexpected(check.error());
  return write_file_atomically(*file, editor->text(), mode_of(*file).value_or(0600));
}

std::optional<ProcessLine> split_process_line(std::string_view line) {
  std::vector<std::string_view> words;
  std::size_t at = 0;
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; };
  while (at < line.size()) {
    while (at < line.size() && blank(line[at])) ++at;
    const std::size_t begin = at;
    while (at < line.size() && !blank(line[at])) ++at;
    if (at > begin) words.push_back(line.substr(begin, at - begin));
  }
  if (words.size() < 3) return std::nullopt;
  ProcessLine result{std::string(words[0]), std::string(words[1]), std::string(words[2])};
  for (std::size_t i = 3; i < words.size(); ++i) {
    result.command += ' ';
    result.command += words[i];
  }
  return result;
}

std::optional<std::uint64_t> elapsed_seconds(std::string_view elapsed) {
  std::uint64_t days = 0;
  std::string_view clock = elapsed;
  if (const auto dash = elapsed.find('-'); dash != std::string_view::npos) {
    const auto parsed = decimal(elapsed.substr(0, dash));
    if (!parsed) return std::nullopt;
    days = *parsed;
    clock = elapsed.substr(dash + 1);
  }
  std::uint64_t seconds = 0;
  for (;;) {
    const auto colon = clock.find(':');
    const auto piece = decimal(clock.substr(0, colon));
    if (!piece) return std::nullopt;
    seconds = seconds * 60 + *piece;
    if (colon == std::string_view::npos) break;
    clock = clock.substr(colon + 1);
  }
  return seconds + days * 86400;
}

int end_stale_windows(const CommandContext& context, const fs::path& exe) {
  const auto marker = login_marker(context.layout);
  if (!marker || context.processes == nullptr) return 0;
  std::error_code error;
  const auto changed = fs::last_write_time(*marker, error);
  if (error) return 0;
  const auto now = fs::file_time_type::clock::now();
  if (changed > now) return 0;
  const auto age = static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(now - changed).count());

  auto listing = context.processes->run({kPsTool, {"-x", "-o", "pid=,etime=,command="}, std::nullopt});
  if (!listing) return 0;
  const std::string text = utf8_lossy(listing->out);
  const std::string exe_text = exe.native();

  int ended = 0;
  std::size_t from = 0;
  while (from <= text.size()) {
    const auto end = text.find('\n', from);
    const std::string_view line(text.data() + from, (end == std::string::npos ? text.size() : end) - from);
    from = end == std::string::npos ? text.size() + 1 : end + 1;

    const auto process = split_process_line(line);
    if (!process || process->command.rfind(exe_text, 0) != 0) continue;
    const std::string_view rest = std::string_view(process->command).substr(exe_text.size());
    // ".../MacOS/KestrineHelper" is another program, not a window of the product.
    if (!rest.empty() && rest.front() != ' ') continue;
    bool helper = false;
    for (std::string_view flag : kNotWindows) helper = helper || rest.find(flag) != std::string_view::npos;
    if (helper) continue;
    // The pid becomes an argument of kill: only digits, so it can never read as an option.
    if (!is_decimal(process->pid)) continue;
    const auto running = elapsed_seconds(process->elapsed);
    if (!running || *running <= age) continue;
    auto killed = context.processes->run({kKillTool, {process->pid}, std::nullopt});
    if (killed && killed->exit_code == 0) ++ended;
  }
  if (ended > 0) {
    wait_a_second(context);
    log_line(context, connect_text::kStaleEnded);
  }
  return ended;
}

CommandResult connect(const CommandContext& context, const ConnectRequest& request) {
  // The id becomes an argument of the product: one that starts with "-" would be read as a switch.
  if (!is_peer_id(request.id) || request.id.front() == '-') {
    return tl::unexpected(std::string(account_text::kBadPeerId));
  }
  // Nothing is written or started for a session that could not carry the password.
  if (context.settings.shared_password.empty()) return tl::unexpected(std::string(kNoSharedPasswordText));
  auto exe = kestrine_exe(context.layout);
  if (!exe) return tl::unexpected(exe.error());

  if (auto stored = store_display_options(context.layout, request); !stored) {
    log_line(context, connect_text::kOptionsNotStored + stored.error());
  }
  (void)write_user_options(context.layout, context.settings);

  const State state = load_state(context.layout);
  auto client = http();
  if (!client) return tl::unexpected(client.error());
  auto reply = client->send(get_request(context.settings.api_base + "/api/user/info", state.token));
  if (reply && reply->status == 401) {
    log_line(context, connect_text::kExpiredLog);
    return tl::unexpected(std::string(connect_text::kExpired));
  }

  tl::expected<void, std::string> login =
      context.product_login != nullptr ? context.product_login->write_kestrine_login(state.username, state.token)
                                       : write_kestrine_login(context.layout, state.username, state.token);
  if (!login) log_line(context, connect_text::kLoginNotWritten + login.error());

  end_stale_windows(context, *exe);

  ProcessCall call{exe->native(), {request.rdp ? "--rdp" : "--connect", request.id, "--password",
                                   context.settings.shared_password},
                   std::nullopt};
  if (request.relay) call.args.push_back("--relay");
  log_line(context, "连接 " + request.id + "（relay=" + (request.relay ? "true" : "false") +
                        "，rdp=" + (request.rdp ? "true" : "false") + "），已带上共用访问密码");
  if (context.processes == nullptr) return tl::unexpected(std::string(connect_text::kStartFailed));
  if (auto started = context.processes->spawn(call); !started) {
    log_line(context, connect_text::kStartFailed + started.error());
    return tl::unexpected(connect_text::kStartFailed + started.error());
  }
  return Json(nullptr);
}

}  // namespace launcher
