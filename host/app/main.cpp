// kestrine: the stand-in of the main program on Linux. It loads the core into the process's global
// symbol space, keeps one QApplication, and runs one UI instance per window with the window,
// multi-window and host-channel plug-ins the UI module calls.
#include <QApplication>
#include <QCursor>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QStandardPaths>
#include <QSocketNotifier>
#include <QTimer>

#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "link_delivery.h"
#include "multi_window_hub.h"
#include "main.h"
#include "qt_window.h"
#include "common/widgets/remote_block.h"
#include "utils/ui_clock.h"

namespace {

Q_LOGGING_CATEGORY(lcHostApp, "kestrine.host")

using namespace kestrine;

// The host's side of "org.kestrine.kestrine/host".
class Channel final : public ui::HostChannel {
 public:
  QCoro::Task<QVariant> invoke(QString method, QVariantMap args) override {
    if (method == QLatin1String("setWindowTheme")) {
      qCInfo(lcHostApp) << "window theme:" << args.value(QStringLiteral("themeName")).toString();
      co_return QVariant();
    }
    if (method == QLatin1String("bumpMouse")) {
      co_return QVariant(host::bumpPointer(args.value(QStringLiteral("dx")).toInt(), args.value(QStringLiteral("dy")).toInt()));
    }
    if (method == QLatin1String("enableNativeRelativeMouseMode") ||
        method == QLatin1String("disableNativeRelativeMouseMode")) {
      // No native pointer capture here: no answer, and relative mouse mode uses its software lock.
      co_return QVariant();
    }
    if (method == QLatin1String("terminate")) {
      if (!terminating_) {
        qCInfo(lcHostApp) << "terminate: ending the process";
        terminating_ = true;
        exitWhenSettled(QDeadlineTimer(kSettleLimit));
      }
      co_return QVariant();
    }
    qCWarning(lcHostApp) << "unknown host method" << method;
    co_return QVariant();
  }

  // Whether a window still ends sessions (a file manager saving its folders, a session closing
  // in the core) or has a wait still to come; the process ends only once none does.
  std::function<bool()> sessionsClosing;

 private:
  static constexpr std::chrono::seconds kSettleLimit{10};
  void exitWhenSettled(QDeadlineTimer deadline) {
    if (sessionsClosing && sessionsClosing() && !deadline.hasExpired()) {
      QTimer::singleShot(20, [this, deadline] { exitWhenSettled(deadline); });
      return;
    }
    if (deadline.hasExpired()) qCWarning(lcHostApp) << "ending the process while sessions are still closing";
    QCoreApplication::exit(0);
  }
  bool terminating_ = false;
};

// The windows of this process: one UI instance per window, reaching each other through the hub.
class Windows {
 public:
  explicit Windows(Channel& channel) : hub_([] { return std::make_unique<host::QtWindow>(); }) {
    services.channel = &channel;
    services.createWindow = [this](int id) { return hub_.takeWindow(id); };
    services.multiWindow = [this](int id) -> ui::IMultiWindowHost* { return &hub_.endpoint(id); };
    hub_.setOpener([this](int id, const QString& arguments) {
      return open({QStringLiteral("multi_window"), QString::number(id), arguments});
    });
    channel.sessionsClosing = [this] {
      // As for a signal: a call between windows still unanswered, or its caller not yet resumed,
      // holds the end too (a session window's "hide" that the main window still handles when its
      // shut-down rule asks to terminate).
      if (!hub_.idle()) return true;
      if (ui::utils::UiClock::sleepsEnding() > 0 || ui::utils::remoteBlockChecksRunning() > 0) return true;
      if (ui::desktop::DesktopTabController::stepsRunning() > 0) return true;
      for (const auto& shell : shells_) {
        if (ui::SessionWindowPage* page = shell->sessionPage(); page && page->settling()) return true;
      }
      return false;
    };
  }

  ui::UiShell* mainWindow() { return main_; }

  // Every window asked to close as the system asks, the main window last so that the session
  // windows do not hide themselves for its later reuse.
  void closeAll() {
    for (const auto& shell : shells_) {
      if (shell.get() != main_) shell->requestClose();
    }
    if (main_) main_->requestClose();
  }
  // Whether a window is still closing: saving its frame, ending its sessions, or a wait of its
  // tab strip still to come.
  bool closing() const {
    // A close tells other windows (the main window that a session window went): the process ends
    // only once those calls are answered, so no caller is left suspended when the loop ends.
    if (!hub_.idle()) return true;
    // A time limit whose task came first, its wait not yet ended.
    if (ui::utils::UiClock::sleepsEnding() > 0) return true;
    // The main window's check whether local input blocks its page (its pointer came in).
    if (ui::utils::remoteBlockChecksRunning() > 0) return true;
    // A tab strip's step after a selection, the main window's Home and Settings strip's among them.
    if (ui::desktop::DesktopTabController::stepsRunning() > 0) return true;
    for (const auto& shell : shells_) {
      if (shell->closeInProgress()) return true;
      if (ui::SessionWindowPage* page = shell->sessionPage(); page && page->settling()) return true;
    }
    return false;
  }

