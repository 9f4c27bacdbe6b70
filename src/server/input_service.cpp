#include "server/input_service.h"

#include <fstream>
#include <iterator>

#include "ipc/data.h"
#include "qvb_common/log.h"
#include "qvb_common/log/log_throttle.h"
#include "qvb_common/testing/reset_hooks.h"

namespace libkestrine::server::input_service {
namespace {

using namespace std::chrono_literals;
using keyloom::Key;
using keyloom::KeyName;

constexpr const char* kTarget = "libkestrine::server::input_service";
constexpr uint64_t kFirstCharacterNumber = 9999;

// Control-key numbers 1..75 in order.
constexpr KeyName kControlKeys[] = {
    KeyName::Alt, KeyName::Backspace, KeyName::CapsLock, KeyName::Control, KeyName::Delete,
    KeyName::DownArrow, KeyName::End, KeyName::Escape, KeyName::F1, KeyName::F10, KeyName::F11,
    KeyName::F12, KeyName::F2, KeyName::F3, KeyName::F4, KeyName::F5, KeyName::F6, KeyName::F7,
    KeyName::F8, KeyName::F9, KeyName::Home, KeyName::LeftArrow, KeyName::Meta, KeyName::Option,
    KeyName::PageDown, KeyName::PageUp, KeyName::Return, KeyName::RightArrow, KeyName::Shift,
    KeyName::Space, KeyName::Tab, KeyName::UpArrow, KeyName::Numpad0, KeyName::Numpad1,
    KeyName::Numpad2, KeyName::Numpad3, KeyName::Numpad4, KeyName::Numpad5, KeyName::Numpad6,
    KeyName::Numpad7, KeyName::Numpad8, KeyName::Numpad9, KeyName::Cancel, KeyName::Clear,
    KeyName::Alt, KeyName::Pause, KeyName::Kana, KeyName::Hangul, KeyName::Junja, KeyName::Final,
    KeyName::Hanja, KeyName::Kanji, KeyName::Convert, KeyName::Select, KeyName::Print,
    KeyName::Execute, KeyName::Snapshot, KeyName::Insert, KeyName::Help, KeyName::Sleep,
    KeyName::Separator, KeyName::Scroll, KeyName::NumLock, KeyName::RWin, KeyName::Apps,
    KeyName::Multiply, KeyName::Add, KeyName::Subtract, KeyName::Decimal, KeyName::Divide,
    KeyName::Equals, KeyName::NumpadEnter, KeyName::RightShift, KeyName::RightControl,
    KeyName::RightAlt};
static_assert(std::size(kControlKeys) == 75);

bool is_unicode_scalar(uint32_t c) { return c <= 0x10FFFF && (c < 0xD800 || c > 0xDFFF); }

// The key's name only: what a Layout or Raw key typed is not logged.
std::string_view loggable_name(const Key& key) { return ipc::kKeyNames[ipc::key_index(key)]; }

std::vector<std::string> process_arguments() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  const std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> args;
  size_t start = 0;
  while (start < all.size()) {
    size_t end = all.find('\0', start);
    if (end == std::string::npos) end = all.size();
    args.push_back(all.substr(start, end - start));
    start = end + 1;
  }
  if (!args.empty()) args.erase(args.begin());  // the program path
  return args;
}

}  // namespace

std::optional<Key> numbered_key(uint64_t number) {
  if (number < kFirstCharacterNumber) {
    if (number == 0 || number > std::size(kControlKeys)) return std::nullopt;
    return kControlKeys[number - 1];
  }
  const auto code = static_cast<uint32_t>(number - kFirstCharacterNumber);
  return keyloom::KeyLayout{is_unicode_scalar(code) ? static_cast<char32_t>(code) : U'\0'};
}

size_t InputService::HeldKeyHash::operator()(const HeldKey& key) const {
  if (const auto* platform = std::get_if<PlatformKey>(&key))
    return std::hash<uint64_t>{}((uint64_t{1} << 63) |
                                 (static_cast<uint64_t>(platform->key.platform) << 16) |
                                 platform->key.code);
  return std::hash<uint64_t>{}(std::get<NumberedKey>(key).number);
}

InputService::InputService(platform::MainQueue& queue, keyloom::SharedInputSimulator& simulator,
                           std::function<Clock::time_point()> now)
    : queue_(queue), simulator_(simulator), now_(std::move(now)) {}

void InputService::record_key_state(const HeldKey& key, bool down) {
  std::lock_guard lock(held_mutex_);
  if (down) held_[key] = now_();
  else held_.erase(key);
}

