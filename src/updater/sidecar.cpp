#include "updater/sidecar.h"

#include <string>

#include "qvbs_http/http_client.h"
#include "qvbs_http/status_text.h"

namespace libkestrine::updater {

UpdateResult<void> check_sidecar_size(std::size_t size) {
  if (size <= kSidecarMaxBytes) return {};
  return update_failure("Update metadata sidecar exceeds maximum allowed size of " + std::to_string(kSidecarMaxBytes) +
                        " bytes");
}

UpdateResult<std::string> download_update_sidecar(std::string_view url) {
  auto client = qvbs_http::strict_https_client_for_url(url);
  if (!client) return qvb_common::fail(UpdateError{client.error(), std::nullopt});
  qvbs_http::HttpRequest request;
  request.url = std::string(url);
  request.timeout = kSidecarTimeout;
  request.max_body_bytes = kSidecarMaxBytes + 1;
  auto response = client->send(request);
  if (!response) return qvb_common::fail(UpdateError{response.error().text, std::nullopt});
  if (response->status < 200 || response->status > 299)
    return qvb_common::fail(
        UpdateError{std::string(kSidecarStatus) + qvbs_http::status_text(response->status), std::nullopt});
  if (auto size = check_sidecar_size(response->body.size()); !size) return qvb_common::fail(size.error());
  return std::move(response->body);
}

}  // namespace libkestrine::updater
