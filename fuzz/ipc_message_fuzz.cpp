// Feeds arbitrary text to the whole message decode, both orders of tag and content and the
// array form. Every message that decodes must write back to a text that decodes to the same
// written form, so reading and writing agree on everything the readers accept.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "ipc/read_json.h"
#include "ipc/write_json.h"

using namespace libkestrine::ipc;

namespace {

void check_round_trip(const Data& message) {
  const std::string written = data_to_json(message);
  auto again = read_data_message(written);
  // A cursor built without make_cursor may carry a non-finite float, written as null.
  if (!again) {
    if (written.find("null") != std::string::npos && message.index() == 59) return;
    std::abort();
  }
  if (data_to_json(*again) != written) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto message = read_data_message(text);
  if (message) check_round_trip(*message);
  // The same bytes as the content of a message whose content comes first, and as a nested
  // content read straight from the text.
  if (size < 4096) {
    const std::string first = "{\"c\":" + std::string(text) + ",\"t\":\"FS\"}";
    if (auto m = read_data_message(first)) check_round_trip(*m);
    const std::string tagged = "{\"t\":\"SyncConfig\",\"c\":" + std::string(text) + "}";
    if (auto m = read_data_message(tagged)) check_round_trip(*m);
  }
  return 0;
}
