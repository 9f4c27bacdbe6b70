#include "qvb_common/tcp/transport_settings.h"

#include <mutex>
#include <shared_mutex>

#include "qvb_common/config/options.h"
#include "qvb_common/config/servers.h"
#include "qvb_common/testing/reset_hooks.h"

namespace qvb_common::tcp {
namespace {

struct Holder {
  std::shared_mutex mutex;
  TransportSettings settings;
};

Holder& holder() {
  static Holder h;
  return h;
}

#ifdef KESTRINE_TEST_HOOKS
const testing::ResetHook reset_hook{[] { set_transport_settings({}); }};
#endif

}  // namespace

void set_transport_settings(TransportSettings settings) {
  std::unique_lock lock(holder().mutex);
  holder().settings = std::move(settings);
}

std::optional<Socks5Server> current_socks() {
  std::function<std::optional<Socks5Server>()> provider;
  {
    std::shared_lock lock(holder().mutex);
    provider = holder().settings.get_socks;
  }
  return provider ? provider() : config::get_socks();
}

std::string current_option(std::string_view key) {
  std::function<std::string(std::string_view)> provider;
  {
    std::shared_lock lock(holder().mutex);
    provider = holder().settings.get_option;
  }
  return provider ? provider(key) : config::get_option(key);
}

}  // namespace qvb_common::tcp
