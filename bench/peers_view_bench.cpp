// The peers view over 10,000 peers. A search keystroke, from the new text to the visible cards
// painted in an offscreen view, is paired with a plain scan lower-casing and searching the same
// records' fields (goal: at most 10x its time, and within one 16 ms frame). A pass of the online
// checks with 10,000 visible IDs is paired with a pass with 100 (goal: at most 1.5x). An online
// answer for the 1,000 cards shown, to the cards redrawn, must fit in 16 ms.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QWidget>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "bench_ratio.h"
#include "common/widgets/peer_card/peer_card_view.h"
#include "common/widgets/peers_view/online_check_scheduler.h"
#include "common/widgets/peers_view/peers_view.h"
#include "common/widgets/peers_view/peers_view_state.h"
#include "manual_clock.h"
#include "models/model/ffi.h"
#include "models/peer_model.h"
#include "ui_instance.h"
#include "standin_ui_session.h"

namespace {

using namespace kestrine;
using namespace kestrine::ui::peers_view;
using Ms = std::chrono::duration<double, std::milli>;

ui::UiInstance* instance = nullptr;
// The mean of each repetition; their median is held against the frame budget.
std::vector<double> keystrokeMs, onlineAnswerMs;

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

QString peersText(int count) {
  QJsonArray list;
  for (int i = 0; i < count; ++i) {
    QJsonObject p{{"id", QString::number(100'000'000 + i)},
                  {"username", QStringLiteral("User%1").arg(i)},
                  {"hostname", QStringLiteral("Host-%1").arg(i)},
                  {"platform", i % 2 ? QStringLiteral("Linux") : QStringLiteral("Mac OS")},
                  {"alias", i % 3 ? QString() : QStringLiteral("Office PC %1").arg(i)}};
    list.append(p);
  }
  return QString::fromUtf8(QJsonDocument(list).toJson(QJsonDocument::Compact));
}

// The favourites list of the instance, filled with `count` peers as a load event would.
ui::Peers& favourites(int count) {
  ui::Peers& fav = instance->globalBundle()->favoritePeersModel();
  fav.updatePeers({{"name", "load_fav_peers"}, {"peers", peersText(count)}});
  return fav;
}

struct ShownView {
  ui::utils::testing::ManualClock clock;  // never moved: the check loop stays asleep
  QWidget window;
  PeersView* view = nullptr;

