// What the stand-in sees of this machine: the printers of the print system and the screens of the
// X display. The print system's library is opened at run time (it comes with the desktop's print
// support, not with the build), so a machine without it simply has no printers. Compiled alone:
// Xlib's macros must not reach a batched neighbour.
#include <dlfcn.h>

#include <cstdlib>
#include <string>

#include "standin_state.h"

// Last: their macros would bend the headers after them.
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

namespace kestrine::standin {

namespace {

// Names the system gives may be any bytes: what is not UTF-8 is replaced rather than refused.
std::string localDevicesText(const Json& v) { return v.dump(-1, ' ', false, Json::error_handler_t::replace); }

// The print system's library, opened on first use and kept: it keeps per-thread state whose
// clean-up would otherwise run after it was unloaded.
void* localDevicesCups() {
  static void* const handle = dlopen("libcups.so.2", RTLD_NOW | RTLD_LOCAL);
  return handle;
}
template <class Fn>
Fn localDevicesCupsSymbol(const char* symbol) {
  void* cups = localDevicesCups();
  return cups == nullptr ? nullptr : reinterpret_cast<Fn>(dlsym(cups, symbol));
}

// The print system's destination record (its public, stable layout).
struct LocalDevicesCupsDest {
  char* name;
  char* instance;
  int isDefault;
  int numOptions;
  void* options;
};

// The names of the print system's destinations, "name/instance" for an instance, as the desktop's
// print dialogs list them. None without the print system.
Json localPrinterNames() {
  Json names = Json::array();
  using GetDests = int (*)(LocalDevicesCupsDest**);
  using FreeDests = void (*)(int, LocalDevicesCupsDest*);
  const auto getDests = localDevicesCupsSymbol<GetDests>("cupsGetDests");
  const auto freeDests = localDevicesCupsSymbol<FreeDests>("cupsFreeDests");
  if (getDests == nullptr || freeDests == nullptr) return names;
  LocalDevicesCupsDest* dests = nullptr;
  const int count = getDests(&dests);
  for (int i = 0; i < count; ++i) {
    if (dests[i].name == nullptr) continue;
    std::string name = dests[i].name;
    if (dests[i].instance != nullptr && *dests[i].instance != '\0') name += std::string("/") + dests[i].instance;
    names.push_back(name);
  }
  freeDests(count, dests);
  return names;
}

// The X display's monitors as {"x","y","w","h"}; the whole screen when the display reports no
// monitors. None without a display (a session with no X server, or one the stand-in cannot open).
std::string localDisplays() {
  const char* name = std::getenv("DISPLAY");
  if (name == nullptr || *name == '\0') return std::string();
  ::Display* display = XOpenDisplay(name);
  if (display == nullptr) return std::string();
  Json screens = Json::array();
  int count = 0;
  if (XRRMonitorInfo* monitors = XRRGetMonitors(display, XDefaultRootWindow(display), True, &count)) {
    for (int i = 0; i < count; ++i)
      screens.push_back(
          Json{{"x", monitors[i].x}, {"y", monitors[i].y}, {"w", monitors[i].width}, {"h", monitors[i].height}});
    XRRFreeMonitors(monitors);
  }
  if (screens.empty()) {
    const int screen = XDefaultScreen(display);
    screens.push_back(Json{{"x", 0}, {"y", 0}, {"w", XDisplayWidth(display, screen)}, {"h", XDisplayHeight(display, screen)}});
  }
  XCloseDisplay(display);
  return localDevicesText(screens);
}

}  // namespace

void addLocalDeviceHandlers(Core&, std::unordered_map<std::string, Handler>& h) {
  h["main_get_printer_names"] = [](const Request&) { return Answer{Json(localDevicesText(localPrinterNames()))}; };
  h["main_get_displays"] = [](const Request&) { return Answer{Json(localDisplays())}; };
}

}  // namespace kestrine::standin
