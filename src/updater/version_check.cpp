#include "updater/version_check.h"

#include <mutex>
#include <optional>

#include <nlohmann/json.hpp>

#include "common/api_request.h"
#include "ipc/read_support.h"
#include "qvb_common/fingerprint/fingerprint.h"
#include "qvb_common/testing/reset_hooks.h"
#include "qvb_common/tls/tls_cache.h"
#include "qvb_common/version.h"
#include "qvbs_http/status_text.h"
#include "updater/global_events.h"
#include "updater/release_url.h"

namespace libkestrine::updater {
namespace {

namespace qj = qvb_common::json;
namespace tls = qvb_common::tls;
using qvb_common::fail;
using qvbs_http::HttpRequest;
using qvbs_http::HttpResult;
using qvbs_http::TlsType;

// The check sets no limit of its own beyond this one, which keeps a server that never answers
// from holding the update thread for good.
constexpr auto kVersionCheckTimeout = qvbs_http::kBlockingClientTimeout;

struct UpdateUrl {
  std::mutex mutex;
  std::string url;
};

UpdateUrl& update_url() {
  static UpdateUrl u;
  return u;
}

void set_software_update_url(std::string url) {
  std::lock_guard lock(update_url().mutex);
  update_url().url = std::move(url);
}

#ifdef KESTRINE_TEST_HOOKS
const qvb_common::testing::ResetHook reset_hook{[] { clear_software_update_url(); }};
#endif

HttpResult send_with_client(TlsType tls_type, const HttpRequest& request) {
  return qvbs_http::create_http_client(tls_type, false).send(request);
}

std::vector<std::uint8_t> fingerprint_device_id() {
  return qvb_common::fingerprint::compute_device_id(qvb_common::fingerprint::kFullFieldList);
}

// A response arrived: it carries a status, or failed only while its body was read.
bool response_arrived(const HttpResult& result) {
  return result || result.error().kind == qvbs_http::HttpErrorKind::Body;
}

UpdateResult<void> run_check(const VersionCheckEnvironment& env) {
  VersionCheckRequest body;
  body.os_version = env.os_version ? env.os_version() : os_product_version();
  body.device_id = env.device_id ? env.device_id() : fingerprint_device_id();

  const std::string url = env.url.empty() ? version_check_url() : env.url;
  const std::string key = qvbs_http::tls_memory_key(url);
  const std::optional<TlsType> remembered = tls::cached_tls_type(key);
  const VersionCheckSend send = env.send ? env.send : VersionCheckSend(send_with_client);

  HttpRequest request;
  request.method = "POST";
  request.url = url;
  request.headers.emplace_back("Content-Type", "application/json");
  request.body = body.to_json();
  request.timeout = kVersionCheckTimeout;

  TlsType used = remembered.value_or(TlsType::PortableTls);
  HttpResult result = send(used, request);
  if (!result && result.error().is_send() && !remembered) {
    used = TlsType::PlatformTls;
    result = send(used, request);
  }
  if (response_arrived(result)) tls::upsert_tls_cache(key, used, false);
  if (!result) return update_failure(result.error().text);

  if (result->status < 200 || result->status > 299)
    return update_failure(std::string(kVersionCheckStatus) + qvbs_http::status_text(result->status));

  auto release_url = parse_version_check_response(result->body);
  if (!release_url) return fail(std::move(release_url.error()));
  auto release_id = release_id_from_url(*release_url);
  if (!release_id) return fail(std::move(release_id.error()));
  auto version = display_version_from_release_id(*release_id);
  if (!version) return fail(std::move(version.error()));

  if (!qvb_common::is_newer_version(*version, kRunningVersion)) {
    clear_software_update_url();
    return {};
  }
  nlohmann::json event = {{"name", kUpdateFoundEvent}, {"url", *release_url}};
  push_global_event(kUpdateEventChannel, event.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
  set_software_update_url(std::move(*release_url));
  return {};
}

}  // namespace

std::string version_check_url() { return std::string(common::kDefaultApiServerUrl) + std::string(kVersionCheckPath); }

std::string VersionCheckRequest::to_json() const {
  nlohmann::ordered_json j;
  j["os"] = os;
  j["os_version"] = os_version;
  j["arch"] = arch;
  j["device_id"] = device_id;
  j["typ"] = typ;
  return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

UpdateResult<std::string> parse_version_check_response(std::string_view body) {
  constexpr std::string_view kNames[] = {"url"};
  qj::JsonTextReader r(body);
  std::string url;
  auto read = [&]() -> qj::JsonResult<void> {
    const int c = r.peek_ws();
    if (c != '{') return ipc::detail::eof_or_invalid_type(r, c, "struct VersionCheckResponse");
    if (auto e = r.enter_nesting(); !e) return e;
    r.eat();
    auto members = ipc::detail::read_record_members(
        r, kNames,
        [&](std::size_t) -> qj::JsonResult<void> {
          auto text = qj::read_json_string(r);
          if (!text) return fail(text.error());
          url = std::move(*text);
          return {};
        },
        false);
    if (auto closed = qj::close_container(r, std::move(members), false); !closed) return closed;
    if (r.peek_ws() >= 0) return fail(r.peek_error(qj::text::kTrailingCharacters));
    return {};
  }();
  if (!read) return fail(UpdateError{read.error().display(), std::nullopt});
  return url;
}

std::string os_product_version() {
  // The product version is a kernel variable of the target system; Linux has no such variable.
  return {};
}

UpdateResult<void> check_software_update(const VersionCheckEnvironment& environment) {
  auto result = run_check(environment);
  if (!result) clear_software_update_url();
  return result;
}

std::string software_update_url() {
  std::lock_guard lock(update_url().mutex);
  return update_url().url;
}

void clear_software_update_url() { set_software_update_url({}); }

}  // namespace libkestrine::updater
