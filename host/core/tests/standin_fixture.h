// UI instances bound to the stand-in core, which the test program loads once the way the host does.
#pragma once

#include <gtest/gtest.h>

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>

#include <dlfcn.h>

#include <memory>

#include "bridge_test_support.h"
#include "generated_bridge/bridge_errors.h"
#include "generated_bridge/kestrine_impl.h"
#include "standin_hooks.h"

namespace kestrine::standin::testing {

using namespace kestrine::bridge;
using namespace kestrine::bridge::testing;

// Set by the test main before the core is loaded.
QString callLogPath();

inline void* standinCore() {
  static void* handle = dlopen(KESTRINE_STANDIN_CORE_PATH, RTLD_NOW | RTLD_GLOBAL);
  return handle;
}

template <typename Fn>
Fn hook(const char* name) {
  return reinterpret_cast<Fn>(dlsym(standinCore(), name));
}

// The call log's lines from the `from`th on, decoded.
inline QList<QJsonObject> callLog(qsizetype from = 0) {
  QFile file(callLogPath());
  EXPECT_TRUE(file.open(QIODevice::ReadOnly));
  QList<QJsonObject> lines;
  for (const QByteArray& line : file.readAll().split('\n')) {
    if (!line.isEmpty()) lines.append(QJsonDocument::fromJson(line).object());
  }
  return lines.mid(from);
}

class StandinTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(standinCore(), nullptr) << dlerror();
    impl_ = KestrineImpl::create(record_);
    logStart_ = callLog().size();
  }
  void TearDown() override {
    drainEvents();
    hook<KestrineStandinScriptFn>("kestrine_standin_script")("{}");
    impl_.reset();
  }
  KestrineImpl& impl() { return *impl_; }
  QList<QJsonObject> newLogLines() { return callLog(logStart_); }

  BindingRecord record_;
  std::unique_ptr<KestrineImpl> impl_;
  qsizetype logStart_ = 0;
};

}  // namespace kestrine::standin::testing
