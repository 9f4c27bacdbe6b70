#include "ui_instance.h"

#include <QLoggingCategory>
#include <QPointer>

#include "models/input_relative_mouse.h"
#include "models/model/ffi.h"
#include "models/model/object_registry.h"
#include "models/peer_tab_model.h"

namespace kestrine::ui {

Q_LOGGING_CATEGORY(lcUiInstance, "kestrine.ui.instance")

UiInstance::UiInstance(Config config, QObject* parent)
    : QObject(parent),
      appType_(config.appType),
      windowId_(config.windowId),
      mainWindow_(config.mainWindow.value_or(config.appType == QStringLiteral("main"))),
      ffi_(config.windowId, std::move(config.services)),
      options_(ffi_),
      theme_(ffi_, options_, mainWindow_, std::move(config.themePlatform)),
      nativeRelativeMouse_(std::make_unique<input::NativeRelativeMouse>(config.hostChannel)),
      objects_(std::make_unique<model::ObjectRegistry>()) {
  initGlobalFFI(config.role);
}

// The calls still owed end first, while everything their callers touch is still there.
UiInstance::~UiInstance() { ffi_.endOwedCalls(); }

void UiInstance::initGlobalFFI(DesktopType role) {
  qCInfo(lcUiInstance) << "_globalFFI init";
  globalBundle_ = std::make_unique<model::FFI>(model::instanceEnv(*this, role));
  qCInfo(lcUiInstance) << "_globalFFI init end";
  objects_->put(globalBundle_.get(), QString(), true);
}

QCoro::Task<void> UiInstance::start() {
  QPointer<UiInstance> self(this);
  auto init = ffi_.init(appType_);
  co_await init;
  // The bundle was made before the core was bound: the main window's peer tabs read their
  // switches and the user's stored choices now, and store the later ones.
  if (self && self->appType_ == QLatin1String("main") && self->ffi_.isBound() && self->globalBundle_) {
    self->globalBundle_->peerTabModel().restore(model::PeerTabSettings::fromCore(self->ffi_));
  }
}

}  // namespace kestrine::ui

namespace kestrine::ui::model {

FfiEnv instanceEnv(UiInstance& instance, DesktopType role) {
  FfiEnv e;
  e.platform = &instance.ffi();
  e.states = &instance.states();
  e.registry = &instance.objects();
  e.globalBundle = instance.globalBundle();
  e.role = role;
  e.options = &instance.options();
  e.theme = &instance.theme();
  e.nativeRelativeMouse = &instance.nativeRelativeMouse();
  // The root is read when a dialog shows: the window may set it after its bundles are made.
  e.navigator = [owner = QPointer<UiInstance>(&instance)]() -> QWidget* {
    return owner ? owner->globalKey.data() : nullptr;
  };
  return e;
}

}  // namespace kestrine::ui::model
