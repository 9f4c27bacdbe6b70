#include "updater/global_events.h"

#include <map>
#include <mutex>
#include <shared_mutex>

#include "qvb_common/testing/reset_hooks.h"

namespace libkestrine::updater {
namespace {

struct Registry {
  std::shared_mutex mutex;
  std::map<std::string, GlobalEventSink, std::less<>> sinks;
};

Registry& registry() {
  static Registry r;
  return r;
}

#ifdef KESTRINE_TEST_HOOKS
const qvb_common::testing::ResetHook reset_hook{[] {
  std::unique_lock lock(registry().mutex);
  registry().sinks.clear();
}};
#endif

}  // namespace

void set_global_event_sink(std::string channel, GlobalEventSink sink) {
  auto& r = registry();
  std::unique_lock lock(r.mutex);
  if (sink) {
    r.sinks.insert_or_assign(std::move(channel), std::move(sink));
  } else {
    r.sinks.erase(channel);
  }
}

std::optional<bool> push_global_event(std::string_view channel, const std::string& event) {
  auto& r = registry();
  std::shared_lock lock(r.mutex);
  auto it = r.sinks.find(channel);
  if (it == r.sinks.end()) return std::nullopt;
  return it->second(event);
}

}  // namespace libkestrine::updater
