// kestrine: the stand-in of the main program on Linux. It loads the core into the process's global
// symbol space, keeps one QApplication, and runs one UI instance per window with the window,
// multi-window and host-channel plug-ins the UI module calls.
#include <QApplication>
#include <QCursor>
#include <QDir>
#include <QLoggingCategory>
#include <QStandardPaths>
#include <QTimer>

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "link_delivery.h"
#include "main.h"
#include "qt_window.h"
#include "session_window_requests.h"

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
    if (method == QLatin1String("terminate")) {
      if (!terminating_) qCInfo(lcHostApp) << "terminate: ending the process";
      terminating_ = true;
      QCoreApplication::exit(0);
      co_return QVariant();
    }
    qCWarning(lcHostApp) << "unknown host method" << method;
    co_return QVariant();
  }

 private:
  bool terminating_ = false;
};

// The minimal multi-window manager: the windows of this process and which of them are active.
class Windows {
 public:
  explicit Windows(Channel& channel) {
    services.channel = &channel;
    services.createWindow = [](int) { return std::make_unique<host::QtWindow>(); };
    services.registerActiveWindow = [this](int id) { active_.insert(id); };
    services.unregisterActiveWindow = [this](int id) {
      active_.remove(id);
      if (main_) main_->onActiveWindowChanged(active_);
    };
    services.listSubWindows = [this] {
      QList<int> ids;
      for (auto& shell : shells_) {
        if (shell.get() != main_ && shell->plan().windowId) ids << *shell->plan().windowId;
      }
      return ids;
    };
    services.invokeWindowMethod = [this](int id, QString method, QString) {
      for (auto& shell : shells_) {
        if (shell->plan().windowId == id && method == QLatin1String("rebuild")) shell->reloadCurrentWindow();
      }
    };
    services.closeAllSubWindows = [this]() -> QCoro::Task<void> {
      for (auto& shell : shells_) {
        if (shell.get() == main_ || !shell->window()) continue;
        auto save = shell->savePosition(true);
        co_await std::move(save);
        shell->window()->close();
      }
    };
    services.sessionWindows = &requests_;
  }

  ui::UiShell* mainWindow() { return main_; }

  bool open(const QStringList& args) {
    std::unique_ptr<ui::UiShell> shell = ui::startUiInstance(args, services);
    if (!shell) return false;
    if (shell->plan().kind == ui::LaunchKind::Main) main_ = shell.get();
    shells_.push_back(std::move(shell));
    return true;
  }

  ui::HostServices services;

 private:
  std::vector<std::unique_ptr<ui::UiShell>> shells_;
  ui::UiShell* main_ = nullptr;
  QSet<int> active_;
  host::NewWindowRequests requests_{[this](const QStringList& args) { return open(args); }};
};

// The stand-in core keeps its stores in a state file; without one named, the user's own, so window
// positions and options survive a restart.
void defaultStateFile() {
  if (std::getenv("KESTRINE_STANDIN_STATE") != nullptr) return;
  const QString dir = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QStringLiteral("/kestrine");
  QDir().mkpath(dir);
  setenv("KESTRINE_STANDIN_STATE", (dir + QStringLiteral("/standin-state.json")).toUtf8().constData(), 1);
}

}  // namespace

int main(int argc, char** argv) {
  const char* corePath = std::getenv("KESTRINE_CORE");
  if (corePath == nullptr || *corePath == '\0') corePath = KESTRINE_DEFAULT_CORE;
  defaultStateFile();
  // Before any UI instance: the bindings look the core's entry points up in the global scope.
  if (dlopen(corePath, RTLD_NOW | RTLD_GLOBAL) == nullptr) {
    std::fprintf(stderr, "kestrine: cannot load the core %s: %s\n", corePath, dlerror());
    return 1;
  }
  QApplication app(argc, argv);
  app.setApplicationName(QStringLiteral("Kestrine"));
  // Windows that refuse to close end the process through the UI's own rule.
  app.setQuitOnLastWindowClosed(true);

  const QStringList args = app.arguments().mid(1);
  // A link for a main window that already runs goes to that window; this start ends there.
  std::unique_ptr<host::LinkServer> links;
  if (ui::parseLaunch(args).kind == ui::LaunchKind::Main) {
    for (const QString& a : args) {
      if (a.contains(QStringLiteral("://")) && host::passLinkToRunningWindow(host::linkSocketName(), a)) {
        qCInfo(lcHostApp).noquote() << "passed the link to the running main window:" << ui::redactLink(a);
        return 0;
      }
    }
  }

  Channel channel;
  Windows windows(channel);
  if (!windows.open(args)) {
    qCWarning(lcHostApp) << "nothing to show for these arguments";
    return 0;
  }
  if (ui::UiShell* main = windows.mainWindow()) {
    links = std::make_unique<host::LinkServer>(host::linkSocketName(), [main](const QString& link) { main->onLink(link); });
  }
  return app.exec();
}
