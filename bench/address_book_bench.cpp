// The address book's tag filter over a book of 10,000 peers and 200 tags. A tag click, from the
// changed selection through the view's own filter over every peer of the book, is paired with a
// plain loop testing the same peers' tag sets against the same selection (goal: at most 1.5x its
// time). The whole click, the match sorted and the visible cards laid out and painted in an
// offscreen view, must fit in one 16 ms frame.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QWidget>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "bench_ratio.h"
#include "common/widgets/address_book/address_book.h"
#include "common/widgets/peer_card/peer_card_view.h"
#include "manual_clock.h"
#include "models/ab_model.h"
#include "models/model/ffi.h"
#include "ui_instance.h"
#include "standin_ui_session.h"

namespace {

using namespace kestrine;
using namespace kestrine::ui::address_book;
using Ms = std::chrono::duration<double, std::milli>;

constexpr int kPeers = 10'000;
constexpr int kTags = 200;

ui::UiInstance* instance = nullptr;
std::vector<double> layoutMs;

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

QString tagName(int i) { return QStringLiteral("tag-%1").arg(i, 3, 10, QLatin1Char('0')); }

// The book the view shows (the placeholder while no account is loaded), filled with peers that
// carry one to three of the tags each; every tenth carries none.
ui::AbModel& filledBook() {
  ui::AbModel& ab = instance->globalBundle()->abModel();
  ui::BaseAb& book = ab.current();
  if (book.peers->size() == kPeers) return ab;
  book.tags.clear();
  for (int t = 0; t < kTags; ++t) book.tags << tagName(t);
  auto peers = std::make_shared<ui::PeerList>();
  for (int i = 0; i < kPeers; ++i) {
    auto p = std::make_shared<ui::Peer>();
    p->id = QString::number(100'000'000 + i);
    p->hostname = QStringLiteral("host-%1").arg(i);
    if (i % 10) {
      for (int k = 0; k <= i % 3; ++k) p->tags << tagName((i * 7 + k * 31) % kTags);
    }
    peers->append(p);
  }
  book.peers = peers;
  ab.peersModel().updatePeers(QJsonObject{{"name", "load_address_book_peers"}});
  return ab;
}

struct ShownBook {
  ui::utils::testing::ManualClock clock;  // never moved: the check loop stays asleep
  QWidget window;
  AddressBookPeersView* view = nullptr;

  ShownBook() {
    ui::peers_view::PeersViewEnv env;
    env.ffi = &instance->ffi();
    env.bundle = instance->globalBundle();
    env.states = &instance->states();
    env.clock = &clock;
    window.resize(760, 420);
    view = new AddressBookPeersView(env, &window);
    view->setGeometry(0, 0, 760, 420);
    window.show();
    QApplication::processEvents();
    QApplication::processEvents();  // the rebuild a change schedules runs on the next turn
  }
  ~ShownBook() { delete view; }
  void paint() { view->cards().viewport()->repaint(); }
};

// Two selections the clicks alternate between: a single tag, and that tag with "Untagged".
const QStringList kSelections[] = {{QStringLiteral("tag-007")}, {QStringLiteral("tag-007"), kUntagged}};

void BM_TagClick(benchmark::State& state) {
  ui::AbModel& ab = filledBook();
  const ui::PeerList records = *ab.current().peers;
  ShownBook shown;
  int turn = 1;
  qsizetype plain = 0, filtered = -1;
  // Both sides of a pair test the same selection; the next pair the other one.
  kestrine_bench::run_paired(
      state, 1, [&] { turn ^= 1; },
      [&] {
        shown.view->setTagFilter(kSelections[turn], false);
        ui::PeerList out;
        for (const auto& p : records)
          if (shown.view->shows(*p)) out.append(p);
        filtered = out.size();
        benchmark::DoNotOptimize(out);
      },
      [&] {
        const QStringList& selected = kSelections[turn];
        const bool untagged = selected.contains(kUntagged);
        ui::PeerList out;
        for (const auto& p : records) {
          bool show = false;
          if (untagged && p->tags.isEmpty()) {
            show = true;
          } else {
            for (const QString& t : selected)
              if (t != kUntagged && p->tags.contains(t)) show = true;
          }
          if (show) out.append(p);
        }
        plain = out.size();
        benchmark::DoNotOptimize(out);
      });
  QApplication::processEvents();  // the rebuild a change schedules runs on the next turn
  if (filtered != plain || shown.view->shown().size() != std::min<qsizetype>(plain, ui::peers_view::kMaxPeerCards))
    state.SkipWithError("the view's filter keeps another set than the plain loop");
}
BENCHMARK(BM_TagClick)->Unit(benchmark::kMicrosecond);

// Not paired: the frame budget is the goal.
void BM_CardsLaidOut(benchmark::State& state) {
  filledBook();
  ShownBook shown;
  int turn = 0;
  double totalMs = 0;
  for (const QStringList& s : kSelections) {  // the first paint of the icons and fonts
    shown.view->setTagFilter(s, false);
    QApplication::processEvents();  // the rebuild a change schedules runs on the next turn
    shown.paint();
  }
  for (auto _ : state) {
    QApplication::processEvents();
    const auto t0 = std::chrono::steady_clock::now();
    shown.view->setTagFilter(kSelections[turn], false);
    QApplication::processEvents();  // the rebuild a change schedules runs on the next turn
    shown.view->cards().doItemsLayout();
    shown.paint();
    totalMs += Ms(std::chrono::steady_clock::now() - t0).count();
    turn ^= 1;
  }
  if (shown.view->shown().isEmpty()) state.SkipWithError("no card shown");
  layoutMs.push_back(totalMs / static_cast<double>(state.iterations()));
}
BENCHMARK(BM_CardsLaidOut)->Unit(benchmark::kMillisecond)->Repetitions(3);

}  // namespace

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QApplication app(argc, argv);
  if (kestrine_bench::load_standin_core() == nullptr) return 1;
  ui::UiInstance::Config config;
  config.appType = QStringLiteral("main");
  auto owned = kestrine_bench::start_standin_instance(std::move(config));
  instance = owned.get();
  const int rc = kestrine_bench::run_and_compare(
      argc, argv, {{"tag click, 10,000 peers, 200 tags", "BM_TagClick", 1 / 1.5, 1e-6, "us", "plain loop over the tag sets", true}});
  const double laid = median(layoutMs);
  std::printf("tag click to visible cards laid out: %.2f ms  goal < 16 ms  %s\n", laid, laid < 16 ? "met" : "NOT MET");
  return rc;
}
