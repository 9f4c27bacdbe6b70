// Stored texts come from settings files that other writers (and users) edit: opening must never
// crash, whatever the text.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "qvb_common/password_security.h"
#include "doubles/fake_system_info.h"
#include "qvb_common/platform/system_info.h"

namespace {

// A fixed machine and an empty HOME, so the run neither reads this machine's id nor touches a
// real identity file.
bool set_up() {
  std::string home = (std::filesystem::temp_directory_path() / "kestrine-fuzz-XXXXXX").string();
  if (mkdtemp(home.data()) != nullptr) setenv("HOME", home.c_str(), 1);
  auto machine = std::make_shared<qvb_common::platform::FakeSystemInfo>();
  machine->set_machine_id("4C4C4544-0042-3510-8057-B7C04F4D3732");
  qvb_common::platform::set_system_info(machine);
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool ready = set_up();
  (void)ready;
  namespace ps = qvb_common::password_security;
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  auto v0 = ps::decrypt_stored_value(text);
  if (!v0.opened && v0.text != text) std::abort();
  if (v0.opened && v0.should_store) std::abort();
  auto v1 = ps::decrypt_stored_value_v1(text);
  if (!v1.opened && v1.text != text) std::abort();
  if (auto key = ps::decode_stored_key32(text); key && key->size() != 32) std::abort();
  return 0;
}
