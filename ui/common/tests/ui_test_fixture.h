// UI instances over the stand-in core, which the test program loads once the way the host does,
// with a platform of fixed names so the call log can be checked exactly.
#pragma once

#include <gtest/gtest.h>

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QStringList>

#include <dlfcn.h>

#include <memory>

#include "bridge_test_support.h"
#include "generated_bridge/reply_ports.h"
#include "models/ui_instance.h"
#include "standin_hooks.h"

inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace kestrine::ui::testing {

using namespace kestrine::bridge::testing;

QString callLogPath();  // set by the test main before the core loads

inline void* standinCore() {
  static void* handle = dlopen(KESTRINE_STANDIN_CORE_PATH, RTLD_NOW | RTLD_GLOBAL);
  return handle;
}

template <typename Fn>
Fn hook(const char* name) {
  return reinterpret_cast<Fn>(dlsym(standinCore(), name));
}

inline bool script(const char* json) { return hook<KestrineStandinScriptFn>("kestrine_standin_script")(json); }
inline void emitGlobal(const char* json) {
  hook<KestrineStandinEmitGlobalFn>("kestrine_standin_emit_global_event")(json);
}

// The calls logged, without the core's banner line.
inline QList<QJsonObject> callLog(qsizetype from = 0) {
  QFile file(callLogPath());
  if (!file.open(QIODevice::ReadOnly)) return {};
  QList<QJsonObject> lines;
  for (const QByteArray& line : file.readAll().split('\n')) {
    const QJsonObject entry = QJsonDocument::fromJson(line).object();
    if (entry.contains(QStringLiteral("call"))) lines.append(entry);
  }
  return lines.mid(from);
}

inline QStringList callNames(const QList<QJsonObject>& lines) {
  QStringList names;
  for (const QJsonObject& l : lines) names << l.value(QStringLiteral("call")).toString();
  return names;
}

// Collects the messages logged while it lives.
class LogCapture {
 public:
  LogCapture() {
    current() = this;
    previous_ = qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString& m) {
      if (current()) current()->lines_ << m;
    });
  }
  ~LogCapture() {
    qInstallMessageHandler(previous_);
    current() = nullptr;
  }
  const QStringList& lines() const { return lines_; }
  bool contains(const QString& part) const {
    for (const QString& l : lines_) {
      if (l.contains(part)) return true;
    }
    return false;
  }

 private:
  static LogCapture*& current() {
    static LogCapture* c = nullptr;
    return c;
  }
  QtMessageHandler previous_;
  QStringList lines_;
};

inline PlatformServices testServices() {
  PlatformServices s;  // the process's symbols, as the host exposes them
  s.documentsDir = [](QString*) { return QStringLiteral("/tmp/kestrine-test-documents"); };
  s.computerName = [] { return QStringLiteral("test-host"); };
  s.systemGuid = [] { return QStringLiteral("guid-0001"); };
  s.localeName = [] { return QStringLiteral("en_US"); };
  return s;
}

inline MyTheme::Platform testThemePlatform(bool systemDark = false, QStringList* hostThemes = nullptr) {
  MyTheme::Platform p;
  p.systemIsDark = [systemDark] { return systemDark; };
  p.setWindowTheme = [hostThemes](QString theme) -> QCoro::Task<void> {
    if (hostThemes) hostThemes->append(theme);
    co_return;
  };
  return p;
}

inline std::unique_ptr<UiInstance> makeInstance(const QString& appType, int windowId = 0,
                                                PlatformServices services = testServices(),
                                                MyTheme::Platform theme = testThemePlatform()) {
  UiInstance::Config config;
  config.appType = appType;
  config.windowId = windowId;
  config.services = std::move(services);
  config.themePlatform = std::move(theme);
  return std::make_unique<UiInstance>(std::move(config));
}

// One started instance per test, the stand-in's script cleared afterwards.
// Lets the core's answers still owed arrive while their callers live: a call whose instance goes
// first is never answered, and its waiting coroutine stays suspended for good.
inline void drainReplies() {
  processUntil([] { return bridge::ReplyPortTable::global().owedReplies() == 0; });
}

class UiInstanceTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_NE(standinCore(), nullptr) << dlerror(); }
  void TearDown() override {
    drainReplies();
    drainEvents();
    // Those events may have run a poll of the instance: its call is answered too before it goes.
    drainReplies();
    script("{}");
  }
  UiInstance& started(const QString& appType = QStringLiteral("main"), int windowId = 0) {
    instance_ = makeInstance(appType, windowId);
    EXPECT_TRUE(await(instance_->start()).done);
    return *instance_;
  }

  std::unique_ptr<UiInstance> instance_;
};

}  // namespace kestrine::ui::testing
