// The program itself on a private X server: started as a user or a script starts it, its windows
// found and closed through the X server as a window manager closes them.
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/xvfb_server.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

struct XWindow {
  Window id = 0;
  std::string title;
  int width = 0, height = 0;
  int x = 0;
};

// A client of the test's X server that lists the program's windows and asks them to close.
class XClient {
 public:
  // The program maps and destroys windows while the test walks the tree: a window listed a moment
  // ago can be gone by the time it is asked about. Xlib's default handler ends the whole test
  // program on that BadWindow; this one lets the call fail and the window be skipped.
  explicit XClient(const std::string& display) : display_(XOpenDisplay(display.c_str())) {
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
  }
  ~XClient() {
    if (display_) XCloseDisplay(display_);
  }
  bool connected() const { return display_ != nullptr; }
  int screenWidth() const { return DisplayWidth(display_, DefaultScreen(display_)); }

  // The shown top-level windows whose title holds `part`.
  std::vector<XWindow> shown(const std::string& part) {
    std::vector<XWindow> found;
    Window root = DefaultRootWindow(display_), parent = 0, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display_, root, &root, &parent, &children, &count)) return found;
    for (unsigned i = 0; i < count; ++i) {
      XWindowAttributes a;
      if (!XGetWindowAttributes(display_, children[i], &a) || a.map_state != IsViewable) continue;
      char* name = nullptr;
      std::string title;
      if (XFetchName(display_, children[i], &name) && name) {
        title = name;
        XFree(name);
      }
      if (title.find(part) != std::string::npos) found.push_back({children[i], title, a.width, a.height, a.x});
    }
    if (children) XFree(children);
    return found;
  }

  // What "xdotool windowclose" does: the X window is destroyed under its program.
  void destroy(Window window) {
    XDestroyWindow(display_, window);
    XFlush(display_);
  }

  // A key with the Super key held, typed on `window` as a keyboard types it.
  void superKey(Window window, KeySym key) {
    XSetInputFocus(display_, window, RevertToParent, CurrentTime);
    const KeyCode super = XKeysymToKeycode(display_, XK_Super_L), code = XKeysymToKeycode(display_, key);
    XTestFakeKeyEvent(display_, super, True, CurrentTime);
    XTestFakeKeyEvent(display_, code, True, CurrentTime);
    XTestFakeKeyEvent(display_, code, False, CurrentTime);
    XTestFakeKeyEvent(display_, super, False, CurrentTime);
    XFlush(display_);
  }

  // A left click at (x, y) of `window`, as a mouse makes it.
  void click(Window window, int x, int y) {
    int rootX = 0, rootY = 0;
    Window child = 0;
    XTranslateCoordinates(display_, window, DefaultRootWindow(display_), x, y, &rootX, &rootY, &child);
    XTestFakeMotionEvent(display_, DefaultScreen(display_), rootX, rootY, CurrentTime);
    XTestFakeButtonEvent(display_, 1, True, CurrentTime);
    XTestFakeButtonEvent(display_, 1, False, CurrentTime);
    XFlush(display_);
  }

  // What a window manager sends when the user clicks a window's close button.
  void askToClose(Window window) {
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = window;
    e.xclient.message_type = XInternAtom(display_, "WM_PROTOCOLS", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = static_cast<long>(XInternAtom(display_, "WM_DELETE_WINDOW", False));
    e.xclient.data.l[1] = CurrentTime;
    XSendEvent(display_, window, False, NoEventMask, &e);
    XFlush(display_);
  }

 private:
  Display* display_;
};

std::string readFile(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The program run in a temporary home on the test's display; killed if it is still running when
// the test ends.
class ProgramRun {
 public:
  ProgramRun(const std::string& display, const std::vector<std::string>& args,
             const std::vector<std::pair<std::string, std::string>>& env = {}) {
    home_ = fs::temp_directory_path() / ("kestrine-program-" + std::to_string(getpid()) + "-" + std::to_string(++runs_));
    fs::remove_all(home_);
    fs::create_directories(home_);
    output_ = home_ / "output.log";
    pid_ = fork();
    if (pid_ != 0) return;
    const int out = open(output_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (out >= 0) {
      dup2(out, 1);
      dup2(out, 2);
    }
    setenv("DISPLAY", display.c_str(), 1);
    setenv("HOME", home_.c_str(), 1);
    setenv("XDG_RUNTIME_DIR", home_.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home_ / "config").c_str(), 1);
    setenv("KESTRINE_STANDIN_STATE", (home_ / "standin-state.json").c_str(), 1);
    setenv("KESTRINE_STANDIN_CALL_LOG", (home_ / "calls.jsonl").c_str(), 1);
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    setenv("QT_LOGGING_RULES", "kestrine.*.info=true", 1);
    // Under the sanitizer the program's exit status is its own: the D-Bus library it links keeps
    // allocations to the end, which the leak check would count.
    setenv("ASAN_OPTIONS", "detect_leaks=0:abort_on_error=1", 1);
    for (const auto& [name, value] : env) setenv(name.c_str(), value.c_str(), 1);
    std::vector<char*> argv{const_cast<char*>(KESTRINE_PROGRAM_PATH)};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(KESTRINE_PROGRAM_PATH, argv.data());
    _exit(127);
  }
  ~ProgramRun() {
    if (pid_ > 0 && !status_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    std::error_code ignored;
    fs::remove_all(home_, ignored);
  }

  // The exit status once the program has ended within `limit`; nothing while it still runs.
  std::optional<int> waitForExit(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!status_) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        status_ = status;
        break;
      }
      if (std::chrono::steady_clock::now() > deadline) break;
      std::this_thread::sleep_for(20ms);
    }
    return status_;
  }
  void signal(int number) { kill(pid_, number); }
  std::string output() const { return readFile(output_); }
  // The stand-in core's call log, when the run was given one.
  std::string calls() const { return readFile(home_ / "calls.jsonl"); }
  const fs::path& home() const { return home_; }
  // Whether a process of this run's program is still alive (a start that handed its arguments
  // over is not one).
  bool running() {
    if (status_) return false;
    return !waitForExit(std::chrono::milliseconds(0));
  }

 private:
  static inline int runs_ = 0;
  fs::path home_, output_;
  pid_t pid_ = -1;
  std::optional<int> status_;
};

