#include "desktop/pages/terminal_connection_manager.h"

#include <QLoggingCategory>

#include "models/model/ffi.h"
#include "models/model/object_registry.h"

namespace kestrine::ui::desktop {

Q_LOGGING_CATEGORY(lcTerminalConnections, "kestrine.ui.terminal_connections")

namespace {

// A bundle's end runs on after it left the maps; it deletes itself once done.
QCoro::Task<void> closeAndDelete(std::unique_ptr<model::FFI> bundle) {
  model::FFI* raw = bundle.get();
  QPointer<model::FFI> guard(raw);
  auto closing = raw->close();
  co_await std::move(closing);
  if (guard) bundle.reset();
  else (void)bundle.release();
}

}  // namespace

TerminalConnectionManager::TerminalConnectionManager(BundleFactory factory, model::ObjectRegistry* registry)
    : factory_(std::move(factory)), registry_(registry) {}

TerminalConnectionManager::~TerminalConnectionManager() {
  for (auto& [peer, bundle] : connections_) {
    if (registry_) registry_->remove<model::FFI>(registryTag(peer), bundle.get());
  }
}

model::FFI& TerminalConnectionManager::getConnection(const QString& peerId, const TerminalConnectionArgs& args) {
  auto it = connections_.find(peerId);
  if (it == connections_.end() || it->second->closed) {
    qCInfo(lcTerminalConnections).noquote()
        << QStringLiteral("[TerminalConnectionManager] Creating new terminal connection for peer ") + peerId;
    if (it != connections_.end()) {
      if (registry_) registry_->remove<model::FFI>(registryTag(peerId), it->second.get());
      closeAndDelete(std::move(it->second));  // already closed: only lets it go
      connections_.erase(it);
    }
    std::unique_ptr<model::FFI> bundle = factory_();
    model::StartArgs start;
    start.id = peerId;
    start.password = args.password;
    start.isSharedPassword = args.isSharedPassword;
    start.forceRelay = args.forceRelay;
    start.loginMethod = args.loginMethod;
    start.connToken = args.connToken;
    start.isTerminal = true;
    bundle->start(std::move(start));
    model::FFI& out = *bundle;
    connections_[peerId] = std::move(bundle);
    refCount_[peerId] = 1;
    if (registry_) registry_->put<model::FFI>(&out, registryTag(peerId));
    qCInfo(lcTerminalConnections).noquote()
        << QStringLiteral("[TerminalConnectionManager] New connection created. Total connections: %1")
               .arg(connections_.size());
    return out;
  }
  const int count = ++refCount_[peerId];
  qCInfo(lcTerminalConnections).noquote()
      << QStringLiteral("[TerminalConnectionManager] Reusing existing connection for peer %1. Reference count: %2")
             .arg(peerId)
             .arg(count);
  return *it->second;
}

void TerminalConnectionManager::releaseConnection(const QString& peerId) {
  const auto counted = refCount_.find(peerId);
  const int count = counted == refCount_.end() ? 0 : counted->second;
  qCInfo(lcTerminalConnections).noquote()
      << QStringLiteral("[TerminalConnectionManager] Releasing connection for peer %1. Current ref count: %2")
             .arg(peerId)
             .arg(count);
  if (count > 1) {
    counted->second = count - 1;
    qCInfo(lcTerminalConnections).noquote()
        << QStringLiteral("[TerminalConnectionManager] Connection still in use. New ref count: %1").arg(count - 1);
    return;
  }
  const auto it = connections_.find(peerId);
  if (it == connections_.end()) return;
  qCInfo(lcTerminalConnections).noquote()
      << QStringLiteral("[TerminalConnectionManager] Closing connection for peer ") + peerId +
             QStringLiteral(" (last reference)");
  std::unique_ptr<model::FFI> bundle = std::move(it->second);
  connections_.erase(it);
  refCount_.erase(peerId);
  if (registry_) registry_->remove<model::FFI>(registryTag(peerId), bundle.get());
  closeAndDelete(std::move(bundle));  // not waited for
}

model::FFI* TerminalConnectionManager::getExistingConnection(const QString& peerId) const {
  const auto it = connections_.find(peerId);
  return it == connections_.end() ? nullptr : it->second.get();
}

bool TerminalConnectionManager::hasConnection(const QString& peerId) const {
  const model::FFI* bundle = getExistingConnection(peerId);
  return bundle != nullptr && !bundle->closed;
}

int TerminalConnectionManager::getTerminalCount(const QString& peerId) const {
  const auto it = refCount_.find(peerId);
  return it == refCount_.end() ? 0 : it->second;
}

}  // namespace kestrine::ui::desktop
