// One window's UI instance: everything the window's code calls "process-wide" lives here, never in
// a static, because every window of the process runs its own instance on the one GUI thread.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>

#include "utils/launch.h"
#include "utils/option_helpers.h"
#include "models/shared_state.h"
#include "common/theme.h"
#include "models/model/ffi.h"
#include "utils/native_model.h"

#include <memory>

namespace kestrine::ui {

class HostChannel;
namespace input {
class NativeRelativeMouse;
}
namespace model {
class FFI;
class ObjectRegistry;
}  // namespace model

class UiInstance : public QObject {
 public:
  struct Config {
    QString appType = QStringLiteral("main");  // the core role: "main", "cm", "remote", ...
    int windowId = 0;
    // Whether this is the main window (the one that stores the theme); by default the "main" role.
    std::optional<bool> mainWindow;
    PlatformServices services = PlatformServices::system();
    MyTheme::Platform themePlatform = MyTheme::Platform::system();
    HostChannel* hostChannel = nullptr;  // the host program's method channel, when there is one
    DesktopType role = DesktopType::main;  // the window's role, as its process-wide bundle sees it
  };

  explicit UiInstance(Config config, QObject* parent = nullptr);
  ~UiInstance() override;

  // Binds and starts the core for the instance's role (PlatformFFI::init).
  QCoro::Task<void> start();

  const QString& appType() const { return appType_; }
  int windowId() const { return windowId_; }
  bool isMainWindow() const { return mainWindow_; }

  PlatformFFI& ffi() { return ffi_; }
  OptionHelpers& options() { return options_; }
  MyTheme& theme() { return theme_; }
  // The per-peer session states of this window; bundles get them through their FfiEnv.
  SharedStateRegistry& states() { return states_; }
  // The host's pointer capture for relative mouse mode: one holder per window.
  input::NativeRelativeMouse& nativeRelativeMouse() { return *nativeRelativeMouse_; }
  // What pages and dialogs find by type and tag: the process-wide bundle, and each session's bundle
  // under its peer id while its page runs.
  model::ObjectRegistry& objects() { return *objects_; }
  // Made with the instance and never started: the main and connection-manager windows' server, chat,
  // file-log, account, address-book, group, peer-tab and peer-list models and their dialogs; session
  // bundles reach it through their environment. Null only while the instance makes it.
  model::FFI* globalBundle() { return globalBundle_.get(); }

  // The window's navigator root: dialogs and toasts without a context of their own go there.
  QPointer<QWidget> globalKey;

 private:
  QString appType_;
  int windowId_;
  bool mainWindow_;
  PlatformFFI ffi_;
  OptionHelpers options_;
  MyTheme theme_;
  SharedStateRegistry states_;
  std::unique_ptr<input::NativeRelativeMouse> nativeRelativeMouse_;
  std::unique_ptr<model::ObjectRegistry> objects_;
  // Last: its models use everything above while they go.
  std::unique_ptr<model::FFI> globalBundle_;

  void initGlobalFFI(DesktopType role);
};

}  // namespace kestrine::ui

namespace kestrine::ui::model {

// The environment of a bundle in the instance's window: its binding, states, registry, process-wide
// bundle, option helpers, theme, navigator root and the core's translation.
FfiEnv instanceEnv(UiInstance& instance, DesktopType role);

}  // namespace kestrine::ui::model
