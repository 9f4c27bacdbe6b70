// What every peer list of one UI instance shares, so a search, a sort or a look chosen on one tab
// holds on the others and survives tab switches: the search text, the sort key and the card look.
// One per UI instance, in its `SharedStateRegistry`, made on first use.
#pragma once

#include <QObject>
#include <QString>

#include <functional>

#include "common/widgets/peer_card/peer_card_rules.h"
#include "utils/observable.h"

namespace kestrine::ui {

class SharedStateRegistry;

class PeersViewState : public QObject {
  Q_OBJECT

 public:
  // The UI-local option store ("peer-sorting" is read once, when the state is made).
  struct Options {
    std::function<QString(const QString& key)> read;
    std::function<void(const QString& key, const QString& value)> write;  // failures are ignored
  };

  explicit PeersViewState(Options options, QObject* parent = nullptr);

  // The instance's state; made on first use from `options`, which later calls ignore.
  static PeersViewState& of(SharedStateRegistry& registry, const Options& options);
  // Options over the core's UI-local option calls of `ffi` (nothing once it is unbound).
  static Options coreOptions(class PlatformFFI& ffi);

  utils::ObservableText searchText;  // trimmed and lower-cased only when matched
  utils::ObservableText sort;        // a sort key; may hold a stale stored value
  utils::ObservableCount cardUiType{static_cast<int>(peer_card::PeerUiType::grid)};  // a `peer_card::PeerUiType`

  peer_card::PeerUiType look() const { return static_cast<peer_card::PeerUiType>(cardUiType.value()); }
  void setLook(peer_card::PeerUiType look) { cardUiType.set(static_cast<int>(look)); }
  const Options& options() const { return options_; }

 private:
  Options options_;
};

}  // namespace kestrine::ui
