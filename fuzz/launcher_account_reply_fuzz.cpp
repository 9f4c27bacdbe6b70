// The account server's replies: error texts, the machine list that says which element is this
// computer, and the texts that reach the log (clipped, the saved token masked). Any reply gives a
// text or an index inside the list, and the log never shows the token.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "account_client.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string body(reinterpret_cast<const char*>(data), size);

  if (launcher::api_error(body, "fallback").empty()) __builtin_trap();

  constexpr std::string_view kToken = "tok-1234567890";
  if (launcher::mask_token(body, kToken).find(kToken) != std::string::npos) __builtin_trap();
  const std::string clipped = launcher::clip(body, 64);
  if (clipped.size() > body.size() + std::string_view(launcher::account_text::kCutMarker).size()) __builtin_trap();

  const nlohmann::json parsed = nlohmann::json::parse(body, nullptr, false);
  const nlohmann::json& data_member =
      parsed.is_object() && parsed.contains("data") ? parsed["data"] : parsed;
  const launcher::LocalIdentity identities[] = {
      {"123456789", "", ""}, {"", "4C4C4544-0031", ""}, {"", "", "office-mac"}, {"", "", ""}};
  for (const auto& local : identities) {
    const std::size_t at = launcher::find_this_computer(data_member, local);
    if (at != std::string::npos && (!data_member.is_array() || at >= data_member.size())) __builtin_trap();
    if (at != std::string::npos && local.device_id.empty() && local.hardware_id.empty() && local.host_name.empty())
      __builtin_trap();
  }
  return 0;
}
