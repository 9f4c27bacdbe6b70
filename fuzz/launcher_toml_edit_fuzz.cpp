// The launcher edits the product's settings files, which anyone with the user's rights may have
// written: an edit must never produce a file that does not read back.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include <toml++/toml.h>

#include "toml_editor.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  auto editor = launcher::TomlEditor::parse(text);
  if (!editor) return 0;
  const std::string value = "rs.test:21116\"\n[x]\ny = 'z'";
  if (editor->set_string("options", "custom-rendezvous-server", value)) {
    try {
      auto table = toml::parse(editor->text());
      // The written text reads back as exactly that one value.
      if (table["options"]["custom-rendezvous-server"].value<std::string>() != value) std::abort();
    } catch (const toml::parse_error&) {
      std::abort();
    }
  }
  return 0;
}
