#include "generated_bridge/kestrine_impl_base.h"

#include "generated_bridge/bridge_errors.h"
#include "generated_bridge/reply_ports.h"

namespace kestrine::bridge {

KestrineImplBase::KestrineImplBase(std::unique_ptr<KestrinePlatform> platform) : platform_(std::move(platform)) {}

KestrineImplBase::~KestrineImplBase() = default;

std::unique_ptr<KestrinePlatform> KestrineImplBase::prepare(BindingRecord& record, SymbolLookup lookup,
                                                           const char* typeName) {
  auto platform = std::make_unique<KestrinePlatform>(std::make_unique<KestrineWire>(std::move(lookup)));
  if (record.made_) {
    throw BindingError(QStringLiteral("The binding ") + QString::fromUtf8(typeName) +
                       QStringLiteral(" must exist only once in a UI instance"));
  }
  record.made_ = true;
  platform->wire().storePostCObject(&kestrine_post_cobject);
  return platform;
}

}  // namespace kestrine::bridge
