#include "keyloom/xtest_keyboard_backend.h"

#include <cstring>
#include <vector>

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <xkbcommon/xkbcommon.h>

#include "qvb_common/log.h"

namespace keyloom {
namespace {

constexpr const char* kTarget = "keyloom::macos::macos_impl";

struct ContextDeleter {
  void operator()(xkb_context* c) const { xkb_context_unref(c); }
};
struct KeymapDeleter {
  void operator()(xkb_keymap* k) const { xkb_keymap_unref(k); }
};

// The server's XKB rules names: rules, model, layout, variant, options.
std::vector<std::string> rules_names(Display* display) {
  const Atom atom = XInternAtom(display, "_XKB_RULES_NAMES", True);
  if (atom == 0) return {};
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(display, DefaultRootWindow(display), atom, 0, 1024, False, XA_STRING, &type,
                         &format, &count, &after, &data) != Success ||
      !data)
    return {};
  std::vector<std::string> names;
  std::string current;
  for (unsigned long i = 0; i < count; ++i) {
    if (data[i] == 0) {
      names.push_back(current);
      current.clear();
    } else {
      current.push_back(static_cast<char>(data[i]));
    }
  }
  if (!current.empty()) names.push_back(current);
  XFree(data);
  names.resize(5);
  return names;
}

std::string list_item(const std::string& list, unsigned index) {
  size_t start = 0;
  for (unsigned i = 0; i < index; ++i) {
    start = list.find(',', start);
    if (start == std::string::npos) return {};
    ++start;
  }
  return list.substr(start, list.find(',', start) - start);
}

void append_utf16(std::u16string& out, char32_t c) {
  if (c < 0x10000) {
    out.push_back(static_cast<char16_t>(c));
  } else {
    c -= 0x10000;
    out.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
    out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
  }
}

class XkbLayoutData final : public KeyLayoutData {
 public:
  XkbLayoutData(std::unique_ptr<xkb_keymap, KeymapDeleter> keymap, xkb_layout_index_t group)
      : keymap_(std::move(keymap)), group_(group) {}

  std::u16string translate(uint16_t keycode, uint32_t&) const override {
    auto x_keycode = tapwire::x11::x_keycode_for_mac(keycode);
    if (!x_keycode) return {};
    const xkb_layout_index_t layouts = xkb_keymap_num_layouts_for_key(keymap_.get(), *x_keycode);
    if (layouts == 0) return {};
    const xkb_keysym_t* syms = nullptr;
    if (xkb_keymap_key_get_syms_by_level(keymap_.get(), *x_keycode, group_ % layouts, 0, &syms) < 1)
      return {};
    // Dead keys and keys without text give 0.
    const char32_t c = xkb_keysym_to_utf32(syms[0]);
    std::u16string text;
    if (c != 0) append_utf16(text, c);
    return text;
  }

 private:
  std::unique_ptr<xkb_keymap, KeymapDeleter> keymap_;
  xkb_layout_index_t group_;
};

}  // namespace

// The compiled keymap, kept while the server's rules names and group stay the same.
struct XTestKeyboardBackend::CachedLayout {
  std::string key;
  InputSource source;
};

XTestKeyboardBackend::XTestKeyboardBackend(std::string display_name)
    : display_name_(std::move(display_name)) {}

XTestKeyboardBackend::~XTestKeyboardBackend() = default;

std::optional<double> XTestKeyboardBackend::double_click_interval_seconds() {
  return std::nullopt;  // X has no server-wide setting; the default stands
}

bool XTestKeyboardBackend::open_event_source() {
  connection_ = tapwire::x11::Connection::open(display_name_);
  if (connection_ && !connection_->has_xtest()) connection_.reset();
  return connection_ != nullptr;
}

std::optional<InputSource> XTestKeyboardBackend::copy_input_source(InputSourceKind) {
  if (!connection_) return std::nullopt;
  Display* display = connection_->display();
  auto names = rules_names(display);
  if (names.empty() || names[2].empty()) return std::nullopt;
  XkbStateRec state{};
  XkbGetState(display, XkbUseCoreKbd, &state);
  const unsigned group = state.group;
  std::string cache_key;
  for (const auto& n : names) cache_key += n + '\n';
  cache_key += std::to_string(group);
  if (layout_ && layout_->key == cache_key) return layout_->source;

  std::unique_ptr<xkb_context, ContextDeleter> context(xkb_context_new(XKB_CONTEXT_NO_FLAGS));
  if (!context) return std::nullopt;
  const xkb_rule_names rmlvo{names[0].c_str(), names[1].c_str(), names[2].c_str(), names[3].c_str(),
                             names[4].c_str()};
  std::unique_ptr<xkb_keymap, KeymapDeleter> keymap(
      xkb_keymap_new_from_names(context.get(), &rmlvo, XKB_KEYMAP_COMPILE_NO_FLAGS));
  if (!keymap) {
    QVB_DEBUG(kTarget, "XKB keymap of the X server could not be compiled");
    return std::nullopt;
  }
  std::string id = "xkb:" + list_item(names[2], group);
  if (auto variant = list_item(names[3], group); !variant.empty()) id += "(" + variant + ")";
  InputSource source{id, std::make_shared<XkbLayoutData>(std::move(keymap), group)};
  layout_ = std::make_unique<CachedLayout>(CachedLayout{cache_key, source});
  return source;
}

std::optional<KeyEvent> XTestKeyboardBackend::create_keyboard_event(uint16_t keycode, bool down) {
  if (!connection_) return std::nullopt;
  return KeyEvent{keycode, down, 0, 0};
}

void XTestKeyboardBackend::post(const KeyEvent& event) {
  if (!connection_) return;
  auto keycode = tapwire::x11::x_keycode_for_mac(event.keycode);
  if (!keycode) return;  // no such key on this server's keyboard
  XTestFakeKeyEvent(connection_->display(), *keycode, event.down, CurrentTime);
  XSync(connection_->display(), False);
}

}  // namespace keyloom