  bool open(const QStringList& args) {
    std::unique_ptr<ui::UiShell> shell = ui::startUiInstance(args, services);
    if (!shell) return false;
    if (shell->plan().kind == ui::LaunchKind::Main) main_ = shell.get();
    shells_.push_back(std::move(shell));
    return true;
  }

  ui::HostServices services;

 private:
  host::MultiWindowHub hub_;  // outlives the instances, which hold its endpoints
  std::vector<std::unique_ptr<ui::UiShell>> shells_;
  ui::UiShell* main_ = nullptr;
};

// The stand-in core keeps its stores in a state file; without one named, the user's own, so window
// positions and options survive a restart.
// Without a home folder there is no place for them: false, and the user is told.
bool defaultStateFile() {
  if (std::getenv("KESTRINE_STANDIN_STATE") != nullptr) return true;
  // Qt would put it under "/.config" without a word.
  const QString configHome = qEnvironmentVariable("XDG_CONFIG_HOME");
  const QString home = qEnvironmentVariable("HOME");
  if (!configHome.startsWith(QLatin1Char('/')) && !home.startsWith(QLatin1Char('/'))) {
    std::fprintf(stderr,
                 "kestrine: HOME is not set to a folder, so there is no place for this user's settings; "
                 "set HOME (or XDG_CONFIG_HOME, or KESTRINE_STANDIN_STATE to the state file)\n");
    return false;
  }
  // A home that does not exist would be made anew for root and leave anyone else's settings unsaved.
  if (!configHome.startsWith(QLatin1Char('/')) && !QFileInfo(home).isDir()) {
    std::fprintf(stderr,
                 "kestrine: HOME names %s, which is not an existing folder, so there is no place for this user's "
                 "settings; set HOME to the user's home folder (or KESTRINE_STANDIN_STATE to the state file)\n",
                 qPrintable(home));
    return false;
  }
  const QString dir = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QStringLiteral("/kestrine");
  if (!QDir().mkpath(dir)) {
    std::fprintf(stderr, "kestrine: cannot make the settings folder %s, so this user's settings could not be saved\n",
                 qPrintable(dir));
    return false;
  }
  setenv("KESTRINE_STANDIN_STATE", (dir + QStringLiteral("/standin-state.json")).toUtf8().constData(), 1);
  return true;
}

// SIGTERM and SIGHUP (a logout, `kill`, a service manager) end the program as closing its windows
// does, so that every store is written whole and every session ends: the handler only writes the
// signal's number to a pipe, and the event loop does the rest.
class EndOnSignal {
 public:
  explicit EndOnSignal(Windows& windows) : windows_(windows) {
    if (::pipe2(pipe_, O_CLOEXEC | O_NONBLOCK) != 0) {
      qCWarning(lcHostApp) << "no pipe for the termination signals; SIGTERM ends the program at once";
      return;
    }
    writeEnd_ = pipe_[1];
    notifier_ = std::make_unique<QSocketNotifier>(pipe_[0], QSocketNotifier::Read);
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, [this] { onSignal(); });
    struct sigaction action {};
    action.sa_handler = &EndOnSignal::handle;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int signal : {SIGTERM, SIGHUP}) sigaction(signal, &action, nullptr);
  }
  ~EndOnSignal() {
    if (writeEnd_ < 0) return;
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    for (const int signal : {SIGTERM, SIGHUP}) sigaction(signal, &action, nullptr);
    writeEnd_ = -1;
    notifier_.reset();
    ::close(pipe_[0]);
    ::close(pipe_[1]);
  }
  EndOnSignal(const EndOnSignal&) = delete;
  EndOnSignal& operator=(const EndOnSignal&) = delete;

  // The last window closed (a window whose close ends no session, the installer's): the program
  // ends as Qt's own quit would, but only once every close is through.
  void endOnceClosed() {
    if (ending_) return;
    ending_ = true;
    exitWhenClosed(QDeadlineTimer(kSettleLimit));
  }

 private:
  static constexpr std::chrono::seconds kSettleLimit{10};
  static void handle(int signal) {
    const int saved = errno;
    const char byte = static_cast<char>(signal);
    if (writeEnd_ >= 0) {
      // A full pipe already holds a signal the loop will read.
      [[maybe_unused]] const ssize_t written = ::write(writeEnd_, &byte, 1);
    }
    errno = saved;
  }
  void onSignal() {
    char bytes[16];
    ssize_t n = 0;
    int signal = 0;
    while ((n = ::read(pipe_[0], bytes, sizeof bytes)) > 0) signal = bytes[n - 1];
    if (ending_) return;
    ending_ = true;
    qCInfo(lcHostApp) << "signal" << signal << "(" << strsignal(signal) << "): closing every window";
    windows_.closeAll();
    exitWhenClosed(QDeadlineTimer(kSettleLimit));
  }
  void exitWhenClosed(QDeadlineTimer deadline) {
    if (windows_.closing() && !deadline.hasExpired()) {
      QTimer::singleShot(20, [this, deadline] { exitWhenClosed(deadline); });
      return;
    }
    if (deadline.hasExpired()) qCWarning(lcHostApp) << "ending the process while windows are still closing";
    QCoreApplication::exit(0);
  }

  Windows& windows_;
  int pipe_[2] = {-1, -1};
  static inline volatile sig_atomic_t writeEnd_ = -1;
  std::unique_ptr<QSocketNotifier> notifier_;
  bool ending_ = false;
};

