// The API server's answer to a switch-grant registration comes from the network. Whatever it is,
// the task must end or retry with a time the server named; a retry time is never made up, and
// nothing but a JSON true accepts.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "qvbs_http/sync.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  namespace http = libkestrine::qvbs_http;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::int64_t server_time = -1;
  const http::GrantAnswer answer = http::read_switch_grant_answer(text, server_time);
  // Only a retry hands out the server's time; every other answer leaves it untouched.
  if (answer != http::GrantAnswer::RetryWith && server_time != -1) __builtin_trap();
  // Only a JSON true accepts (a name may be written with escapes, the literal cannot).
  if (answer == http::GrantAnswer::Accepted && text.find("true") == std::string_view::npos) __builtin_trap();
  return 0;
}
