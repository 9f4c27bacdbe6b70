#include "qvb_common/log.h"

#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace qvb_common::log {
namespace {

struct Filter {
  spdlog::level::level_enum default_level = spdlog::level::debug;
  std::vector<std::pair<std::string, spdlog::level::level_enum>> entries;
};

struct Registry {
  std::mutex mutex;
  Filter filter;
  std::map<std::string, std::shared_ptr<spdlog::logger>, std::less<>> loggers;
  std::shared_ptr<spdlog::sinks::dist_sink_mt> sink = std::make_shared<spdlog::sinks::dist_sink_mt>();
};

// Never destroyed: detached threads (network tests, WebRTC runtime, key-pair store) may still log
// while the process runs its exit handlers.
Registry& registry() {
  static Registry* r = new Registry;
  return *r;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

bool parse_level(std::string_view text, spdlog::level::level_enum& out) {
  static const std::pair<std::string_view, spdlog::level::level_enum> names[] = {
      {"trace", spdlog::level::trace}, {"debug", spdlog::level::debug},
      {"info", spdlog::level::info},   {"warn", spdlog::level::warn},
      {"error", spdlog::level::err},   {"off", spdlog::level::off}};
  for (auto& [name, lvl] : names) {
    if (text.size() == name.size() &&
        std::equal(text.begin(), text.end(), name.begin(),
                   [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == b; })) {
      out = lvl;
      return true;
    }
  }
  return false;
}

Filter parse_filter(std::string_view text) {
  Filter f;
  while (!text.empty()) {
    auto comma = text.find(',');
    auto item = trim(text.substr(0, comma));
    text = comma == std::string_view::npos ? std::string_view{} : text.substr(comma + 1);
    if (item.empty()) continue;
    auto eq = item.find('=');
    spdlog::level::level_enum lvl;
    if (eq == std::string_view::npos) {
      if (parse_level(item, lvl)) f.default_level = lvl;
      // A bare module path enables everything for it.
      else f.entries.emplace_back(std::string(item), spdlog::level::trace);
    } else if (parse_level(trim(item.substr(eq + 1)), lvl)) {
      f.entries.emplace_back(std::string(trim(item.substr(0, eq))), lvl);
    }
  }
  return f;
}

spdlog::level::level_enum level_locked(const Filter& f, std::string_view target) {
  std::size_t best = 0;
  auto level = f.default_level;
  bool found = false;
  for (auto& [path, lvl] : f.entries) {
    bool matches = target == path ||
                   (target.size() > path.size() + 1 && target.substr(0, path.size()) == path &&
                    target.substr(path.size(), 2) == "::");
    if (matches && (!found || path.size() >= best)) {
      best = path.size();
      level = lvl;
      found = true;
    }
  }
  return level;
}

}  // namespace

std::shared_ptr<spdlog::sinks::dist_sink_mt> shared_sink() { return registry().sink; }

std::shared_ptr<spdlog::logger> logger(std::string_view target) {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  if (auto it = r.loggers.find(target); it != r.loggers.end()) return it->second;
  auto l = std::make_shared<spdlog::logger>(std::string(target), r.sink);
  l->set_level(level_locked(r.filter, target));
  r.loggers.emplace(std::string(target), l);
  return l;
}

void set_filter(std::string_view filter) {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  r.filter = parse_filter(filter);
  for (auto& [name, l] : r.loggers) l->set_level(level_locked(r.filter, name));
}

}  // namespace qvb_common::log