// Polls until `found` gives a window or the limit passes.
template <typename Find>
std::optional<XWindow> waitForWindow(Find found, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (std::optional<XWindow> w = found()) return w;
    std::this_thread::sleep_for(50ms);
  }
  return std::nullopt;
}

std::string describe(int status) {
  if (WIFEXITED(status)) return "exit " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return "signal " + std::to_string(WTERMSIG(status));
  return "status " + std::to_string(status);
}

// A session window started on its own, as the README shows: it opens at the size a main window
// would give it, and closing it ends the program, its session and textures closed without fault.
TEST(Program, ASessionWindowStartedAloneEndsTheProgramWhenClosed) {
  struct Case {
    const char* arguments;
    int windowId;
    const char* title;
  };
  const Case cases[] = {
      {R"({"type":2,"id":"123456789"})", 3, " - File Transfer - "},
      {R"({"type":1,"id":"123456789"})", 5, " - Remote Desktop - "},
      {R"({"type":3,"id":"123456789"})", 4, " - View Camera - "},
  };
  START_XVFB_OR_SKIP(xvfb);
  XClient x(xvfb->display());
  ASSERT_TRUE(x.connected());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments);
    ProgramRun program(xvfb->display(), {"multi_window", std::to_string(c.windowId), c.arguments});
    const std::optional<XWindow> window = waitForWindow(
        [&]() -> std::optional<XWindow> {
          const auto shown = x.shown(c.title);
          if (shown.empty()) return std::nullopt;
          return shown.front();
        },
        60s);
    ASSERT_TRUE(window) << program.output();
    EXPECT_EQ(window->title.rfind("123456789", 0), 0u) << window->title;  // the peer it was started for
    EXPECT_EQ(window->width, 1280 + 20 * c.windowId);
    EXPECT_EQ(window->height, 720 + 20 * c.windowId);
    // Its session has run a while: a remote session has its textures by now.
    std::this_thread::sleep_for(1s);
    x.askToClose(window->id);
    const std::optional<int> status = program.waitForExit(60s);
    ASSERT_TRUE(status) << "still running after its only window closed\n" << program.output();
    EXPECT_EQ(describe(*status), "exit 0") << program.output();
  }
}

// A connection manager started over a scenario whose remote side has written already: the message
// opens the chat beside the card, so the window widens to 700 x 490, in the screen's top right corner.
// The manager's event stream opens long before its window can place a message, so a message sent
// then would be lost; one that comes while the window is still starting must not leave it half off
// the screen once the start has placed it.
TEST(Program, AConnectionManagerShowsWhatARemoteSideWroteBeforeItsWindowWasUp) {
  START_XVFB_OR_SKIP(xvfb);
  XClient x(xvfb->display());
  ASSERT_TRUE(x.connected());
  const fs::path dir = fs::temp_directory_path() / ("kestrine-cm-scenario-" + std::to_string(getpid()));
  fs::create_directories(dir);
  const fs::path scenario = dir / "scenario.json", calls = dir / "calls.jsonl";
  {
    std::ofstream out(scenario);
    out << R"({"clients": [{"id": 4, "name": "Ann", "peer_id": "111222333"}],
               "chat": [{"id": 4, "text": "Are you there?"}]})";
  }
  ProgramRun program(xvfb->display(), {"--cm"},
                     {{"KESTRINE_STANDIN_CM", scenario.string()}, {"KESTRINE_STANDIN_CALL_LOG", calls.string()}});
  auto managerWindow = [&](int width) {
    return waitForWindow(
        [&]() -> std::optional<XWindow> {
          for (const XWindow& w : x.shown("")) {
            if (w.height == 490 && (width == 0 || w.width == width)) return w;
          }
          return std::nullopt;
        },
        60s);
  };
  ASSERT_TRUE(managerWindow(0)) << program.output();
  EXPECT_TRUE(managerWindow(700)) << "the chat side page never opened: the message was lost\n" << program.output();
  // The window's start is over once the manager polls the core for the first time.
  const auto polled = [&] {
    std::ifstream in(calls);
    std::stringstream text;
    text << in.rdbuf();
    return text.str().find("\"cm_check_clients_length\"") != std::string::npos;
  };
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (!polled() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(50ms);
  ASSERT_TRUE(polled()) << program.output();
  std::this_thread::sleep_for(200ms);  // the X server has the window's last move by now
  const std::optional<XWindow> placed = managerWindow(700);
  ASSERT_TRUE(placed) << program.output();
  EXPECT_EQ(placed->x + placed->width, x.screenWidth()) << "the wide window sits in the top right corner";
  std::error_code ignored;
  fs::remove_all(dir, ignored);
}

}  // namespace

