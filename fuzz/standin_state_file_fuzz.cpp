// Feeds arbitrary bytes, as a state file, to the stand-in core's reader: any process of the user
// can write that file. A file that loads is a JSON object that takes a change and is written in a
// form that reads back the same; one that does not is reported (and set aside), never half loaded.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "standin_state_file.h"

namespace state_file = kestrine::standin::state_file;
using kestrine::standin::Json;

namespace {

// Plain arrays, so that they are still there when the run's end removes the folder.
char stateFuzzFolder[] = "/tmp/standin-state-fuzz-XXXXXX";
char stateFuzzFile[sizeof stateFuzzFolder + sizeof "/state.json"];

void removeStateFuzzFolder() {
  ::unlink(stateFuzzFile);
  ::rmdir(stateFuzzFolder);
}

const std::string& statePath() {
  static const std::string path = [] {
    if (::mkdtemp(stateFuzzFolder) == nullptr) std::abort();
    std::snprintf(stateFuzzFile, sizeof stateFuzzFile, "%s/state.json", stateFuzzFolder);
    std::atexit(removeStateFuzzFolder);
    return std::string(stateFuzzFile);
  }();
  return path;
}

void put(const std::string& path, const uint8_t* data, size_t size) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) std::abort();
  if (size > 0 && std::fwrite(data, 1, size, f) != size) std::abort();
  std::fclose(f);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string& path = statePath();
  put(path, data, size);
  state_file::Loaded kept = state_file::load(path, false);
  if (kept.status == state_file::Status::Loaded) {
    if (!kept.stores.is_object()) std::abort();
    Json changed = kept.stores;
    state_file::apply(changed, {{"options", "fuzz"}, "Y"});
    state_file::apply(changed, {{"options", "fuzz"}, Json()});
    state_file::apply(changed, {{"local", "deep", "key"}, Json::object({{"a", 1}})});
    // What is written reads back to what was written (a number beyond a double's range is the one
    // value a first write changes: it goes out as null).
    const auto dump = [](const Json& v) { return v.dump(-1, ' ', false, Json::error_handler_t::replace); };
    const std::string text = dump(kept.stores);
    const Json reread = Json::parse(text, nullptr, false);
    if (!reread.is_object() || dump(reread) != text) std::abort();
  } else if (kept.status != state_file::Status::Failed || kept.error.empty()) {
    std::abort();  // an unreadable file is said to be, with its reason
  }
  // Set aside, an unreadable file leaves its place free and keeps its bytes under another name.
  const state_file::Loaded aside = state_file::load(path, true);
  if (aside.status == state_file::Status::SetAside) {
    if (kept.status == state_file::Status::Loaded || ::access(path.c_str(), F_OK) == 0) std::abort();
    ::unlink(aside.asidePath.c_str());
  } else if (aside.status != kept.status) {
    std::abort();
  }
  ::unlink(path.c_str());
  return 0;
}
