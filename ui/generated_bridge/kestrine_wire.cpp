#include "generated_bridge/kestrine_wire.h"

#include <dlfcn.h>

#include "generated_bridge/bridge_errors.h"

namespace kestrine::bridge {

SymbolLookup processSymbolLookup() {
  return [](const char* symbol, QString* error) -> void* {
    dlerror();
    void* address = dlsym(RTLD_DEFAULT, symbol);
    if (address == nullptr && error != nullptr) {
      const char* reason = dlerror();
      *error = reason != nullptr ? QString::fromUtf8(reason) : QStringLiteral("symbol is null");
    }
    return address;
  };
}

KestrineWire::KestrineWire(SymbolLookup lookup) : lookup_(std::move(lookup)) {}

void* KestrineWire::address(const char* symbol) {
  const QByteArray key = QByteArray::fromRawData(symbol, static_cast<qsizetype>(qstrlen(symbol)));
  if (auto it = slots_.constFind(key); it != slots_.cend()) return it.value();
  QString reason;
  void* found = lookup_(symbol, &reason);
  if (found == nullptr) {
    throw SymbolLookupError(QStringLiteral("Failed to lookup symbol '") + QString::fromUtf8(symbol) +
                            QStringLiteral("': ") + reason);
  }
  slots_.insert(QByteArray(symbol), found);
  return found;
}

}  // namespace kestrine::bridge
