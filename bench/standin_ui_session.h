#pragma once
// A started UI instance over the stand-in core with one session bundle, for the benchmarks that
// drive a session through the UI's models. Needs a QApplication.
#include <QCoreApplication>

#include <dlfcn.h>

#include <cstdio>
#include <memory>

#include <qcoro/qcorotask.h>

#include "models/model/ffi.h"
#include "ui_instance.h"

namespace kestrine_bench {

struct StandinUiSession {
  std::unique_ptr<kestrine::ui::UiInstance> instance;
  std::unique_ptr<kestrine::ui::model::FFI> bundle;
};

// The core is loaded before the instance binds to it; null (with the reason printed) on failure.
inline void* load_standin_core() {
  void* core = dlopen(KESTRINE_STANDIN_CORE_PATH, RTLD_NOW | RTLD_GLOBAL);
  if (core == nullptr) std::fprintf(stderr, "%s\n", dlerror());
  return core;
}

namespace detail {
// Parameters, not lambda captures: they live in the coroutine's frame.
inline QCoro::Task<void> start_instance(kestrine::ui::UiInstance* instance, bool* started) {
  auto starting = instance->start();
  co_await std::move(starting);
  *started = true;
}
}  // namespace detail

// A UI instance of `config` over the stand-in core, started.
inline std::unique_ptr<kestrine::ui::UiInstance> start_standin_instance(kestrine::ui::UiInstance::Config config) {
  auto instance = std::make_unique<kestrine::ui::UiInstance>(std::move(config));
  bool started = false;
  auto start = detail::start_instance(instance.get(), &started);
  while (!started) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 100);
  return instance;
}

// Starts a remote-desktop instance and builds one bundle in it; the session is not added.
inline void start_standin_ui_session(StandinUiSession& s) {
  kestrine::ui::UiInstance::Config config;
  config.appType = QStringLiteral("remote");
  config.windowId = 1;
  s.instance = start_standin_instance(std::move(config));
  // No window: the bundle gets the instance's core and states, not its dialogs.
  kestrine::ui::model::FfiEnv env;
  env.platform = &s.instance->ffi();
  env.states = &s.instance->states();
  env.role = kestrine::ui::DesktopType::remote;
  s.bundle = std::make_unique<kestrine::ui::model::FFI>(std::move(env));
}

}  // namespace kestrine_bench
