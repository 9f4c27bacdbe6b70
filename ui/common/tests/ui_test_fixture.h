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
#include "ui_instance.h"
#include "standin_hooks.h"

inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace kestrine::ui::testing {

using namespace kestrine::bridge::testing;

QString callLogPath();  // set by the test main before the core loads

void* standinCore();  // the stand-in core, loaded once per process

template <typename Fn>
Fn hook(const char* name) {
  return reinterpret_cast<Fn>(dlsym(standinCore(), name));
}

bool script(const char* json);
void emitGlobal(const char* json);

// The calls logged, without the core's banner line.
QList<QJsonObject> callLog(qsizetype from = 0);
QStringList callNames(const QList<QJsonObject>& lines);

// Collects the messages logged while it lives.
class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  const QStringList& lines() const { return lines_; }
  bool contains(const QString& part) const;

 private:
  static LogCapture*& current();
  QtMessageHandler previous_;
  QStringList lines_;
};

PlatformServices testServices();
MyTheme::Platform testThemePlatform(bool systemDark = false, QStringList* hostThemes = nullptr);
std::unique_ptr<UiInstance> makeInstance(const QString& appType, int windowId = 0,
                                         PlatformServices services = testServices(),
                                         MyTheme::Platform theme = testThemePlatform());

// One started instance per test, the stand-in's script cleared afterwards.
// Lets the core's answers still owed arrive while their callers live: a call whose instance goes
// first is never answered, and its waiting coroutine stays suspended for good.
void drainReplies();

class UiInstanceTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  UiInstance& started(const QString& appType = QStringLiteral("main"), int windowId = 0);

  std::unique_ptr<UiInstance> instance_;
};

}  // namespace kestrine::ui::testing