size_t InputService::fix_key_down_timeout(bool at_exit) {
  std::vector<std::pair<HeldKey, Clock::time_point>> held;
  {
    std::lock_guard lock(held_mutex_);
    if (held_.empty()) return 0;
    held.assign(held_.begin(), held_.end());
  }
  const auto now = now_();
  size_t queued = 0;
  for (const auto& [key, pressed] : held) {
    if (!at_exit) {
      const auto held_for = now > pressed ? std::chrono::duration_cast<std::chrono::milliseconds>(now - pressed)
                                          : std::chrono::milliseconds{0};
      if (held_for < kKeyHoldLimit) continue;
    }
    record_key_state(key, false);
    queue_.post([this, key = key] { release_held_key(key); });
    ++queued;
  }
  return queued;
}

void InputService::fix_key_down_timeout_at_exit() {
  if (released_at_exit_.exchange(true)) return;
  if (fix_key_down_timeout(true) > 0) wait_for_releases();
  QVB_INFO(kTarget, "fix_key_down_timeout_at_exit");
}

// The process ends right after the exit path, so queued releases must have run by then.
void InputService::wait_for_releases() {
  if (queue_.is_main_thread()) {
    // The main thread is busy here and would never get to the jobs: run them now.
    queue_.run_pending();
    return;
  }
  if (!queue_.run_sync_for([] {}, kExitReleaseWait))
    QVB_WARN(kTarget, "Held keys were not released within {} ms before exit", kExitReleaseWait.count());
}

void InputService::release_held_key(const HeldKey& key) {
  if (const auto* platform = std::get_if<PlatformKey>(&key)) {
    inject_key_up(tapwire::KeyRelease{platform->key});
    return;
  }
  auto released = numbered_key(std::get<NumberedKey>(key).number);
  if (!released) return;
  simulator_.with([&](keyloom::InputSimulator& simulator) { simulator.key_up(*released); });
  QVB_DEBUG(kTarget, "Fixed {} timeout", loggable_name(*released));
}

void InputService::inject_key_up(const tapwire::SimulatedEvent& event) {
  std::lock_guard lock(virtual_input_mutex_);
  if (!virtual_input_) {
    if (std::holds_alternative<tapwire::KeyRelease>(event))
      QVB_ERROR_THROTTLED(kTarget, 5s, "Failed to inject macOS key-up: virtual input is not initialized");
    return;
  }
  // The simulator has logged why an event failed.
  (void)tapwire::simulate_event(*virtual_input_, event);
}

void InputService::set_virtual_input(std::optional<tapwire::VirtualInputState> state) {
  std::lock_guard lock(virtual_input_mutex_);
  virtual_input_ = std::move(state);
}

std::vector<HeldKey> InputService::held_keys() const {
  std::lock_guard lock(held_mutex_);
  std::vector<HeldKey> keys;
  for (const auto& [key, pressed] : held_) keys.push_back(key);
  return keys;
}

#ifdef KESTRINE_TEST_HOOKS
void InputService::reset_for_test() {
  {
    std::lock_guard lock(held_mutex_);
    held_.clear();
  }
  released_at_exit_ = false;
  set_virtual_input(std::nullopt);
}
#endif

InputService& process_input_service() {
  // Never destroyed: release jobs may still be queued when the process ends.
  static InputService* service =
      new InputService(platform::MainQueue::main(), keyloom::process_input_simulator());
  return *service;
}

#ifdef KESTRINE_TEST_HOOKS
namespace {
const qvb_common::testing::ResetHook reset_hook{[] { process_input_service().reset_for_test(); }};
}  // namespace
#endif

void record_key_state(const HeldKey& key, bool down) { process_input_service().record_key_state(key, down); }
void fix_key_down_timeout(bool at_exit) { process_input_service().fix_key_down_timeout(at_exit); }
void fix_key_down_timeout_at_exit() { process_input_service().fix_key_down_timeout_at_exit(); }

bool is_server_start(const std::vector<std::string>& args) { return !args.empty() && args[0] == "--server"; }

bool is_start_without_switch(const std::vector<std::string>& args) {
  return args.empty() || args[0].size() < 2 || args[0].compare(0, 2, "--") != 0;
}

bool started_as_server() {
  static const bool value = is_server_start(process_arguments());
  return value;
}

bool started_without_switch() {
  static const bool value = is_start_without_switch(process_arguments());
  return value;
}

}  // namespace libkestrine::server::input_service
