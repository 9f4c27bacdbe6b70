// Feeds arbitrary text to the whole message decode, both orders of tag and content and the
// array form. Every message that decodes must write back to a text that decodes to the same
// value, so reading and writing agree on everything the readers accept. Values are compared in
// their written JSON with objects taken as maps, since a map's members come in no fixed order.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "ipc/read_json.h"
#include "ipc/write_json.h"

using namespace libkestrine::ipc;

namespace {

void check_round_trip(const Data& message) {
  const std::string written = data_to_json(message);
  auto again = read_data_message(written);
  if (!again) std::abort();
  // nlohmann's objects are ordered maps: equal whatever order the members were written in.
  if (nlohmann::json::parse(data_to_json(*again)) != nlohmann::json::parse(written)) std::abort();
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
