// Input injection: key releases through the input simulator and events through the event
// simulator, each on its recording back end, next to the bare back-end post of the same event.
#include <benchmark/benchmark.h>

#include "bench_ratio.h"
#include "keyloom/input_simulator.h"
#include "doubles/recording_keyboard_backend.h"
#include "doubles/recording_event_source.h"
#include "tapwire/simulate.h"

namespace {

constexpr size_t kKeep = 1 << 14;  // recorded events kept before the record is cleared

keyloom::InputSimulator us_simulator(keyloom::RecordingKeyboardBackend*& backend) {
  auto owned = std::make_unique<keyloom::RecordingKeyboardBackend>();
  owned->set_input_source(keyloom::InputSourceKind::CurrentKeyboard,
                          keyloom::InputSource{"com.example.US", std::make_shared<keyloom::TableKeyLayout>(
                                                                     std::map<uint16_t, std::u16string>{
                                                                         {0, u"a"}, {1, u"s"}, {2, u"d"}})});
  backend = owned.get();
  return keyloom::InputSimulator(std::move(owned));
}

void key_release_bench(benchmark::State& state, const keyloom::Key& key) {
  keyloom::RecordingKeyboardBackend* backend = nullptr;
  auto simulator = us_simulator(backend);
  keyloom::RecordingKeyboardBackend raw;
  const keyloom::KeyEvent event{36, false, 0, keyloom::kInjectedInputMarker};
  kestrine_bench::run_paired(
      state, 1,
      [&] {
        simulator.key_up(key);
        if (backend->posted().size() == kKeep) backend->clear();
      },
      [&] {
        raw.post(event);
        if (raw.posted().size() == kKeep) raw.clear();
      });
}

void BM_KeyUpNamed(benchmark::State& state) { key_release_bench(state, keyloom::KeyName::Return); }
void BM_KeyUpLayout(benchmark::State& state) { key_release_bench(state, keyloom::KeyLayout{'s'}); }

void BM_SimulateKeyRelease(benchmark::State& state) {
  auto source = std::make_shared<tapwire::RecordingEventSource>();
  const tapwire::VirtualInputState input{source, tapwire::TapLocation::Hid};
  const tapwire::SimulatedEvent release = tapwire::KeyRelease{tapwire::mac_virtual_keycode(122)};
  tapwire::RecordingEventSource raw;
  const tapwire::PlatformEvent event = tapwire::key_event(122, false);
  size_t measured = 0, baseline = 0;
  kestrine_bench::run_paired(
      state, 1,
      [&] {
        benchmark::DoNotOptimize(tapwire::simulate_event(input, release));
        if (++measured % kKeep == 0) source->clear();
      },
      [&] {
        raw.post(event, tapwire::TapLocation::Hid);
        if (++baseline % kKeep == 0) raw.clear();
      });
}

BENCHMARK(BM_KeyUpNamed);
BENCHMARK(BM_KeyUpLayout);
BENCHMARK(BM_SimulateKeyRelease);

}  // namespace

int main(int argc, char** argv) {
  // Goal: the simulators' own work (keycode mapping, layout lookup, flags, marker) costs at
  // most three times the back-end call it ends in.
  return kestrine_bench::run_and_compare(
      argc, argv,
      {{"key-up, named key", "BM_KeyUpNamed", 0.25, 1e6, "Mev/s", "raw post"},
       {"key-up, layout key", "BM_KeyUpLayout", 0.25, 1e6, "Mev/s", "raw post"},
       {"simulated key release", "BM_SimulateKeyRelease", 0.25, 1e6, "Mev/s", "raw post"}});
}
