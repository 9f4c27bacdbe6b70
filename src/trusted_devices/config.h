#pragma once
// Configuration changes that reach the trusted-device scope: each reaction makes the change
// itself, so that the change and its consequence for the grants (revocation and a new generation
// bound to the new scope, or new expiries) happen together under the storage lock. A change that
// would revoke grants is refused while memory and the settings files disagree.
//
// Everything except schedule_trusted_device_policy blocks and runs on a blocking worker thread.
#include <utility>

#include <functional>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "qvb_common/config/config.h"
#include "qvb_common/config/config2.h"
#include "qvb_common/config/option_maps.h"
#include "runtime/blocking_pool.h"
#include "trusted_devices/error.h"

namespace libkestrine::trusted_devices {

using qvb_common::config::OptionValues;

// default_settings, then the given map, then override_settings; a later entry wins.
OptionValues effective_options(const OptionValues& options);

// Whether the settings file holds grants or a legacy list. The caller holds the storage lock.
Result<bool> grants_present();
// Refuses (with the settings reader's error) when grants exist and memory and the files
// disagree. Takes the storage lock only to look for grants.
Result<void> sync_check();
// Makes a change that may revoke grants, under the storage lock. Without grants the change is
// simply made; with grants they are revoked into an unscoped generation, the change is made, and
// a generation bound to the settings the change left is started.
Result<void> change_revoking_grants(const std::function<void()>& change);

// Applies an option update on a blocking worker thread and waits for it without blocking.
boost::asio::awaitable<Result<void>> schedule_trusted_device_policy(OptionValues options);

// The result of set_permanent_password, or the error that stopped the change.
Result<bool> set_permanent_password_revoking_grants(std::string_view password, bool differs);
Result<void> set_salt_revoking_grants(std::string salt, bool differs);
// Stores a pushed configuration; its trust fields only when the settings then agree.
Result<void> apply_synced_config(qvb_common::config::Config config,
                                 qvb_common::config::Config2 config2);
// The in-memory Config2 with the trust fields as the settings file holds them.
Result<qvb_common::config::Config2> read_config2_for_sync();

namespace detail {
// Runs blocking work on the pool; an exception that escapes it becomes an error naming `what`.
template <class T, class Work>
boost::asio::awaitable<Result<T>> run_blocking(Work work, std::string_view what) {
  try {
    auto op = runtime::spawn_blocking(std::move(work));
    co_return co_await std::move(op);
  } catch (const std::exception& e) {
    co_return qvb_common::fail(error(std::string(what) + " ended abnormally: " + e.what()));
  } catch (...) {
    co_return qvb_common::fail(error(std::string(what) + " ended abnormally"));
  }
}
}  // namespace detail

}  // namespace libkestrine::trusted_devices
