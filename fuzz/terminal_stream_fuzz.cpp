// Program output from the peer through the terminal: libvterm, the mode and OSC scanner, the
// UTF-8 hold-back and the line store. The first byte picks the write size, the second the
// screen size, so splits and resizes are fuzzed too.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "utils/terminal_emulator/vterm_terminal.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::size_t chunk = 1 + data[0] % 64;
  const int cols = 2 + data[1] % 40;
  const int rows = 1 + (data[1] / 40) % 12;
  kestrine::ui::terminal::VtermTerminal terminal(200);
  terminal.resize(cols, rows, 8, 16);
  std::size_t produced = 0;
  terminal.setOutputCallback([&](const QString& s) { produced += static_cast<std::size_t>(s.size()); });
  terminal.setPrivateOscHook([&](const QString& command, const QStringList& args) {
    produced += static_cast<std::size_t>(command.size() + args.size());
  });
  const std::string_view bytes(reinterpret_cast<const char*>(data) + 2, size - 2);
  for (std::size_t i = 0; i < bytes.size(); i += chunk) {
    terminal.writeBytes(bytes.substr(i, chunk));
    if (i % 512 == 0) terminal.resize(cols + static_cast<int>(i % 7), rows + static_cast<int>(i % 3), 8, 16);
  }
  const auto& store = terminal.lines();
  if (store.lineCount() > 200) __builtin_trap();
  for (int l = 0; l < store.lineCount(); ++l) produced += static_cast<std::size_t>(store.lineText(l).size());
  terminal.paste(QStringLiteral("x"));
  // Keeps the reads from being optimised away.
  if (produced == static_cast<std::size_t>(-1)) __builtin_trap();
  return 0;
}
