// Session events from the core through a session window's dispatcher (`FfiModel::dispatch`): message
// boxes, peer information, display switches, cursors, permissions, chat, file jobs, incoming
// connections and every other event it routes. The input is one JSON event object or an array of
// them, handed in order to a fresh session bundle of one started UI instance over the stand-in core.
// An event is handled or dropped, never a crash, a hang or memory that outlives its input.
#include <QApplication>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QPointer>
#include <QTemporaryDir>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <dlfcn.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "models/shared_state.h"
#include "common/overlay_dialogs.h"
#include "generated_bridge/reply_ports.h"
#include "models/model/ffi.h"
#include "models/model/ffi_model.h"
#include "ui_instance.h"

namespace {

using namespace kestrine::ui;
using namespace kestrine::ui::model;

const QString kPeer = QStringLiteral("987654321");
// More events than any test sequence uses; the rest of a longer array is not read.
constexpr qsizetype kMaxEvents = 16;
// Loop turns without a reply owed before an unfinished handler counts as waiting for the user.
constexpr int kIdleTurns = 3;
// A bound on loop turns per wait, so a reply that never comes ends the input instead of hanging it.
constexpr int kMaxTurns = 2000;

struct Process {
  QTemporaryDir home;
  std::unique_ptr<QApplication> app;
  std::unique_ptr<UiInstance> instance;
};

// Runs the loop until `done` holds, or nothing more is owed by the core and the loop is idle.
template <typename Done>
void pump(Done done) {
  int idle = 0;
  for (int turn = 0; turn < kMaxTurns && !done(); ++turn) {
    if (kestrine::bridge::ReplyPortTable::global().owedReplies() > 0) {
      idle = 0;
      // A reply is on its way from the core's thread: wait for it rather than spin.
      QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 10);
    } else {
      if (++idle > kIdleTurns) break;
      QCoreApplication::processEvents();
    }
  }
}

struct Flag {
  bool done = false;
  bool failed = false;
};

QCoro::Task<> run(QCoro::Task<void> task, std::shared_ptr<Flag> flag) {
  try {
    co_await std::move(task);
  } catch (...) {
    // A handler that throws fails its event only; the next one still runs.
    flag->failed = true;
  }
  flag->done = true;
}

Process* process() {
  static Process* p = [] {
    auto* made = new Process;
    // Everything the stand-in or the models write goes under a HOME of the run's own.
    setenv("HOME", made->home.path().toUtf8().constData(), 1);
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    unsetenv("KESTRINE_STANDIN_CALL_LOG");  // a log line per call would grow without bound
    unsetenv("KESTRINE_STANDIN_STATE");
    unsetenv("KESTRINE_STANDIN_SCRIPT");
    if (dlopen(KESTRINE_STANDIN_CORE_PATH, RTLD_NOW | RTLD_GLOBAL) == nullptr) {
      std::fprintf(stderr, "cannot load the stand-in core: %s\n", dlerror());
      std::abort();
    }
    static int argc = 1;
    static char name[] = "uiapp_session_dispatch_fuzz";
    static char* argv[] = {name, nullptr};
    made->app = std::make_unique<QApplication>(argc, argv);
    // The models log what they drop; a line per input would only slow the fuzzing down.
    QLoggingCategory::setFilterRules(QStringLiteral("kestrine.*.debug=false\nkestrine.*.info=false"));
    UiInstance::Config config;
    config.appType = QStringLiteral("remote");
    config.windowId = 1;
    const QString documents = made->home.filePath(QStringLiteral("Documents"));
    config.services.documentsDir = [documents](QString*) { return documents; };
    config.services.computerName = [] { return QStringLiteral("fuzz-host"); };
    config.services.systemGuid = [] { return QStringLiteral("guid-0001"); };
    config.services.localeName = [] { return QStringLiteral("en_US"); };
    config.themePlatform.systemIsDark = [] { return false; };
    config.themePlatform.setWindowTheme = [](QString) -> QCoro::Task<void> { co_return; };
    made->instance = std::make_unique<UiInstance>(std::move(config));
    auto started = std::make_shared<Flag>();
    auto starting = run(made->instance->start(), started);
    const QDeadlineTimer limit(60000);
    while (!started->done && !limit.hasExpired()) {
      QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 10);
    }
    if (!started->done || started->failed) {
      std::fprintf(stderr, "the UI instance did not start\n");
      std::abort();
    }
    return made;
  }();
  return p;
}

QList<QJsonObject> eventsOf(const uint8_t* data, size_t size) {
  const QJsonDocument doc =
      QJsonDocument::fromJson(QByteArray::fromRawData(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size)));
  QList<QJsonObject> events;
  if (doc.isObject()) {
    events << doc.object();
  } else if (doc.isArray()) {
    const QJsonArray all = doc.array();
    for (qsizetype i = 0; i < all.size() && events.size() < kMaxEvents; ++i) {
      if (all.at(i).isObject()) events << all.at(i).toObject();
    }
  }
  return events;
}

}  // namespace

// The application lives as long as the process, so fontconfig's font cache (a system library's, held
// for the application) is never released: that is no leak of ours.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Process* p = process();
  const QList<QJsonObject> events = eventsOf(data, size);
  if (events.isEmpty()) return 0;

  // A window, a process-wide bundle and a session bundle of their own per input, so nothing one
  // input leaves behind changes how the next one runs.
  auto window = std::make_unique<QWidget>();
  FfiEnv globalEnv = instanceEnv(*p->instance, DesktopType::remote);
  QWidget* root = window.get();
  globalEnv.navigator = [root] { return root; };
  auto global = std::make_unique<FFI>(globalEnv);
  global->closed = true;  // never started
  FfiEnv env = globalEnv;
  env.globalBundle = global.get();
  env.closeConnection = [](const QString&) {};
  env.setClipboardText = [](const QString&) {};
  auto session = std::make_unique<FFI>(env);
  session->closed = true;  // fed directly, no core session to end
  initSharedStates(p->instance->states(), kPeer);
  ConnectionTypeState::init(p->instance->states(), kPeer);

  for (const QJsonObject& event : events) {
    auto flag = std::make_shared<Flag>();
    run(session->ffiModel().dispatch(event, session->sessionId, kPeer), flag);
    pump([&] { return flag->done; });
    // A dialog the event opened waits for an answer no one gives: close it, so its handler ends.
    if (!flag->done) {
      session->dialogManager().dismissAll();
      global->dialogManager().dismissAll();
      pump([&] { return flag->done; });
    }
  }
  session->dialogManager().dismissAll();
  global->dialogManager().dismissAll();
  // Calls made without waiting get their replies while their callers still live.
  pump([] { return kestrine::bridge::ReplyPortTable::global().owedReplies() == 0; });
  session.reset();
  global.reset();
  window.reset();
  removeSharedStates(p->instance->states(), kPeer);
  pump([] { return false; });
  return 0;
}
