#pragma once
// The version check: asks the product's version endpoint whether a release newer than the
// running one exists and keeps the answer in software_update_url, which the update cycle reads.
// The machine is identified only by its operating system, architecture and device fingerprint.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "qvbs_http/http_client.h"
#include "updater/update_error.h"

namespace libkestrine::updater {

inline constexpr std::string_view kRunningVersion = "1.5.3";
inline constexpr std::string_view kVersionCheckPath = "/version/latest";
inline constexpr std::string_view kVersionCheckStatus = "Software update check failed with HTTP status: ";
inline constexpr std::string_view kUpdateFoundEvent = "check_software_update_finish";
inline constexpr std::string_view kUpdateEventChannel = "main";

// The fixed endpoint on the product's API host.
std::string version_check_url();

// The request body, written as compact JSON with the members in this order.
struct VersionCheckRequest {
  std::string os = "macos";
  std::string os_version;
  std::string arch = "x86_64";
  std::vector<std::uint8_t> device_id;
  std::string typ = "kestrine-client";

  std::string to_json() const;
};

// The "url" text of a reply body: "" when absent; a repeated "url", a "url" that is no text or
// a body that is no JSON object is the JSON reader's error. Other members are skipped.
UpdateResult<std::string> parse_version_check_response(std::string_view body);

// Sends one request through a client of that TLS stack with certificate checks on.
using VersionCheckSend =
    std::function<qvbs_http::HttpResult(qvbs_http::TlsType tls_type, const qvbs_http::HttpRequest& request)>;

// What the check reaches outside; empty members take the real ones.
struct VersionCheckEnvironment {
  std::string url;                                   // "": version_check_url()
  VersionCheckSend send;                             // create_http_client(...).send
  std::function<std::string()> os_version;           // os_product_version()
  std::function<std::vector<std::uint8_t>()> device_id;  // the memoised device fingerprint
};

// The operating system's product version; "" where the system has none to report.
std::string os_product_version();

// POSTs the request to the endpoint with the TLS stack remembered for it (the built-in one when
// none is; then a request that was not delivered is sent once more through the platform stack),
// records the stack that got an answer, and stores the reply's release URL when its version is
// newer than the running one. Every other outcome leaves software_update_url empty. Blocks the
// calling thread; logs nothing.
UpdateResult<void> check_software_update(const VersionCheckEnvironment& environment = {});

// The release tag URL of a newer version found by the last check, or "".
std::string software_update_url();
void clear_software_update_url();

}  // namespace libkestrine::updater