  ShownView() {
    PeersViewEnv env;
    env.ffi = &instance->ffi();
    env.bundle = instance->globalBundle();
    env.states = &instance->states();
    env.clock = &clock;
    window.resize(760, 420);
    view = new BasePeersView(ui::PeerTabIndex::fav, {}, ui::peer_card::CardKind::fav, env, &window);
    view->setGeometry(0, 0, 760, 420);
    window.show();
    QApplication::processEvents();
    QApplication::processEvents();  // the first rebuild runs on the next turn
  }
  ~ShownView() { delete view; }
  ui::PeersViewState& state() {
    return ui::PeersViewState::of(instance->states(), ui::PeersViewState::coreOptions(instance->ffi()));
  }
  void paint() { view->cards().viewport()->repaint(); }
};

void BM_SearchKeystroke(benchmark::State& state) {
  const ui::Peers& fav = favourites(10'000);
  const ui::PeerList records = *fav.peers();
  ShownView shown;
  // Each text matches more than 1,000 peers, so every keystroke shows a full set of cards.
  const QString texts[] = {QStringLiteral("host-1"), QStringLiteral("host-2")};
  int turn = 0;
  qsizetype plain = 0;
  double totalMs = 0;
  // The first paint of each platform's icon and of the fonts belongs to opening the tab.
  for (const QString& text : texts) {
    shown.state().searchText.set(text);
    QApplication::processEvents();  // the rebuild a change schedules runs on the next turn
    shown.paint();
  }
  kestrine_bench::run_paired(
      state, 1, [] { QApplication::processEvents(); },
      [&] {
        const auto t0 = std::chrono::steady_clock::now();
        shown.state().searchText.set(texts[turn]);
        QApplication::processEvents();  // the rebuild a change schedules runs on the next turn
        shown.paint();
        totalMs += Ms(std::chrono::steady_clock::now() - t0).count();
      },
      [&] {
        const QString needle = texts[turn].toLower();
        ui::PeerList out;
        for (const auto& p : records) {
          if (p->id.toLower().contains(needle) || p->hostname.toLower().contains(needle) ||
              p->username.toLower().contains(needle) || p->alias.toLower().contains(needle))
            out.append(p);
        }
        plain = out.size();
        benchmark::DoNotOptimize(out);
        turn ^= 1;
      });
  if (shown.view->shown().size() != std::min<qsizetype>(plain, kMaxPeerCards))
    state.SkipWithError("the view shows another match than the plain scan");
  keystrokeMs.push_back(totalMs / static_cast<double>(state.iterations()));
  shown.state().searchText.set({});
}
BENCHMARK(BM_SearchKeystroke)->Unit(benchmark::kMillisecond);

// A UI clock frozen in time: the passes below never find the interval over.
class FrozenClock final : public ui::utils::UiClock {
 public:
  QCoro::Task<> sleep(std::chrono::milliseconds) override { co_return; }
  qint64 nowMs() const override { return 1'700'000'000'000; }
};

QStringList ids(int count) {
  QStringList out;
  for (int i = 0; i < count; ++i) out << QString::number(100'000'000 + i);
  return out;
}

void BM_SchedulerPass(benchmark::State& state) {
  FrozenClock clock;
  int sent = 0;
  auto make = [&](int count) {
    OnlineCheckScheduler::Core core;
    core.queryOnlines = [&sent](const QStringList&) { ++sent; };
    auto s = std::make_unique<OnlineCheckScheduler>(std::move(core), clock);
    s->loaded(ids(count));  // queried once; the passes then wait for the interval
    return s;
  };
  auto large = make(10'000);
  auto small = make(100);
  constexpr int kPasses = 1000;
  kestrine_bench::run_paired(
      state, kPasses,
      [&] {
        for (int i = 0; i < kPasses; ++i) large->pass();
      },
      [&] {
        for (int i = 0; i < kPasses; ++i) small->pass();
      });
  if (sent != 2 || large->visibleIds().size() != 10'000) state.SkipWithError("a pass sent a query");
}
BENCHMARK(BM_SchedulerPass)->Unit(benchmark::kMicrosecond);

// Not paired: the frame budget is the goal.
void BM_OnlineAnswer(benchmark::State& state) {
  ui::Peers& fav = favourites(1000);
  ShownView shown;
  const QString all = ids(1000).join(QLatin1Char(','));
  const QJsonObject online{{"onlines", all}, {"offlines", QString()}};
  const QJsonObject offline{{"onlines", QString()}, {"offlines", all}};
  fav.updateOnlineState(online);  // from here on only marks change
  QApplication::processEvents();  // the rebuild a change schedules runs on the next turn
  bool on = true;
  double totalMs = 0;
  for (auto _ : state) {
    QApplication::processEvents();
    on = !on;
    const auto t0 = std::chrono::steady_clock::now();
    fav.updateOnlineState(on ? online : offline);
    QApplication::processEvents();  // the rebuild a change schedules runs on the next turn
    shown.paint();
    totalMs += Ms(std::chrono::steady_clock::now() - t0).count();
  }
  if (shown.view->shown().size() != 1000 || shown.view->shown().front()->online != on)
    state.SkipWithError("the cards did not follow the answer");
  onlineAnswerMs.push_back(totalMs / static_cast<double>(state.iterations()));
}
BENCHMARK(BM_OnlineAnswer)->Unit(benchmark::kMillisecond)->Repetitions(3);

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
      argc, argv,
      {{"search keystroke, 10,000 peers", "BM_SearchKeystroke", 1 / 10.0, 1e-3, "ms", "plain lower-cased scan", true},
       {"pass, 10,000 visible", "BM_SchedulerPass", 1 / 1.5, 1e-9, "ns", "pass, 100 visible", true}});
  const double keystroke = median(keystrokeMs), answer = median(onlineAnswerMs);
  std::printf("search keystroke to painted cards: %.2f ms  goal < 16 ms  %s\n", keystroke,
              keystroke < 16 ? "met" : "NOT MET");
  std::printf("online answer for 1,000 cards redrawn: %.2f ms  goal < 16 ms  %s\n", answer,
              answer < 16 ? "met" : "NOT MET");
  return rc;
}