namespace more {

// The env that makes a later start share an earlier run's home, runtime folder and state.
std::vector<std::pair<std::string, std::string>> sameHomeAs(const ProgramRun& run) {
  const fs::path& h = run.home();
  return {{"HOME", h.string()},
          {"XDG_RUNTIME_DIR", h.string()},
          {"XDG_CONFIG_HOME", (h / "config").string()},
          {"KESTRINE_STANDIN_STATE", (h / "standin-state.json").string()},
          {"KESTRINE_STANDIN_CALL_LOG", (h / "later-calls.jsonl").string()}};
}

// The one shown window whose title holds `part` ("" for any), within the limit.
std::optional<XWindow> shownWindow(XClient& x, const std::string& part, std::chrono::milliseconds limit = 60s) {
  return waitForWindow(
      [&]() -> std::optional<XWindow> {
        const auto shown = x.shown(part);
        if (shown.size() != 1) return std::nullopt;
        return shown.front();
      },
      limit);
}

bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit = 60s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

size_t count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// A file-transfer window's end: the process ends with status 0 after its last window closed, and
// the page saved both sides' folders through the core before it went.
void expectCleanFileTransferEnd(ProgramRun& program) {
  const std::optional<int> status = program.waitForExit(60s);
  ASSERT_TRUE(status) << "still running after its last window closed\n" << program.output();
  EXPECT_EQ(describe(*status), "exit 0") << program.output();
  const std::string calls = program.calls();
  EXPECT_NE(calls.find(R"("local_dir")"), std::string::npos) << "the local side's folder was not saved";
  EXPECT_NE(calls.find(R"("remote_dir")"), std::string::npos) << "the remote side's folder was not saved";
  EXPECT_EQ(program.output().find("Failed to save the"), std::string::npos) << program.output();
  EXPECT_EQ(program.output().find("runtime error"), std::string::npos) << program.output();
}

// The page has read both sides' last folders: its end has something to save.
bool sidesReady(const ProgramRun& program) {
  const std::string calls = program.calls();
  return calls.find(R"("remote_dir")") != std::string::npos && calls.find(R"("local_dir")") != std::string::npos;
}

TEST(Program, AFileTransferWindowStartedByItsSwitchEndsCleanlyWhenClosed) {
  START_XVFB_OR_SKIP(xvfb);
  XClient x(xvfb->display());
  ASSERT_TRUE(x.connected());
  ProgramRun program(xvfb->display(), {"--file-transfer", "123456789"});
  const std::optional<XWindow> window = shownWindow(x, " - File Transfer - ");
  ASSERT_TRUE(window) << program.output();
  ASSERT_TRUE(eventually([&] { return sidesReady(program); })) << program.calls();
  x.askToClose(window->id);
  expectCleanFileTransferEnd(program);
}

// The main window shown, a link opens a file transfer in it; the main window closed first, then the
// file-transfer window, the last one.
TEST(Program, AFileTransferWindowOfALinkEndsCleanlyAsTheLastWindow) {
  START_XVFB_OR_SKIP(xvfb);
  XClient x(xvfb->display());
  ASSERT_TRUE(x.connected());
  ProgramRun program(xvfb->display(), {});
  const std::optional<XWindow> mainWindow = shownWindow(x, "Kestrine");
  ASSERT_TRUE(mainWindow) << program.output();
  ProgramRun link(xvfb->display(), {"kestrine://file-transfer/123456789"}, sameHomeAs(program));
  const std::optional<int> handed = link.waitForExit(60s);
  ASSERT_TRUE(handed);
  EXPECT_EQ(describe(*handed), "exit 0") << link.output();
  const std::optional<XWindow> transfer = shownWindow(x, " - File Transfer - ");
  ASSERT_TRUE(transfer) << program.output();
  ASSERT_TRUE(eventually([&] { return sidesReady(program); })) << program.calls();
  x.askToClose(mainWindow->id);
  ASSERT_TRUE(eventually([&] { return x.shown("File Transfer").size() == 1 && x.shown("").size() == 1; }))
      << "the main window hides, the file transfer stays";
  EXPECT_TRUE(program.running());
  x.askToClose(transfer->id);
  expectCleanFileTransferEnd(program);
}

// A remote desktop, then a file transfer to the same peer in its own window (what the session's
// "Transfer file" asks the main window for); the remote window closed first, then the file transfer.
TEST(Program, AFileTransferWindowBesideARemoteDesktopEndsCleanlyAsTheLastWindow) {
  START_XVFB_OR_SKIP(xvfb);
  XClient x(xvfb->display());
  ASSERT_TRUE(x.connected());
  ProgramRun program(xvfb->display(), {"--connect", "123456789"});
  const std::optional<XWindow> remote = shownWindow(x, " - Remote Desktop - ");
  ASSERT_TRUE(remote) << program.output();
  ProgramRun transferFile(xvfb->display(), {"--file-transfer", "123456789"}, sameHomeAs(program));
  const std::optional<int> handed = transferFile.waitForExit(60s);
  ASSERT_TRUE(handed);
  EXPECT_EQ(describe(*handed), "exit 0") << transferFile.output();
  const std::optional<XWindow> transfer = shownWindow(x, " - File Transfer - ");
  ASSERT_TRUE(transfer) << program.output();
  ASSERT_TRUE(eventually([&] { return sidesReady(program); })) << program.calls();
  x.askToClose(remote->id);
  ASSERT_TRUE(eventually([&] { return x.shown("").size() == 1; })) << "the remote window goes, the file transfer stays";
  EXPECT_TRUE(program.running());
  x.askToClose(transfer->id);
  expectCleanFileTransferEnd(program);
}

// Every kind of window, closed as a window manager's close button or a task bar closes it
// (WM_DELETE_WINDOW), ends as its close button ends it: the program exits 0 and leaves no window
// behind, whether it is asked as soon as it shows or later. (A window destroyed outright by another
// client is left out here: under load it can meet Qt's own replacement of the X window.)
TEST(Program, EveryWindowKindClosedByTheWindowManagerEndsTheProgram) {
  struct Case {
    std::vector<std::string> args;
    const char* title;  // part of the window's title; "" for the title-less windows
  };
  const Case cases[] = {
      {{}, "Kestrine"},
      {{"--cm"}, ""},
      {{"--install"}, ""},
      {{"multi_window", "1", R"({"type":1,"id":"123456789"})"}, " - Remote Desktop - "},
      {{"multi_window", "2", R"({"type":2,"id":"123456789"})"}, " - File Transfer - "},
      {{"multi_window", "3", R"({"type":3,"id":"123456789"})"}, " - View Camera - "},
      {{"multi_window", "4", R"({"type":4,"id":"123456789"})"}, " - Port Forward - "},
      {{"multi_window", "5", R"({"type":5,"id":"123456789"})"}, "123456789@"},
      {{"--connect", "123456789"}, " - Remote Desktop - "},
  };
  START_XVFB_OR_SKIP(xvfb);
  XClient x(xvfb->display());
  ASSERT_TRUE(x.connected());
  enum class Close { request, requestOnceStarted, destroy };
  for (const Case& c : cases) for (const Close how : {Close::request, Close::requestOnceStarted}) {
    std::string line;
    for (const std::string& a : c.args) line += a + " ";
    SCOPED_TRACE(line + (how == Close::destroy ? "(destroyed)" : how == Close::request ? "(asked at once)" : "(asked later)"));
    ProgramRun program(xvfb->display(), c.args);
    const std::optional<XWindow> window = shownWindow(x, c.title);
    ASSERT_TRUE(window) << program.output();
    if (how != Close::request) {
      // Its start has come as far as the core's first stream of calls. (Qt may still replace the X
      // window of a window that just showed, which a destroy at that moment would miss.)
      ASSERT_TRUE(eventually([&] { return count(program.calls(), "\n") > 20; })) << program.output();
    }
    if (how == Close::destroy) {
      x.destroy(window->id);
    } else {
      x.askToClose(window->id);
    }
    const std::optional<int> status = program.waitForExit(60s);
    ASSERT_TRUE(status) << "still running after the window manager closed its window\n" << program.output();
    EXPECT_EQ(describe(*status), "exit 0") << program.output();
    ASSERT_TRUE(eventually([&] { return x.shown("").empty(); }, 10s));
  }
}

// openbox on the test's display, managing its windows until the test ends.
class WindowManagerRun {
 public:
  static constexpr const char* kProgram = "/usr/bin/openbox";
  static bool installed() { return access(kProgram, X_OK) == 0; }
  explicit WindowManagerRun(const std::string& display) {
    pid_ = fork();
    if (pid_ != 0) return;
    const int null = open("/dev/null", O_WRONLY);
    if (null >= 0) {
      dup2(null, 1);
      dup2(null, 2);
    }
    setenv("DISPLAY", display.c_str(), 1);
    execl(kProgram, kProgram, "--sm-disable", static_cast<char*>(nullptr));
    _exit(127);
  }
  ~WindowManagerRun() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  // The manager announces itself on the root window once it manages windows.
  bool managing(Display* display) const {
    return windowProperty(display, DefaultRootWindow(display), "_NET_SUPPORTING_WM_CHECK").has_value();
  }
  static std::optional<std::vector<unsigned long>> windowProperty(Display* display, Window w, const char* name) {
    Atom type = 0;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display, w, XInternAtom(display, name, False), 0, 4096, False, AnyPropertyType, &type,
                           &format, &items, &after, &data) != Success ||
        !data || format != 32) {
      if (data) XFree(data);
      return std::nullopt;
    }
    const auto* values = reinterpret_cast<const unsigned long*>(data);
    std::vector<unsigned long> out(values, values + items);
    XFree(data);
    return out;
  }

 private:
  pid_t pid_ = -1;
};

