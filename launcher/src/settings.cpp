#include "settings.h"

#include "file_io.h"

#include <algorithm>
#include <cctype>
#include <sstream>

namespace launcher {

namespace {

std::string trim(std::string_view text) {
  const auto begin = text.find_first_not_of(" \t\r");
  if (begin == std::string_view::npos) return {};
  const auto end = text.find_last_not_of(" \t\r");
  return std::string(text.substr(begin, end - begin + 1));
}

bool all_of(const std::string& text, int (*pred)(int)) {
  return std::all_of(text.begin(), text.end(), [pred](unsigned char c) { return pred(c) != 0; });
}

bool is_base64_key(const std::string& text) {
  if (text.size() != 44 || text[43] != '=') return false;
  return std::all_of(text.begin(), text.end() - 1,
                     [](unsigned char c) { return std::isalnum(c) || c == '+' || c == '/'; });
}

bool is_http_base(const std::string& text) {
  const bool scheme = text.rfind("http://", 0) == 0 || text.rfind("https://", 0) == 0;
  return scheme && text.find("://") + 3 < text.size() && text.back() != '/' &&
         text.find_first_of(" \t\"'\\") == std::string::npos;
}

bool is_host(const std::string& text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](unsigned char c) {
    return std::isalnum(c) || c == '.' || c == '-' || c == ':' || c == '[' || c == ']';
  });
}

}  // namespace

LauncherSettings default_settings() {
  LauncherSettings settings;
  settings.server_host = LAUNCHER_DEFAULT_SERVER_HOST;
  settings.server_key = LAUNCHER_DEFAULT_SERVER_KEY;
  settings.api_base = LAUNCHER_DEFAULT_API_BASE;
  settings.update_base = LAUNCHER_DEFAULT_UPDATE_BASE;
  settings.update_public_key = LAUNCHER_DEFAULT_UPDATE_PUBLIC_KEY;
  if (settings.api_base.empty() && !settings.server_host.empty()) {
    settings.api_base = "http://" + settings.server_host + ":21114";
  }
  return settings;
}

tl::expected<LauncherSettings, std::string> parse_settings(const std::string& text, LauncherSettings settings) {
  std::istringstream lines(text);
  std::string line;
  int number = 0;
  bool api_base_given = false;
  while (std::getline(lines, line)) {
    ++number;
    const std::string content = trim(line);
    if (content.empty() || content[0] == '#') continue;
    const auto eq = content.find('=');
    if (eq == std::string::npos) return tl::unexpected("第 " + std::to_string(number) + " 行缺少“=”");
    const std::string key = trim(std::string_view(content).substr(0, eq));
    const std::string value = trim(std::string_view(content).substr(eq + 1));
    auto bad = [&] { return tl::unexpected("第 " + std::to_string(number) + " 行的 " + key + " 格式不对"); };
    if (key == "SERVER_HOST") {
      if (!is_host(value)) return bad();
      settings.server_host = value;
    } else if (key == "SERVER_KEY") {
      if (!is_base64_key(value)) return bad();
      settings.server_key = value;
    } else if (key == "API_BASE") {
      if (!is_http_base(value)) return bad();
      settings.api_base = value;
      api_base_given = true;
    } else if (key == "SHARED_PASSWORD") {
      if (value.size() != 16 || !all_of(value, std::isalnum)) return bad();
      settings.shared_password = value;
    } else if (key == "UPDATE_BASE") {
      if (!is_http_base(value)) return bad();
      settings.update_base = value;
    } else if (key == "UPDATE_PUBLIC_KEY") {
      if (value.size() != 64 || !all_of(value, std::isxdigit)) return bad();
      settings.update_public_key = value;
    } else {
      return tl::unexpected("第 " + std::to_string(number) + " 行有未知的设置 " + key);
    }
  }
  if (!api_base_given && !settings.server_host.empty() && std::string(LAUNCHER_DEFAULT_API_BASE).empty()) {
    settings.api_base = "http://" + settings.server_host + ":21114";
  }
  return settings;
}

tl::expected<LauncherSettings, std::string> load_settings(const std::filesystem::path& file) {
  std::error_code error;
  if (!std::filesystem::exists(file, error)) return default_settings();
  const auto text = read_file(file);
  if (!text) return tl::unexpected("读不了启动器设置文件 " + file.string());
  return parse_settings(*text, default_settings());
}

}  // namespace launcher
