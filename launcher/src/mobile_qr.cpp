#include "mobile_qr.h"

#include <qrencode.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include <nlohmann/json.hpp>

#include "account_client.h"
#include "peers.h"
#include "product_settings.h"

namespace launcher {

namespace mobile {

namespace {

constexpr int kQuietZone = 4;
constexpr int kMinPixels = 220;

}  // namespace

std::string config_payload(const LauncherSettings& settings) {
  // std::map keeps the keys in byte order; dump() leaves slashes alone.
  const nlohmann::json object = {{"api", settings.api_base},
                                 {"host", settings.server_host},
                                 {"key", settings.server_key},
                                 {"relay", settings.server_host}};
  std::string text = b64(object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
  std::replace(text.begin(), text.end(), '+', '-');
  std::replace(text.begin(), text.end(), '/', '_');
  std::reverse(text.begin(), text.end());
  return "config=" + text;
}

std::string connect_payload(std::string_view id, std::string_view password) {
  return "kestrine://connect/" + std::string(id) + "?password=" + std::string(password);
}

tl::expected<std::string, std::string> svg_of(std::string_view payload) {
  const std::string text(payload);
  // Case-sensitive, so the encoder picks numeric, alphanumeric and 8-bit segments itself.
  errno = 0;
  std::unique_ptr<QRcode, decltype(&QRcode_free)> code(
      QRcode_encodeString(text.c_str(), 0, QR_ECLEVEL_M, QR_MODE_8, 1), &QRcode_free);
  if (!code) return tl::unexpected(std::string(std::strerror(errno != 0 ? errno : EINVAL)));

  const int n = code->width;
  const int total = n + 2 * kQuietZone;
  const int s = std::max(1, (kMinPixels + total - 1) / total);
  const std::string w = std::to_string(total * s);
  const std::string step = std::to_string(s);

  std::string svg = R"(<?xml version="1.0" standalone="yes"?>)";
  svg += R"(<svg xmlns="http://www.w3.org/2000/svg" version="1.1" width=")" + w + R"(" height=")" + w +
         R"(" viewBox="0 0 )" + w + " " + w + R"(" shape-rendering="crispEdges">)";
  svg += R"(<rect x="0" y="0" width=")" + w + R"(" height=")" + w + R"(" fill="#fff"/>)";
  svg += R"(<path fill="#000" d=")";
  for (int r = 0; r < n; ++r) {
    for (int c = 0; c < n; ++c) {
      if ((code->data[r * n + c] & 1) == 0) continue;
      const std::string x = std::to_string((c + kQuietZone) * s);
      const std::string y = std::to_string((r + kQuietZone) * s);
      svg += "M" + x + " " + y + "h" + step + "v" + step + "H" + x + "V" + y;
    }
  }
  svg += R"("/></svg>)";
  return svg;
}

}  // namespace mobile

CommandResult mobile_qr(const CommandContext& context, const std::string& id) {
  std::string payload;
  if (id.empty()) {
    payload = mobile::config_payload(context.settings);
  } else {
    if (!is_peer_id(id)) return tl::unexpected(std::string(account_text::kBadPeerId));
    if (context.settings.shared_password.empty()) return tl::unexpected(std::string(kNoSharedPasswordText));
    payload = mobile::connect_payload(id, context.settings.shared_password);
  }
  auto svg = mobile::svg_of(payload);
  if (!svg) return tl::unexpected(svg.error());
  return Json(std::move(*svg));
}

}  // namespace launcher
