// The scrollable peer cards of one tab: one list view whose delegate paints every card (big tiles,
// small tiles or list rows, following the instance's look at once), over the match of its model's
// list by the instance's search text and sort key, at most 1,000 cards. It reports the cards on
// screen to its `OnlineCheckScheduler` and tells the tab model what it shows after every match.
// An empty model list shows the tab's tip under a sad face; until the first match a spinner.
// Lives on the instance's loop; rebuilds triggered in one turn run once, on the next turn.
#pragma once

#include <QPointer>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <memory>

#include "utils/text_helpers.h"
#include "common/widgets/peer_card/peer_card_rules.h"
#include "common/widgets/peers_view/match_peers.h"
#include "common/widgets/peers_view/online_check_scheduler.h"
#include "models/peer_model.h"

class QLabel;
class QStackedLayout;

namespace kestrine::ui {
class PeersViewState;
class PlatformFFI;
class SharedStateRegistry;
namespace model {
class FFI;
}
namespace desktop {
class WindowEventSource;
}
namespace peer_card {
class PeerCardActions;
class PeerCardView;
}  // namespace peer_card
namespace utils {
class UiClock;
}
}  // namespace kestrine::ui

namespace kestrine::ui::peers_view {

// What the views of one window use of it.
struct PeersViewEnv {
  PlatformFFI* ffi = nullptr;            // required
  model::FFI* bundle = nullptr;          // required: the lists, the tab model, the books
  SharedStateRegistry* states = nullptr; // required: where the shared search, sort and look live
  std::function<QString(const QString&)> translate;  // none: the key itself
  utils::UiClock* clock = nullptr;                   // none: the system clock
  peer_card::PeerCardActions* actions = nullptr;     // none: cards without gestures
  desktop::WindowEventSource* windowEvents = nullptr;  // none: the view's own window
  // The card menu, when a tab builds its own (the address book's); none: the shared one.
  std::function<void(std::shared_ptr<Peer>, QPoint globalAnchor)> cardMenu;
};

class PeersView : public QWidget {
 public:
  using Filter = std::function<bool(const Peer&)>;

  PeersView(PeerTabIndex tab, Peers& model, Filter filter, peer_card::CardKind kind, PeersViewEnv env,
            QWidget* parent = nullptr);
  ~PeersView() override;

  PeerTabIndex tab() const { return tab_; }
  Peers& peersModel() { return *model_; }
  OnlineCheckScheduler& scheduler() { return *scheduler_; }
  peer_card::PeerCardView& cards() { return *cards_; }
  const PeerList& shown() const { return shown_; }
  bool showsTip() const;
  bool showsSpinner() const;
  QString tipText() const;
  // The IDs whose card rectangles meet the viewport now, in list order.
  QStringList idsOnScreen() const;
  // Matches again on the next turn: what the filter reads changed.
  void refilter() { scheduleRebuild(); }

 protected:
  void resizeEvent(QResizeEvent* event) override;
  // The window's theme changed: the cards take its colours.
  void changeEvent(QEvent* event) override;
  // Hands the cards on screen to the scheduler; unless `always`, only when they changed.
  void reportVisible(bool always);
  const PeersViewEnv& env() const { return env_; }

 private:
  void scheduleRebuild();
  void rebuild();
  void showTip();
  QString tr(const QString& key) const;

  PeerTabIndex tab_;
  QPointer<Peers> model_;
  Filter filter_;
  PeersViewEnv env_;
  PeersViewState& state_;
  OnlineCheckScheduler* scheduler_ = nullptr;
  QStackedLayout* pages_ = nullptr;
  QWidget* spinner_ = nullptr;
  QWidget* tip_ = nullptr;
  QLabel* tipLabel_ = nullptr;
  peer_card::PeerCardView* cards_ = nullptr;
  PeerList shown_;
  bool rebuildPending_ = false;
};

// Picks its model by tab: the bundle's recent, favourite and discovered lists, the address book's
// or the group model's peers.
class BasePeersView : public PeersView {
 public:
  BasePeersView(PeerTabIndex index, Filter filter, peer_card::CardKind builder, PeersViewEnv env,
                QWidget* parent = nullptr);

 protected:
  void showEvent(QShowEvent* event) override;
  // Starts the core's load of the list, not awaited; every time the view is put on screen.
  virtual void startLoad() {}
};

class RecentPeersView : public BasePeersView {
 public:
  RecentPeersView(PeersViewEnv env, QWidget* parent = nullptr);

 protected:
  void startLoad() override;
};

class FavoritePeersView : public BasePeersView {
 public:
  FavoritePeersView(PeersViewEnv env, QWidget* parent = nullptr);

 protected:
  void startLoad() override;
};

class DiscoveredPeersView : public BasePeersView {
 public:
  DiscoveredPeersView(PeersViewEnv env, QWidget* parent = nullptr);

 protected:
  void startLoad() override;
};

// The body of the recent, favourite and discovered tabs (0 to 2); none for another index.
QWidget* makePeersView(int tabIndex, PeersViewEnv env, QWidget* parent);

}  // namespace kestrine::ui::peers_view
