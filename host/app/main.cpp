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
#include "multi_window_hub.h"
#include "main.h"
#include "qt_window.h"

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
  host::MultiWindowHub hub_;  // outlives the instances, which hold its endpoints
  std::vector<std::unique_ptr<ui::UiShell>> shells_;
  ui::UiShell* main_ = nullptr;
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
