#include "platform/linux/x11_blackout_platform.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/Xrandr.h>

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstdio>
#include <map>
#include <mutex>
#include <set>

#include "tapwire/x11_connection.h"

namespace libkestrine::platform {
namespace {

// Errors of requests made inside a trap are recorded instead of ending the process (Xlib's
// default). The handler is process-wide; errors of other connections go to the handler that
// was there before.
struct ErrorTrap;
thread_local ErrorTrap* current_trap = nullptr;
XErrorHandler previous_handler = nullptr;
std::once_flag handler_once;

struct ErrorTrap {
  explicit ErrorTrap(Display* d) : display(d), outer(current_trap) {
    std::call_once(handler_once, [] { previous_handler = XSetErrorHandler(&ErrorTrap::handle); });
    current_trap = this;
  }
  ~ErrorTrap() {
    XSync(display, False);
    current_trap = outer;
  }
  ErrorTrap(const ErrorTrap&) = delete;
  ErrorTrap& operator=(const ErrorTrap&) = delete;

  // The first error of the requests made so far; 0 when none.
  int sync() {
    XSync(display, False);
    return code;
  }

  static int handle(Display* d, XErrorEvent* e) {
    for (ErrorTrap* t = current_trap; t; t = t->outer) {
      if (t->display == d) {
        if (t->code == 0) t->code = e->error_code;
        return 0;
      }
    }
    return previous_handler ? previous_handler(d, e) : 0;
  }

  Display* display;
  ErrorTrap* outer;
  int code = 0;
};

uint16_t to_sample(float v) {
  return static_cast<uint16_t>(std::lround(std::clamp(v, 0.0f, 1.0f) * 65535.0f));
}

// Event types as the tap filter knows them (the macOS numbering).
uint32_t tap_type(int evtype, int button) {
  const bool wheel = button >= 4 && button <= 7;
  switch (evtype) {
    case XI_KeyPress: return 10;
    case XI_KeyRelease: return 11;
    case XI_ButtonPress: return wheel ? 22 : button == 1 ? 1 : button == 3 ? 3 : 25;
    case XI_ButtonRelease: return wheel ? 22 : button == 1 ? 2 : button == 3 ? 4 : 26;
    default: return 5;
  }
}

}  // namespace

struct X11BlackoutPlatform::State {
  State(std::string name, MainQueue& q, std::chrono::milliseconds interval)
      : display_name(std::move(name)), queue(q), poll_interval(interval) {}

  Display* display() {
    assert(queue.is_main_thread());
    if (!tried_open) {
      tried_open = true;
      connection = tapwire::x11::Connection::open(display_name);
      if (connection) query_extensions();
    }
    return connection ? connection->display() : nullptr;
  }

  void query_extensions() {
    Display* d = connection->display();
    int major = 0, minor = 0;
    has_randr = XRRQueryExtension(d, &rr_event_base, &rr_error_base) && XRRQueryVersion(d, &major, &minor) &&
                (major > 1 || (major == 1 && minor >= 2));
    int event = 0, error = 0;
    int xi_major = 2, xi_minor = 0;
    has_xi = XQueryExtension(d, "XInputExtension", &xi_opcode, &event, &error) &&
             XIQueryVersion(d, &xi_major, &xi_minor) == Success;
  }

  Window root() { return DefaultRootWindow(connection->display()); }

  // Active CRTCs and their modes, in the server's order.
  std::vector<std::pair<DisplayId, RRMode>> active_crtcs() {
    std::vector<std::pair<DisplayId, RRMode>> crtcs;
    Display* d = display();
    if (!d || !has_randr) return crtcs;
    ErrorTrap trap(d);
    XRRScreenResources* resources = XRRGetScreenResourcesCurrent(d, root());
    if (!resources) return crtcs;
    for (int i = 0; i < resources->ncrtc; ++i) {
      XRRCrtcInfo* info = XRRGetCrtcInfo(d, resources, resources->crtcs[i]);
      if (!info) continue;
      if (info->mode != None && info->noutput > 0)
        crtcs.emplace_back(static_cast<DisplayId>(resources->crtcs[i]), info->mode);
      XRRFreeCrtcInfo(info);
    }
    XRRFreeScreenResources(resources);
    return crtcs;
  }

