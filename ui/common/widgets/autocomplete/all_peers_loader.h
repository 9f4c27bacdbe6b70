// The peers the ID field proposes: every list the main window already knows merged into one, and
// the online state of the proposed ones kept fresh with debounced, bounded queries. The free
// functions hold the rules; `AllPeersLoader` holds the state and runs on the instance's loop.
#pragma once

#include <QJsonObject>
#include <QObject>
#include <QJsonValue>
#include <QSet>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <functional>

#include "models/peer_model.h"
#include "utils/ui_clock.h"

namespace kestrine::ui {
class PlatformFFI;
namespace model {
class FFI;
}
}  // namespace kestrine::ui

namespace kestrine::ui::autocomplete {

inline const QString kLoaderName = QStringLiteral("AllPeersLoader");
inline constexpr std::chrono::milliseconds kQueryDebounce{300};
inline constexpr qint64 kQueryRepeatMs = 5000;
inline constexpr int kMaxQueryIds = 20;

// Address book, group, discovered, recent peers, then the bare recent IDs: the first occurrence of
// an ID gives every field, online is the OR of all occurrences; empty IDs are skipped. The result
// holds copies, never the sources' records.
PeerList mergeAutocompletePeers(const PeerList& abPeers, const PeerList& groupPeers, const PeerList& lanPeers,
                                const PeerList& recentPeers, const QStringList& recentIds);
// At most 20 distinct non-empty IDs, in list order.
QStringList autocompleteOnlineQueryIds(const PeerList& peers);
// Marks the peers in place (an ID in both sets is online); true when a flag changed.
bool updateAutocompletePeerOnlineStates(const PeerList& peers, const QSet<QString>& offlineIds,
                                        const QSet<QString>& onlineIds);
// The non-empty comma-separated parts of a text; anything but a text gives none.
QSet<QString> splitPeerIds(const QJsonValue& value);

// What a field text is matched with: the text without blanks when that is a number, else the text
// as typed; lower-cased.
QString autocompleteNeedle(const QString& text);
// The peers whose id, username, hostname or alias contains the needle, in list order.
PeerList filterAutocompletePeers(const PeerList& peers, const QString& needle);
// The suggestion list's height for n rows.
int autocompleteListHeight(int n);

// What the loader reads and sends. `fromBundle` wires the main window's models and the core.
struct AllPeersSources {
  std::function<PeerList()> abPeers, groupPeers, lanPeers, recentPeers;
  std::function<QStringList()> recentIds;
  std::function<void()> loadRecent, loadLan;  // asked only when that list is empty
  // Calls the callback on every change of the four models until `unlisten`.
  std::function<void(std::function<void()>)> listen;
  std::function<void()> unlisten;
  // The "callback_query_onlines" handler under the loader's tag (a taken tag is kept).
  std::function<void(std::function<void(const QJsonObject&)>)> onOnlineAnswer;
  std::function<void()> offOnlineAnswer;
  std::function<QCoro::Task<void>(QStringList)> query;  // query_onlines

  static AllPeersSources fromBundle(model::FFI& bundle, PlatformFFI& ffi);
};

class AllPeersLoader : public QObject {
 public:
  AllPeersLoader(AllPeersSources sources, utils::UiClock& clock, QObject* parent = nullptr);
  ~AllPeersLoader() override;

  // The page's rebuild runs a change inside it; none applies changes directly.
  using Rebuild = std::function<void(const std::function<void()>& change)>;
  void init(Rebuild rebuild);
  QCoro::Task<void> getAllPeers();
  void queryOnlines(const PeerList& suggestions);
  void clear();

  const PeerList& peers() const { return peers_; }
  bool loading() const { return loading_; }
  bool loaded() const { return loaded_; }
  bool disposed() const { return disposed_; }
  const PeerList& lastSuggestions() const { return lastSuggestions_; }

  void mergeAllPeers();
  void updateOnlineState(const QJsonObject& event);

 private:
  QCoro::Task<void> runQuery(quint64 generation, QStringList ids);
  void scheduleSetState(const std::function<void()>& change);

  AllPeersSources sources_;
  utils::UiClock& clock_;
  Rebuild rebuild_;
  PeerList peers_;
  PeerList lastSuggestions_;
  bool loading_ = false;
  bool loaded_ = false;
  bool disposed_ = false;
  bool listening_ = false;
  QSet<QString> lastQueriedIds_;
  qint64 lastQueryMs_ = 0;  // the epoch: the first query goes through
  quint64 queryGeneration_ = 0;  // a keystroke cancels the pending query by moving it on
  QSet<QString> onlineIds_, offlineIds_;
};

}  // namespace kestrine::ui::autocomplete