// A later start's link or switches go to the main window's link handling; no session asked for
// brings the window to the front. The main window reads links once its start has come that far.
void deliverLaterStart(Windows& windows, QStringList args, int attempt) {
  ui::UiShell* main = windows.mainWindow();
  ui::UriLinks* uriLinks = main ? main->links() : nullptr;
  if (uriLinks == nullptr) {
    if (attempt >= 300) {
      qCWarning(lcHostApp) << "the main window never became ready for a later start's arguments";
      return;
    }
    QTimer::singleShot(100, [&windows, args, attempt] { deliverLaterStart(windows, args, attempt + 1); });
    return;
  }
  qCInfo(lcHostApp).noquote() << "a later start:" << ui::redactLaunchArgs(args).join(QLatin1Char(' '));
  if (!uriLinks->handleCmdArgs(args)) main->windowOnTop();
}

}  // namespace

int main(int argc, char** argv) {
  const char* corePath = std::getenv("KESTRINE_CORE");
  if (corePath == nullptr || *corePath == '\0') corePath = KESTRINE_DEFAULT_CORE;
  if (!defaultStateFile()) return 2;
  // Before any UI instance: the bindings look the core's entry points up in the global scope.
  if (dlopen(corePath, RTLD_NOW | RTLD_GLOBAL) == nullptr) {
    std::fprintf(stderr, "kestrine: cannot load the core %s: %s\n", corePath, dlerror());
    return 1;
  }
  QApplication app(argc, argv);
  app.setApplicationName(QStringLiteral("Kestrine"));
  // The program ends once the last window closed, as the UI's own rule asks ("terminate"), but only
  // once every close is through: Qt's own quit then would end the loop with their waits suspended.
  app.setQuitOnLastWindowClosed(false);

  const QStringList args = app.arguments().mid(1);
  if (const QString error = ui::commandLineError(args); !error.isEmpty()) {
    std::fprintf(stderr, "kestrine: %s\n", qPrintable(error));
    return 2;
  }
  const ui::LaunchPlan plan = ui::parseLaunch(args);

  // One program per user and display takes links and later starts: a start that finds it running
  // hands its arguments over and ends, so links open where the user clicked them.
  std::unique_ptr<host::LinkOwnership> ownership;
  host::LinkEndpoint endpoint;
  if (plan.kind == ui::LaunchKind::Main) {
    endpoint = host::linkEndpoint(host::currentDisplayKey());
    QString why;
    ownership = host::LinkOwnership::claim(endpoint, &why);
    if (!ownership && why.isEmpty()) {
      if (const qsizetype size = host::encodeLinkMessage(args).size(); size > host::kMaxLinkMessage) {
        std::fprintf(stderr,
                     "kestrine: a Kestrine already runs on this display, and these arguments (%lld bytes) are longer "
                     "than the %lld bytes it takes from a later start\n",
                     static_cast<long long>(size), static_cast<long long>(host::kMaxLinkMessage));
        return 2;
      }
      if (host::passArgsToOwner(endpoint.socketPath, args)) {
        qCInfo(lcHostApp).noquote() << "passed to the running program:" << ui::redactLaunchArgs(args).join(QLatin1Char(' '));
        return 0;
      }
      std::fprintf(stderr, "kestrine: a Kestrine already runs on this display but did not answer at %s\n",
                   qPrintable(endpoint.socketPath));
      return 1;
    }
    if (!ownership) qCWarning(lcHostApp).noquote() << "later starts cannot reach this program:" << why;
  }

  Channel channel;
  Windows windows(channel);
  std::unique_ptr<host::LinkServer> links;
  if (ownership) {
    // Listening before the windows start, so a start that comes meanwhile waits for its answer
    // instead of finding no one.
    links = std::make_unique<host::LinkServer>(endpoint.socketPath, [&windows](const QStringList& later) {
      deliverLaterStart(windows, later, 0);
    });
  }
  EndOnSignal endOnSignal(windows);
  QObject::connect(&app, &QGuiApplication::lastWindowClosed, [&endOnSignal] { endOnSignal.endOnceClosed(); });
  if (!windows.open(args)) {
    // Only a session window's arguments can fail: say what is wrong with them, not just log it.
    std::fprintf(stderr, "kestrine: %s\n",
                 plan.error.isEmpty() ? "nothing to show for these arguments" : qPrintable(plan.error));
    return 2;
  }
  return app.exec();
}