  bool is_xtest_device(int device) {
    Display* d = connection->display();
    const Atom xtest = XInternAtom(d, "XTEST Device", True);
    if (xtest == None) return false;
    Atom type = None;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    ErrorTrap trap(d);
    const bool has = XIGetProperty(d, device, xtest, 0, 1, False, AnyPropertyType, &type, &format, &items, &after,
                                   &data) == Success &&
                     type != None && items > 0;
    if (data) XFree(data);
    return has;
  }

  // Grabs the physical devices not yet grabbed; false when one refuses.
  bool grab_physical_devices() {
    Display* d = connection->display();
    unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
    if (tap_mask & ((1u << 10) | (1u << 11))) {
      XISetMask(bits, XI_KeyPress);
      XISetMask(bits, XI_KeyRelease);
    }
    if (tap_mask & ((1u << 1) | (1u << 2) | (1u << 3) | (1u << 4) | (1u << 22) | (1u << 25) | (1u << 26))) {
      XISetMask(bits, XI_ButtonPress);
      XISetMask(bits, XI_ButtonRelease);
    }
    if (tap_mask & ((1u << 5) | (1u << 6) | (1u << 7) | (1u << 27))) XISetMask(bits, XI_Motion);
    XIEventMask mask{XIAllDevices, sizeof(bits), bits};

    int count = 0;
    XIDeviceInfo* devices = XIQueryDevice(d, XIAllDevices, &count);
    bool ok = true;
    for (int i = 0; i < count && ok; ++i) {
      const XIDeviceInfo& device = devices[i];
      const bool slave = device.use == XISlavePointer || device.use == XISlaveKeyboard || device.use == XIFloatingSlave;
      if (!slave || !device.enabled || grabbed.contains(device.deviceid) || is_xtest_device(device.deviceid)) continue;
      mask.deviceid = device.deviceid;
      ErrorTrap trap(d);
      const Status status = XIGrabDevice(d, device.deviceid, root(), CurrentTime, None, XIGrabModeAsync,
                                         XIGrabModeAsync, False, &mask);
      if (status == Success && trap.sync() == 0) grabbed.insert(device.deviceid);
      else ok = false;
    }
    if (devices) XIFreeDeviceInfo(devices);
    return ok;
  }

  void ungrab_all() {
    Display* d = connection->display();
    ErrorTrap trap(d);
    for (int device : grabbed) XIUngrabDevice(d, device, CurrentTime);
    grabbed.clear();
  }

  void select_hierarchy(bool on) {
    Display* d = connection->display();
    unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
    if (on) XISetMask(bits, XI_HierarchyChanged);
    XIEventMask mask{XIAllDevices, sizeof(bits), bits};
    ErrorTrap trap(d);
    XISelectEvents(d, root(), &mask, 1);
  }

  static void ensure_pumping(const std::shared_ptr<State>& self) {
    if (self->pumping || (!self->reconfiguration && !self->tap_on)) return;
    self->pumping = true;
    self->queue.post_after(self->poll_interval, [weak = std::weak_ptr<State>(self)] {
      if (auto state = weak.lock()) pump(state);
    });
  }

  static void pump(const std::shared_ptr<State>& self) {
    self->pumping = false;
    if (!self->connection) return;
    self->drain();
    ensure_pumping(self);
  }

  void drain() {
    Display* d = connection->display();
    bool displays_changed = false;
    while (XPending(d) > 0) {
      XEvent event;
      XNextEvent(d, &event);
      if (has_randr && (event.type == rr_event_base + RRScreenChangeNotify || event.type == rr_event_base + RRNotify)) {
        XRRUpdateConfiguration(&event);
        displays_changed = true;
        continue;
      }
      if (event.type != GenericEvent || event.xcookie.extension != xi_opcode || !XGetEventData(d, &event.xcookie))
        continue;
      if (event.xcookie.evtype == XI_HierarchyChanged) {
        if (tap_on) grab_physical_devices();
      } else if (tap_on && filter) {
        const auto* device_event = static_cast<const XIDeviceEvent*>(event.xcookie.data);
        // Only grabbed hardware gets here: hardware state, no marker, no process. The grab
        // has taken the event from everyone else already, whatever the filter says.
        filter(TapEvent{tap_type(event.xcookie.evtype, device_event->detail), 0, kHidSystemState, 0});
      }
      XFreeEventData(d, &event.xcookie);
    }
    if (displays_changed) report_display_changes();
  }

