#include <array>
#include <chrono>
#include <limits>

#include "keyloom/input_simulator.h"
#include "qvb_common/log.h"
#include "qvb_common/log/log_throttle.h"
#include "qvb_common/text/utf8.h"

namespace keyloom {
namespace {

using namespace std::chrono_literals;
constexpr const char* kTarget = "keyloom::macos::macos_impl";
constexpr uint16_t kNone = kNoKeycode;

// Indexed by KeyName: macOS virtual keycodes of the key each name stands for.
constexpr std::array<uint16_t, kNamedKeyCount> kNamedKeycodes = {
    58,  51,  57,  55,  59,  117, 125, 119, 53,              // Alt .. Escape
    122, 109, 103, 111, 120, 99,  118, 96,  97,  98,  100, 101,  // F1, F10, F11, F12, F2 .. F9
    115, 123, 55,  58,  121, 116, 36,  124, 56,  49,  55,  48,   // Home .. Tab
    126, 55,                                                 // UpArrow, Windows
    82,  83,  84,  85,  86,  87,  88,  89,  91,  92,         // Numpad0 .. Numpad9
    kNone, 71, kNone, kNone, kNone, kNone, kNone, kNone, kNone, kNone, kNone, kNone, kNone,
    105,                                                     // Cancel .. Execute, Snapshot
    kNone, 114, kNone, kNone, 72, 73, 74, kNone, 71, 54, kNone,  // Insert .. Apps
    67,  69,  78,  65,  75,  81,  76,  60,  62,  61,         // Multiply .. RightAlt
};

// Characters 39 ("'") to 122 ("z"): the US ANSI key typing each without modifiers.
constexpr char32_t kFallbackFirst = 39;
constexpr std::array<uint16_t, 122 - 39 + 1> kUsFallback = [] {
  std::array<uint16_t, 122 - 39 + 1> table{};
  for (auto& k : table) k = kNone;
  constexpr std::pair<char, uint16_t> entries[] = {
      {'\'', 39}, {',', 43}, {'-', 27}, {'.', 47}, {'/', 44}, {'0', 29}, {'1', 18}, {'2', 19},
      {'3', 20},  {'4', 21}, {'5', 23}, {'6', 22}, {'7', 26}, {'8', 28}, {'9', 25}, {';', 41},
      {'=', 24},  {'[', 33}, {'\\', 42}, {']', 30}, {'`', 50}, {'a', 0},  {'b', 11}, {'c', 8},
      {'d', 2},   {'e', 14}, {'f', 3},  {'g', 5},  {'h', 4},  {'i', 34}, {'j', 38}, {'k', 40},
      {'l', 37},  {'m', 46}, {'n', 45}, {'o', 31}, {'p', 35}, {'q', 12}, {'r', 15}, {'s', 1},
      {'t', 17},  {'u', 32}, {'v', 9},  {'w', 13}, {'x', 7},  {'y', 16}, {'z', 6}};
  for (auto [c, k] : entries) table[static_cast<size_t>(c) - kFallbackFirst] = k;
  return table;
}();

constexpr uint16_t kF11 = 103;

// The first character of valid UTF-16, nothing for empty or invalid text.
std::optional<char32_t> first_character(const std::u16string& units) {
  std::optional<char32_t> first;
  for (size_t i = 0; i < units.size(); ++i) {
    char32_t c = units[i];
    if (c >= 0xD800 && c <= 0xDBFF) {
      if (i + 1 >= units.size() || units[i + 1] < 0xDC00 || units[i + 1] > 0xDFFF) return std::nullopt;
      c = 0x10000 + ((c - 0xD800) << 10) + (units[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xDC00 && c <= 0xDFFF) {
      return std::nullopt;
    }
    if (!first) first = c;
  }
  return first;
}

// The id as the system hands it over: into a 255-byte buffer, and only as valid UTF-8.
bool usable_source_id(const std::string& id) {
  return id.size() < 255 && qvb_common::text::is_valid_utf8(id);
}

std::optional<uint32_t> interval_ms(std::optional<double> seconds) {
  if (!seconds || !(*seconds > 0)) return std::nullopt;
  const double ms = *seconds * 1000;
  constexpr double kMax = std::numeric_limits<uint32_t>::max();
  return static_cast<uint32_t>(ms > kMax ? kMax : ms);
}

}  // namespace

uint16_t named_key_keycode(KeyName key) { return kNamedKeycodes[static_cast<size_t>(key)]; }

uint16_t us_fallback_keycode(char32_t c) {
  if (c < kFallbackFirst || c >= kFallbackFirst + kUsFallback.size()) return kNone;
  return kUsFallback[c - kFallbackFirst];
}

CharMap build_keyboard_map(std::string_view source_id, const KeyLayoutData& layout) {
  QVB_INFO(kTarget, "Create keyboard map for {}", source_id);
  CharMap map;
  uint32_t dead_key_state = 0;
  for (uint16_t keycode = 0; keycode < 128; ++keycode) {
    auto c = first_character(layout.translate(keycode, dead_key_state));
    // A later keycode typing the same character replaces the earlier one.
    if (c) map[*c] = keycode;
  }
  return map;
}

void post_marked_event(KeyboardBackend& backend, uint64_t held_flags, bool ignore_flags,
                       KeyEvent event, uint16_t keycode) {
  if (!ignore_flags && !(keycode == kF11 && held_flags == 0)) event.flags = held_flags;
  event.source_user_data = kInjectedInputMarker;
  backend.post(event);
}

InputSimulator::InputSimulator(std::unique_ptr<KeyboardBackend> backend) : backend_(std::move(backend)) {
  if (auto ms = interval_ms(backend_->double_click_interval_seconds())) {
    double_click_interval_ms_ = *ms;
    QVB_INFO(kTarget, "double click interval: {}ms", *ms);
  }
  event_source_ = backend_->open_event_source();
}

InputSimulator new_input_simulator(std::unique_ptr<KeyboardBackend> backend) {
  return InputSimulator(std::move(backend));
}

uint16_t InputSimulator::key_to_keycode(const Key& key) {
  if (const auto* named = std::get_if<KeyName>(&key)) return named_key_keycode(*named);
  if (const auto* layout = std::get_if<KeyLayout>(&key)) return char_to_keycode(layout->character);
  return std::get<KeyRaw>(key).code;
}

uint16_t InputSimulator::char_to_keycode(char32_t c) {
  // Digits and these signs sit on the same keys everywhere the product is used.
  const bool fixed = c == '-' || c == '.' || c == '/' || c == '=' || (c >= '0' && c <= '9');
  if (!fixed) {
    if (auto keycode = layout_keycode(c)) return *keycode;
  }
  return us_fallback_keycode(c);
}

std::optional<uint16_t> InputSimulator::layout_keycode(char32_t c) {
  std::optional<InputSource> source;
  for (auto kind : {InputSourceKind::CurrentKeyboard, InputSourceKind::CurrentKeyboardLayout,
                    InputSourceKind::CurrentAsciiCapableLayout}) {
    auto candidate = backend_->copy_input_source(kind);
    if (candidate && candidate->layout) {
      source = std::move(candidate);
      break;
    }
  }
  if (!source || !source->id || !usable_source_id(*source->id)) return std::nullopt;
  auto it = layout_maps_.find(*source->id);
  if (it == layout_maps_.end())
    it = layout_maps_.emplace(*source->id, build_keyboard_map(*source->id, *source->layout)).first;
  auto found = it->second.find(c);
  if (found == it->second.end()) return std::nullopt;
  return found->second;
}

void InputSimulator::key_up(const Key& key) {
  const uint16_t keycode = key_to_keycode(key);
  if (keycode == kNoKeycode) {
    // The release is still posted, with the "no key" code.
    QVB_ERROR_THROTTLED(kTarget, 5s, "Cannot map macOS Keyloom key-up to a keycode");
  }
  if (!event_source_) {
    QVB_ERROR_THROTTLED(kTarget, 5s, "Failed to inject macOS Keyloom key-up: event source is not initialized");
    return;
  }
  auto event = backend_->create_keyboard_event(keycode, false);
  if (!event) {
    QVB_ERROR_THROTTLED(kTarget, 5s, "Failed to inject macOS Keyloom key-up: could not create keyboard event");
    return;
  }
  post_marked_event(*backend_, held_flags_, ignore_flags_, *event, keycode);
}

}  // namespace keyloom
