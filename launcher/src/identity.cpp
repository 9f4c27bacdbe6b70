#include "identity.h"

#include <cctype>
#include <vector>

#include "file_io.h"
#include "installed_product.h"
#include "product_settings.h"
#include "text_util.h"

namespace launcher {

namespace {

// Lines as a reader sees them: split at line feeds, a carriage return before one dropped, and a final
// line feed does not start another line.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const auto lf = text.find('\n');
    std::string_view line = text.substr(0, lf);
    text.remove_prefix(lf == std::string_view::npos ? text.size() : lf + 1);
    if (lf != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
  }
  return lines;
}

bool all_digits(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

std::string_view trim_char(std::string_view text, char c) {
  while (!text.empty() && text.front() == c) text.remove_prefix(1);
  while (!text.empty() && text.back() == c) text.remove_suffix(1);
  return text;
}

std::string hardware_id(ProcessRunner& processes) {
  auto result = processes.run({kIoregTool, {"-rd1", "-c", "IOPlatformExpertDevice"}, std::nullopt});
  if (!result) return {};
  const std::string out = utf8_lossy(result->out);
  for (std::string_view line : lines_of(out)) {
    if (line.find("IOPlatformUUID") == std::string_view::npos) continue;
    // "IOPlatformUUID" = "<uuid>": the text between the third and the fourth double quote.
    std::vector<std::string_view> pieces;
    for (std::size_t begin = 0;;) {
      const auto quote = line.find('"', begin);
      pieces.push_back(line.substr(begin, quote == std::string_view::npos ? std::string_view::npos : quote - begin));
      if (quote == std::string_view::npos) break;
      begin = quote + 1;
    }
    return pieces.size() >= 4 ? b64(pieces[3]) : std::string();
  }
  return {};
}

// The id of the first "id = " line of a product identity file, when it is all digits.
std::optional<std::string> device_id_from_file(const std::filesystem::path& file) {
  const auto text = read_file(file);
  if (!text || !is_valid_utf8(*text)) return std::nullopt;
  for (std::string_view line : lines_of(*text)) {
    if (line.substr(0, 5) != "id = ") continue;
    std::string_view id = trim_char(trim_char(trim_whitespace(line.substr(5)), '\''), '"');
    if (all_digits(id)) return std::string(id);
    return std::nullopt;
  }
  return std::nullopt;
}

std::string device_id_from_product(const Layout& layout, ProcessRunner& processes) {
  auto exe = kestrine_exe(layout);
  if (!exe) return {};
  auto result = processes.run({exe->string(), {"--get-id"}, std::nullopt});
  if (!result) return {};
  const std::string out = utf8_lossy(result->out);
  const auto lines = lines_of(out);
  if (lines.empty()) return {};
  const std::string_view last = trim_whitespace(lines.back());
  return all_digits(last) ? std::string(last) : std::string();
}

}  // namespace

std::string computer_name(ProcessRunner& processes) {
  auto result = processes.run({kHostnameTool, {}, std::nullopt});
  if (!result) return {};
  const std::string out = utf8_lossy(result->out);
  std::string_view name = trim_whitespace(out);
  constexpr std::string_view kLocal = ".local";
  while (name.size() >= kLocal.size() && name.substr(name.size() - kLocal.size()) == kLocal) {
    name.remove_suffix(kLocal.size());
  }
  return std::string(name);
}

DeviceIds local_device_ids(const Layout& layout, ProcessRunner& processes) {
  DeviceIds ids;
  ids.hardware_id = hardware_id(processes);
  for (const auto& settings_file : kestrine_settings_files(layout)) {
    if (auto id = device_id_from_file(settings_file.parent_path() / "Kestrine.toml")) {
      ids.device_id = std::move(*id);
      return ids;
    }
  }
  ids.device_id = device_id_from_product(layout, processes);
  return ids;
}

std::optional<std::string> platform_uuid_from_machine_id(std::string_view machine_id) {
  machine_id = trim_whitespace(machine_id);
  if (machine_id.size() != 32) return std::nullopt;
  std::string uuid;
  for (std::size_t i = 0; i < machine_id.size(); ++i) {
    if (!std::isxdigit(static_cast<unsigned char>(machine_id[i]))) return std::nullopt;
    if (i == 8 || i == 12 || i == 16 || i == 20) uuid += '-';
    uuid += static_cast<char>(std::toupper(static_cast<unsigned char>(machine_id[i])));
  }
  return uuid;
}

std::string ioreg_platform_output(std::string_view platform_uuid) {
  return "+-o Stand-in  <class IOPlatformExpertDevice, id 0x100000110, registered, matched, active, busy 0, "
         "retain 30>\n"
         "  {\n"
         "    \"IOPlatformSerialNumber\" = \"0\"\n"
         "    \"IOPlatformUUID\" = \"" +
         std::string(platform_uuid) +
         "\"\n"
         "  }\n";
}

}  // namespace launcher