// The managed (reparented) windows of the display whose title holds `part`, with their own size.
std::vector<XWindow> managedWindows(Display* display, const std::string& part) {
  std::vector<XWindow> found;
  const auto clients = WindowManagerRun::windowProperty(display, DefaultRootWindow(display), "_NET_CLIENT_LIST");
  if (!clients) return found;
  for (unsigned long id : *clients) {
    XWindowAttributes a;
    if (!XGetWindowAttributes(display, id, &a) || a.map_state != IsViewable) continue;
    char* name = nullptr;
    std::string title;
    if (XFetchName(display, id, &name) && name) {
      title = name;
      XFree(name);
    }
    if (title.find(part) != std::string::npos) found.push_back({id, title, a.width, a.height, a.x});
  }
  return found;
}

// The main window resized by the user through the window manager keeps that size when a later
// start of the program brings it to the front, and the frame saved is the user's.
TEST(Program, BringingTheMainWindowToTheFrontKeepsTheSizeTheWindowManagerGaveIt) {
  if (!WindowManagerRun::installed()) GTEST_SKIP() << "openbox is not installed";
  START_XVFB_OR_SKIP(xvfb);
  Display* display = XOpenDisplay(xvfb->display().c_str());
  ASSERT_NE(display, nullptr);
  XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
  std::unique_ptr<Display, int (*)(Display*)> closeDisplay(display, XCloseDisplay);
  WindowManagerRun wm(xvfb->display());
  ASSERT_TRUE(eventually([&] { return wm.managing(display); }, 30s)) << "openbox did not start";

  ProgramRun program(xvfb->display(), {});
  std::optional<XWindow> main = waitForWindow(
      [&]() -> std::optional<XWindow> {
        const auto shown = managedWindows(display, "Kestrine");
        if (shown.size() != 1) return std::nullopt;
        return shown.front();
      },
      60s);
  ASSERT_TRUE(main) << program.output();
  const auto sizeNow = [&]() -> std::pair<int, int> {
    XSync(display, False);
    XWindowAttributes a;
    if (!XGetWindowAttributes(display, main->id, &a)) return {0, 0};
    return {a.width, a.height};
  };
  ASSERT_NE(sizeNow(), std::make_pair(1200, 800)) << "the first show fits the content";

  // What a drag of the window's corner asks the window manager for.
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.window = main->id;
  e.xclient.message_type = XInternAtom(display, "_NET_MOVERESIZE_WINDOW", False);
  e.xclient.format = 32;
  e.xclient.data.l[0] = (1L << 10) | (1L << 11) | (2L << 12);  // width and height, asked by the user
  e.xclient.data.l[3] = 1200;
  e.xclient.data.l[4] = 800;
  XSendEvent(display, DefaultRootWindow(display), False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
  XFlush(display);
  ASSERT_TRUE(eventually([&] { return sizeNow() == std::make_pair(1200, 800); }, 30s));
  const std::string saved = "Saving frame: 0: 1200.0/800.0";
  ASSERT_TRUE(eventually([&] { return program.output().find(saved) != std::string::npos; })) << program.output();

  ProgramRun later(xvfb->display(), {}, sameHomeAs(program));
  const std::optional<int> handed = later.waitForExit(60s);
  ASSERT_TRUE(handed) << later.output();
  EXPECT_EQ(describe(*handed), "exit 0") << later.output();
  ASSERT_TRUE(eventually([&] { return program.output().find("Bring window 'null' on top") != std::string::npos; }))
      << program.output();
  // A fit to the content would follow at once, and its frame be saved a second later.
  const auto changed = [&] {
    const std::string out = program.output();
    const size_t savedAt = out.rfind("Saving frame: 0: ");
    return sizeNow() != std::make_pair(1200, 800) || out.compare(savedAt, saved.size(), saved) != 0;
  };
  EXPECT_FALSE(eventually(changed, 4s)) << "now " << sizeNow().first << "x" << sizeNow().second << "\n"
                                        << program.output();
  EXPECT_TRUE(program.running());
}

// A connection manager with no client ends by itself, and under the sanitizer with nothing leaked:
// the calls its models still made while the window went once left their encoded arguments behind.
TEST(Program, AConnectionManagerWithoutClientsEndsWithNothingLeaked) {
  START_XVFB_OR_SKIP(xvfb);
  XClient x(xvfb->display());
  ASSERT_TRUE(x.connected());
  ProgramRun program(xvfb->display(), {"--cm"},
                     {{"ASAN_OPTIONS", "detect_leaks=1:abort_on_error=1"},
                      {"LSAN_OPTIONS", "suppressions=" KESTRINE_LEAK_SUPPRESSIONS}});
  const std::optional<int> status = program.waitForExit(90s);
  ASSERT_TRUE(status) << "still running with no client\n" << program.output();
  EXPECT_EQ(describe(*status), "exit 0") << program.output();
  EXPECT_EQ(program.output().find("LeakSanitizer"), std::string::npos) << program.output();
}

// A logout or a `kill` (SIGTERM, SIGHUP) ends the program as closing its windows does: it exits 0,
// the window's frame saved and no store left half written beside the state file.
TEST(Program, ATerminationSignalEndsTheProgramAsClosingItsWindowsDoes) {
  struct Case {
    std::vector<std::string> args;
    const char* title;
    int signal;
    bool savesFrame;  // the connection manager places itself anew each time
    bool leakCheck;
  };
  const Case cases[] = {
      {{}, "Kestrine", SIGTERM, true, false},
      {{}, "Kestrine", SIGHUP, true, false},
      {{"--cm"}, "", SIGTERM, false, true},
      {{"multi_window", "1", R"({"type":1,"id":"123456789"})"}, " - Remote Desktop - ", SIGTERM, true, false},
  };
  START_XVFB_OR_SKIP(xvfb);
  XClient x(xvfb->display());
  ASSERT_TRUE(x.connected());
  for (const Case& c : cases) {
    std::string line;
    for (const std::string& a : c.args) line += a + " ";
    SCOPED_TRACE(line + strsignal(c.signal));
    std::vector<std::pair<std::string, std::string>> env;
    if (c.leakCheck) {
      env = {{"ASAN_OPTIONS", "detect_leaks=1:abort_on_error=1"},
             {"LSAN_OPTIONS", "suppressions=" KESTRINE_LEAK_SUPPRESSIONS}};
    }
    ProgramRun program(xvfb->display(), c.args, env);
    ASSERT_TRUE(shownWindow(x, c.title)) << program.output();
    ASSERT_TRUE(eventually([&] { return count(program.calls(), "\n") > 20; })) << program.output();
    program.signal(c.signal);
    const std::optional<int> status = program.waitForExit(60s);
    ASSERT_TRUE(status) << "still running after the signal\n" << program.output();
    EXPECT_EQ(describe(*status), "exit 0") << program.output();
    for (const auto& entry : fs::directory_iterator(program.home())) {
      const std::string name = entry.path().filename().string();
      EXPECT_TRUE(name.rfind("standin-state.json.", 0) != 0 || name == "standin-state.json.lock") << name;
    }
    if (c.savesFrame) {
      EXPECT_NE(readFile(program.home() / "standin-state.json").find("\"wm_"), std::string::npos)
          << "the window's frame was not saved\n" << program.output();
    }
    ASSERT_TRUE(eventually([&] { return x.shown("").empty(); }, 10s));
  }
}

// A session window that ends the program, by its close button or by SIGTERM, leaves nothing behind
// under the sanitizer: every wait its close starts (the sessions' end, the textures' withdraw, a
// terminal's close under its time limit) and every wait of its start still running then is over
// before the loop quits.
TEST(Program, ASessionWindowEndsWithNothingLeaked) {
  struct Case {
    std::vector<std::string> args;
    const char* title;
    bool byButton;  // else SIGTERM
    const char* ready;  // the call after which the close is made; none: as soon as the window shows
    const char* readyLine = nullptr;  // or the line of the program's output after which it is made
    size_t tabs = 1;  // terminal tabs opened, by Super+T, before the close
  };
  // Its texture was handed to the core: the close has one to withdraw.
  const char* texture = "session_register_pixelbuffer_texture";
  const std::string remote = R"({"type":1,"id":"123456789"})";
  const std::string files = R"({"type":2,"id":"123456789"})";
  const std::string ports = R"({"type":4,"id":"123456789","isRDP":false})";
  const std::string terminal = R"({"type":5,"id":"123456789"})";
  // The terminal's shell answered: the model's "opened" arrived.
  const char* shellOpen = "Terminal opened response: success=true";
  const Case cases[] = {
      {{"multi_window", "1", remote}, " - Remote Desktop - ", true, texture},
      {{"multi_window", "1", remote}, " - Remote Desktop - ", false, texture},
      {{"multi_window", "1", R"({"type":3,"id":"123456789"})"}, " - View Camera - ", true, texture},
      // Closed as soon as they show, while their starts still wait: the file model's pause before
      // it reads the sides' last folders, the tab strip's step after the first tab.
      {{"multi_window", "1", files}, " - File Transfer - ", true, nullptr},
      {{"multi_window", "1", files}, " - File Transfer - ", false, nullptr},
      {{"multi_window", "1", ports}, " - Port Forward - ", true, nullptr},
      {{"multi_window", "1", ports}, " - Port Forward - ", false, nullptr},
      // Closed once the local side has asked for its last folder: its settling second still runs.
      {{"multi_window", "1", files}, " - File Transfer - ", true, R"("local_dir")"},
      {{"multi_window", "1", files}, " - File Transfer - ", false, R"("local_dir")"},
      // Beside the main window, which the closed window tells and which a signal then ends.
      {{"--connect", "123456789"}, " - Remote Desktop - ", true, texture},
      // A terminal window closed while its first tab's step and its shell's opening still run, once
      // its shell is open, and with a second tab.
      {{"multi_window", "1", terminal}, "123456789", true, nullptr},
      {{"multi_window", "1", terminal}, "123456789", false, nullptr},
      {{"multi_window", "1", terminal}, "123456789", true, nullptr, shellOpen},
      {{"multi_window", "1", terminal}, "123456789", false, nullptr, shellOpen},
      {{"multi_window", "1", terminal}, "123456789", true, nullptr, shellOpen, 2},
      {{"multi_window", "1", terminal}, "123456789", false, nullptr, shellOpen, 2},
      {{"--terminal", "123456789"}, "123456789", true, nullptr, shellOpen},
      {{"--terminal", "123456789"}, "123456789", false, nullptr, shellOpen, 2},
  };
  START_XVFB_OR_SKIP(xvfb);
  XClient x(xvfb->display());
  ASSERT_TRUE(x.connected());
  const fs::path stateDir = fs::temp_directory_path() / ("kestrine-leak-state-" + std::to_string(getpid()));
  struct RemoveStateDir {
    fs::path dir;
    ~RemoveStateDir() {
      std::error_code ignored;
      fs::remove_all(dir, ignored);
    }
  } removeStateDir{stateDir};
  for (const Case& c : cases) {
    std::string line;
    for (const std::string& a : c.args) line += a + " ";
    SCOPED_TRACE(line + (c.byButton ? "closed by its button" : "ended by SIGTERM"));
    std::vector<std::pair<std::string, std::string>> env{{"ASAN_OPTIONS", "detect_leaks=1:abort_on_error=1"},
                                                         {"LSAN_OPTIONS", "suppressions=" KESTRINE_LEAK_SUPPRESSIONS},
                                                         {"SHELL", "/bin/sh"}};
    if (c.byButton && c.tabs > 1) {
      // The button closes several tabs without "Disconnect all devices?", which nobody answers here.
      fs::create_directories(stateDir);
      std::ofstream(stateDir / "standin-state.json") << R"({"local":{"enable-confirm-closing-tabs":"N"}})";
      env.emplace_back("KESTRINE_STANDIN_STATE", (stateDir / "standin-state.json").string());
    }
    ProgramRun program(xvfb->display(), c.args, env);
    const std::optional<XWindow> window = shownWindow(x, c.title);
    ASSERT_TRUE(window) << program.output();
    if (c.ready != nullptr) {
      ASSERT_TRUE(eventually([&] { return count(program.calls(), c.ready) > 0; })) << program.output();
    }
    if (c.readyLine != nullptr) {
      ASSERT_TRUE(eventually([&] { return count(program.output(), c.readyLine) > 0; })) << program.output();
    }
    for (size_t tabs = 2; tabs <= c.tabs; ++tabs) {
      ASSERT_TRUE(eventually([&] {
        if (count(program.output(), c.readyLine) >= tabs) return true;
        x.superKey(window->id, XK_t);
        return eventually([&] { return count(program.output(), c.readyLine) >= tabs; }, 2s);
      })) << program.output();
    }
    if (c.byButton) {
      x.askToClose(window->id);
    } else {
      program.signal(SIGTERM);
    }
    if (c.args.front() != "multi_window") {
      ASSERT_TRUE(eventually([&] { return x.shown(c.title).empty(); })) << program.output();
      ASSERT_TRUE(eventually([&] { return count(program.calls(), "\"session_close\"") > 0; })) << program.output();
      program.signal(SIGTERM);
    }
    const std::optional<int> status = program.waitForExit(60s);
    ASSERT_TRUE(status) << "still running\n" << program.output();
    EXPECT_EQ(describe(*status), "exit 0") << program.output();
    EXPECT_EQ(program.output().find("LeakSanitizer"), std::string::npos) << program.output();
    // The core heard of the session's end before the program went.
    EXPECT_GT(count(program.calls(), "\"session_close\""), 0u) << program.output();
    EXPECT_EQ(program.output().find("went before the core answered"), std::string::npos) << program.output();
    ASSERT_TRUE(eventually([&] { return x.shown("").empty(); }, 10s));
  }
}

// A tab change in the main window (Settings opened from the strip's tail) starts the strip's step
// a moment later; a termination signal right then ends the program with that step over, not
// left suspended, and nothing leaked.
TEST(Program, ASignalRightAfterTheMainWindowsTabChangeEndsWithNothingLeaked) {
  START_XVFB_OR_SKIP(xvfb);
  XClient x(xvfb->display());
  ASSERT_TRUE(x.connected());
  for (int run = 0; run < 3; ++run) {
    SCOPED_TRACE(run);
    ProgramRun program(xvfb->display(), {},
                       {{"ASAN_OPTIONS", "detect_leaks=1:abort_on_error=1"},
                        {"LSAN_OPTIONS", "suppressions=" KESTRINE_LEAK_SUPPRESSIONS}});
    const std::optional<XWindow> window = shownWindow(x, "Kestrine");
    ASSERT_TRUE(window) << program.output();
    // The main window polls its connection once its start is through.
    ASSERT_TRUE(eventually([&] { return count(program.calls(), "\"main_get_connect_status\"") > 0; })) << program.output();
    // The Settings page asks these as it is built, at once on the click; the strip's step follows.
    const auto settingsShown = [&] { return count(program.calls(), "\"main_has_vram\"") > 0; };
    ASSERT_TRUE(eventually([&] {
      if (settingsShown()) return true;
      x.click(window->id, window->width - 14, 13);  // the Settings action at the strip's end
      return eventually(settingsShown, 2s);
    })) << program.output();
    program.signal(SIGTERM);
    const std::optional<int> status = program.waitForExit(60s);
    ASSERT_TRUE(status) << "still running\n" << program.output();
    EXPECT_EQ(describe(*status), "exit 0") << program.output();
    EXPECT_EQ(program.output().find("LeakSanitizer"), std::string::npos) << program.output();
    ASSERT_TRUE(eventually([&] { return x.shown("").empty(); }, 10s));
  }
}

// A state file whose option holds a value of another type (hand-edited, or written by another
// program) does not stop the start: the main window shows, the value reads as unset, and its key
// is named once on standard error.
TEST(Program, AStoredValueOfTheWrongTypeStillShowsTheMainWindow) {
  struct Case {
    const char* state;
    const char* key;
  };
  const Case cases[] = {
      {R"({"local":{"disable-discovery-panel":5}})", "local.disable-discovery-panel"},
      {R"({"local":{"disable-discovery-panel":true}})", "local.disable-discovery-panel"},
      {R"({"local":{"disable-discovery-panel":["Y"]}})", "local.disable-discovery-panel"},
      {R"({"local":{"theme":5}})", "local.theme"},
  };
  START_XVFB_OR_SKIP(xvfb);
  XClient x(xvfb->display());
  ASSERT_TRUE(x.connected());
  const fs::path dir = fs::temp_directory_path() / ("kestrine-typed-state-" + std::to_string(getpid()));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.state);
    fs::remove_all(dir);
    fs::create_directories(dir);
    const fs::path state = dir / "standin-state.json";
    {
      std::ofstream out(state);
      out << c.state;
    }
    ProgramRun program(xvfb->display(), {}, {{"KESTRINE_STANDIN_STATE", state.string()}});
    ASSERT_TRUE(shownWindow(x, "Kestrine")) << "no main window\n" << program.output();
    EXPECT_TRUE(eventually([&] { return program.output().find(c.key) != std::string::npos; })) << program.output();
    program.signal(SIGTERM);
    const std::optional<int> status = program.waitForExit(60s);
    ASSERT_TRUE(status) << program.output();
    EXPECT_EQ(describe(*status), "exit 0") << program.output();
    EXPECT_EQ(count(program.output(), c.key), 1u) << "named once\n" << program.output();
    ASSERT_TRUE(eventually([&] { return x.shown("").empty(); }, 10s));
  }
  std::error_code ignored;
  fs::remove_all(dir, ignored);
}

