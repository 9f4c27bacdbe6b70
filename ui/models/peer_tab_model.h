// The home page's five peer tabs: which exist, which the user hid, their dragged order, the
// current one, and the multi-selection of peers of the current tab. A change notifier: the tab bar
// and the peer views rebuild on `changed`. Runs on the instance's event loop.
#pragma once

#include <QHash>
#include <QList>
#include <QObject>
#include <QString>

#include <array>
#include <functional>
#include <memory>

#include "utils/text_helpers.h"
#include "models/peer_model.h"

namespace kestrine::ui {
class PlatformFFI;
}

namespace kestrine::ui::model {

// The tab indexes are `PeerTabIndex` (utils/text_helpers.h).
inline constexpr int kPeerTabCount = 5;

// What the model reads once at construction and where it keeps the user's choices.
struct PeerTabSettings {
  std::array<bool, kPeerTabCount> enabled{true, true, true, true, true};
  std::function<QString(const QString& key)> read;                       // a UI-local option
  std::function<void(const QString& key, const QString& value)> write;  // failures are ignored
  std::function<QString(const QString& text)> translate;                // none: the key itself
  // The enabled flags from the core's feature switches and "disable-discovery-panel", and the
  // core's UI-local option store.
  static PeerTabSettings fromCore(PlatformFFI& ffi);
};

class PeerTabModel : public QObject {
  Q_OBJECT

 public:
  explicit PeerTabModel(PeerTabSettings settings, QObject* parent = nullptr);

  int currentTab() const { return currentTab_; }
  const std::array<bool, kPeerTabCount>& tabEnabled() const { return enabled_; }
  const std::array<bool, kPeerTabCount>& tabVisible() const { return visible_; }
  const std::array<int, kPeerTabCount>& tabOrder() const { return order_; }
  const PeerList& selectedPeers() const { return selected_; }
  bool multiSelectionMode() const { return multiSelection_; }
  const PeerList& currentTabCachedPeers() const { return cached_; }
  bool isShiftDown() const { return shiftDown_; }
  const QString& lastSelectedId() const { return lastSelectedId_; }

  std::array<bool, kPeerTabCount> isVisibleEnabled() const;
  QList<int> visibleEnabledOrderedIndexs() const;
  QString tabTooltip(int index) const;
  bool isPeerSelected(const QString& id) const { return selectedCount_.contains(id); }

  // Reads the switches and the stored choices afresh (a model made before its core was bound).
  void restore(PeerTabSettings settings);
  void setCurrentTab(int index);
  void setTabVisible(int index, bool visible);
  // Both count in the shown tabs; `newIndex` is the gap the tab was dropped into.
  void reorder(int oldIndex, int newIndex);
  void setMultiSelectionMode(bool on);
  void select(const std::shared_ptr<Peer>& peer);
  void selectAll();
  // Taken after the current frame: the views call it while they are being built.
  void setCurrentTabCachedPeers(PeerList peers);
  void setShiftDown(bool down);

 signals:
  void changed();

 private:
  void load();
  void addSelected(const std::shared_ptr<Peer>& peer);
  void removeSelected(const QHash<QString, int>& ids);
  void clearSelection();

  PeerTabSettings settings_;
  int currentTab_ = 0;
  std::array<bool, kPeerTabCount> enabled_{};
  std::array<bool, kPeerTabCount> visible_{true, true, true, true, true};
  std::array<int, kPeerTabCount> order_{0, 1, 2, 3, 4};
  PeerList selected_;
  QHash<QString, int> selectedCount_;  // id -> how many selected records carry it
  bool multiSelection_ = false;
  PeerList cached_;
  bool shiftDown_ = false;
  QString lastSelectedId_;
};

}  // namespace kestrine::ui::model