  void report_display_changes() {
    if (!reconfiguration) return;
    const auto listed = active_crtcs();
    const std::map<DisplayId, RRMode> now(listed.begin(), listed.end());
    std::vector<std::pair<DisplayId, uint32_t>> changes;
    for (const auto& [id, mode] : known_crtcs)
      if (!now.contains(id)) changes.emplace_back(id, kDisplayRemoved);
    for (const auto& [id, mode] : now) {
      auto before = known_crtcs.find(id);
      if (before == known_crtcs.end()) changes.emplace_back(id, kDisplayAdded);
      else if (before->second != mode) changes.emplace_back(id, kDisplaySetMode);
    }
    known_crtcs = now;
    const auto callback = reconfiguration;
    for (const auto& [id, flags] : changes) callback(id, flags);
  }

  const std::string display_name;
  MainQueue& queue;
  const std::chrono::milliseconds poll_interval;
  bool tried_open = false;
  std::unique_ptr<tapwire::x11::Connection> connection;
  bool has_randr = false;
  int rr_event_base = 0, rr_error_base = 0;
  bool has_xi = false;
  int xi_opcode = 0;

  ReconfigurationCallback reconfiguration;
  std::map<DisplayId, RRMode> known_crtcs;
  TapFilter filter;
  uint64_t tap_mask = 0;
  bool tap_on = false;
  std::set<int> grabbed;
  bool pumping = false;
};

X11BlackoutPlatform::X11BlackoutPlatform(std::string display_name, MainQueue& queue,
                                         std::chrono::milliseconds poll_interval)
    : state_(std::make_shared<State>(std::move(display_name), queue, poll_interval)) {}

X11BlackoutPlatform::~X11BlackoutPlatform() {
  if (state_->connection && state_->tap_on) state_->ungrab_all();
}

std::vector<DisplayId> X11BlackoutPlatform::online_displays() {
  std::vector<DisplayId> ids;
  for (const auto& [id, mode] : state_->active_crtcs()) ids.push_back(id);
  return ids;
}

std::string X11BlackoutPlatform::display_uuid(DisplayId display) {
  Display* d = state_->display();
  if (!d || !state_->has_randr) return {};
  ErrorTrap trap(d);
  std::string uuid;
  XRRScreenResources* resources = XRRGetScreenResourcesCurrent(d, state_->root());
  if (!resources) return {};
  if (XRRCrtcInfo* crtc = XRRGetCrtcInfo(d, resources, display)) {
    if (crtc->noutput > 0) {
      const RROutput output = crtc->outputs[0];
      if (XRROutputInfo* info = XRRGetOutputInfo(d, resources, output)) {
        uuid.assign(info->name, static_cast<size_t>(info->nameLen));
        XRRFreeOutputInfo(info);
      }
      // The EDID tells apart monitors that get plugged into the same connector.
      const Atom edid = XInternAtom(d, RR_PROPERTY_RANDR_EDID, True);
      if (!uuid.empty() && edid != None) {
        Atom type = None;
        int format = 0;
        unsigned long items = 0, after = 0;
        unsigned char* data = nullptr;
        if (XRRGetOutputProperty(d, output, edid, 0, 256, False, False, AnyPropertyType, &type, &format, &items,
                                 &after, &data) == Success &&
            format == 8 && items > 0) {
          uint64_t hash = 14695981039346656037ull;  // FNV-1a
          for (unsigned long i = 0; i < items; ++i) hash = (hash ^ data[i]) * 1099511628211ull;
          char hex[17];
          std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(hash));
          uuid += ':';
          uuid += hex;
        }
        if (data) XFree(data);
      }
    }
    XRRFreeCrtcInfo(crtc);
  }
  XRRFreeScreenResources(resources);
  return trap.sync() == 0 ? uuid : std::string();
}

uint32_t X11BlackoutPlatform::gamma_capacity(DisplayId display) {
  Display* d = state_->display();
  if (!d || !state_->has_randr) return 0;
  ErrorTrap trap(d);
  const int size = XRRGetCrtcGammaSize(d, display);
  return trap.sync() == 0 && size > 0 ? static_cast<uint32_t>(size) : 0;
}

