#include "models/ui_instance.h"

#include "models/input_relative_mouse.h"

namespace kestrine::ui {

UiInstance::UiInstance(Config config, QObject* parent)
    : QObject(parent),
      appType_(config.appType),
      windowId_(config.windowId),
      mainWindow_(config.mainWindow.value_or(config.appType == QStringLiteral("main"))),
      ffi_(config.windowId, std::move(config.services)),
      options_(ffi_),
      theme_(ffi_, options_, mainWindow_, std::move(config.themePlatform)),
      nativeRelativeMouse_(std::make_unique<input::NativeRelativeMouse>(config.hostChannel)) {}

UiInstance::~UiInstance() = default;

QCoro::Task<void> UiInstance::start() { return ffi_.init(appType_); }

}  // namespace kestrine::ui
