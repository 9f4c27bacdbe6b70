// A server configuration the user pastes to import: a JSON object or an exported text (reversed
// base64 of one). A configuration that reads is exported again and must import to the same
// fields, trimmed, when they are ASCII (the export keeps one byte per character).
#include <cstddef>
#include <cstdint>

#include <QString>

#include "models/server_config.h"

namespace {

bool ascii(const QString& s) {
  for (const QChar c : s)
    if (c.unicode() >= 0x80) return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace kestrine::ui::utils;
  const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
  // The import trims the pasted text first.
  const auto config = decodeServerConfigText(text.trimmed());
  if (!config) return 0;
  const ServerConfig trimmed = makeServerConfig(config->idServer, config->relayServer, config->apiServer, config->key);
  if (ascii(trimmed.idServer) && ascii(trimmed.relayServer) && ascii(trimmed.apiServer) && ascii(trimmed.key)) {
    if (decodeServerConfigText(encodeServerConfig(*config)) != trimmed) __builtin_trap();
  }
  return 0;
}
