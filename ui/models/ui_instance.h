// One window's UI instance: everything the window's code calls "process-wide" lives here, never in
// a static, because every window of the process runs its own instance on the one GUI thread.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>

#include "common/option_helpers.h"
#include "common/shared_state.h"
#include "common/theme.h"
#include "models/native_model.h"

#include <memory>

namespace kestrine::ui {

class HostChannel;
namespace input {
class NativeRelativeMouse;
}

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
};

}  // namespace kestrine::ui