// A termination signal to a terminal window of three tabs closes it as the window manager's close
// does, but asks nothing: no "Disconnect all devices?" waits for an answer nobody gives. Every
// terminal is closed in the core and the program ends with 0 before its closing limit.
TEST(Program, ATerminationSignalClosesATerminalWindowOfThreeTabsWithoutAQuestion) {
  START_XVFB_OR_SKIP(xvfb);
  XClient x(xvfb->display());
  ASSERT_TRUE(x.connected());
  const std::vector<std::string> args{"--terminal", "123456789"};
  ProgramRun program(xvfb->display(), args, {{"SHELL", "/bin/sh"}});
  const std::optional<XWindow> terminal = shownWindow(x, "123456789");  // the terminal window, named by its peer
  ASSERT_TRUE(terminal) << program.output();
  ASSERT_TRUE(eventually([&] { return count(program.calls(), "\"session_open_terminal\"") >= 1; })) << program.output();
  // Two more tabs, opened as a user opens them: Command (Super here) with T.
  for (size_t tabs = 2; tabs <= 3; ++tabs) {
    ASSERT_TRUE(eventually([&] {
      if (count(program.calls(), "\"session_open_terminal\"") >= tabs) return true;
      x.superKey(terminal->id, XK_t);
      return eventually([&] { return count(program.calls(), "\"session_open_terminal\"") >= tabs; }, 2s);
    })) << program.output();
  }
  program.signal(SIGTERM);
  const std::optional<int> status = program.waitForExit(60s);
  ASSERT_TRUE(status) << "still running after the signal\n" << program.output();
  EXPECT_EQ(describe(*status), "exit 0") << program.output();
  EXPECT_EQ(program.output().find("still closing"), std::string::npos) << "the close waited out its limit\n"
                                                                      << program.output();
  EXPECT_GE(count(program.calls(), "\"session_close_terminal\""), 3u) << "every terminal closed in the core\n" << program.calls();
  EXPECT_TRUE(x.shown("Warning").empty());
}

}  // namespace more