std::optional<GammaRamp> X11BlackoutPlatform::read_gamma(DisplayId display, uint32_t capacity) {
  Display* d = state_->display();
  if (!d || !state_->has_randr) return std::nullopt;
  ErrorTrap trap(d);
  XRRCrtcGamma* gamma = XRRGetCrtcGamma(d, display);
  if (trap.sync() != 0 || !gamma || gamma->size <= 0) {
    if (gamma) XRRFreeGamma(gamma);
    return std::nullopt;
  }
  const size_t n = std::min<size_t>(static_cast<size_t>(gamma->size), capacity);
  GammaRamp ramp;
  for (size_t i = 0; i < n; ++i) {
    ramp.red.push_back(gamma->red[i] / 65535.0f);
    ramp.green.push_back(gamma->green[i] / 65535.0f);
    ramp.blue.push_back(gamma->blue[i] / 65535.0f);
  }
  XRRFreeGamma(gamma);
  return ramp;
}

int32_t X11BlackoutPlatform::write_gamma(DisplayId display, const GammaRamp& ramp) {
  Display* d = state_->display();
  if (!d || !state_->has_randr) return BadImplementation;
  const size_t n = ramp.red.size();
  if (n == 0 || ramp.green.size() != n || ramp.blue.size() != n) return BadValue;
  XRRCrtcGamma* gamma = XRRAllocGamma(static_cast<int>(n));
  if (!gamma) return BadAlloc;
  for (size_t i = 0; i < n; ++i) {
    gamma->red[i] = to_sample(ramp.red[i]);
    gamma->green[i] = to_sample(ramp.green[i]);
    gamma->blue[i] = to_sample(ramp.blue[i]);
  }
  ErrorTrap trap(d);
  XRRSetCrtcGamma(d, display, gamma);
  const int error = trap.sync();
  XRRFreeGamma(gamma);
  return error;
}

void X11BlackoutPlatform::restore_color_profiles() {
  for (DisplayId display : online_displays()) {
    const uint32_t capacity = gamma_capacity(display);
    if (capacity == 0) continue;
    const auto ramp = read_gamma(display, capacity);
    if (!ramp || ramp_exceeds(*ramp, 0.01f)) continue;
    GammaRamp linear;
    for (uint32_t i = 0; i < capacity; ++i) {
      const float v = capacity == 1 ? 1.0f : static_cast<float>(i) / static_cast<float>(capacity - 1);
      linear.red.push_back(v);
      linear.green.push_back(v);
      linear.blue.push_back(v);
    }
    write_gamma(display, linear);
  }
}

void X11BlackoutPlatform::register_reconfiguration(ReconfigurationCallback callback) {
  state_->reconfiguration = std::move(callback);
  Display* d = state_->display();
  if (!d || !state_->has_randr) return;
  {
    ErrorTrap trap(d);
    XRRSelectInput(d, state_->root(), RRScreenChangeNotifyMask | RRCrtcChangeNotifyMask | RROutputChangeNotifyMask);
  }
  const auto listed = state_->active_crtcs();
  state_->known_crtcs = std::map<DisplayId, RRMode>(listed.begin(), listed.end());
  State::ensure_pumping(state_);
}

void X11BlackoutPlatform::unregister_reconfiguration() {
  state_->reconfiguration = nullptr;
  Display* d = state_->display();
  if (!d || !state_->has_randr) return;
  ErrorTrap trap(d);
  XRRSelectInput(d, state_->root(), 0);
}

bool X11BlackoutPlatform::create_event_tap(uint64_t mask, TapFilter filter) {
  Display* d = state_->display();
  if (!d || !state_->has_xi) return false;
  state_->tap_mask = mask;
  if (!state_->grab_physical_devices()) {
    state_->ungrab_all();
    return false;
  }
  state_->filter = std::move(filter);
  state_->tap_on = true;
  state_->select_hierarchy(true);
  State::ensure_pumping(state_);
  return true;
}

void X11BlackoutPlatform::enable_event_tap() {
  if (state_->connection && state_->tap_on) state_->grab_physical_devices();
}

void X11BlackoutPlatform::remove_event_tap() {
  if (!state_->connection || !state_->tap_on) return;
  state_->select_hierarchy(false);
  state_->ungrab_all();
  state_->tap_on = false;
  state_->filter = nullptr;
}

std::vector<int> X11BlackoutPlatform::grabbed_devices() const {
  return {state_->grabbed.begin(), state_->grabbed.end()};
}

}  // namespace libkestrine::platform
