#include "common/widgets/peers_view/peers_view_state.h"

#include <QPointer>

#include <memory>

#include "models/shared_state.h"
#include "utils/native_model.h"

namespace kestrine::ui {

namespace {
const QString kStateTag = QStringLiteral("peers-view");
}

PeersViewState::PeersViewState(Options options, QObject* parent) : QObject(parent), options_(std::move(options)) {
  if (options_.read) sort.set(options_.read(QStringLiteral("peer-sorting")));
}

PeersViewState& PeersViewState::of(SharedStateRegistry& registry, const Options& options) {
  if (PeersViewState* state = registry.find<PeersViewState>(kStateTag)) return *state;
  registry.put<PeersViewState>(kStateTag, std::make_unique<PeersViewState>(options));
  return *registry.find<PeersViewState>(kStateTag);
}

PeersViewState::Options PeersViewState::coreOptions(PlatformFFI& ffi) {
  QPointer<PlatformFFI> platform(&ffi);
  Options o;
  o.read = [platform](const QString& key) {
    return platform && platform->isBound() ? platform->bind().getLocalOvrinOption(key) : QString();
  };
  o.write = [platform](const QString& key, const QString& value) {
    if (!platform || !platform->isBound()) return;
    auto store = platform->bind().setLocalOvrinOption(key, value);
    (void)store;
  };
  return o;
}

}  // namespace kestrine::ui
