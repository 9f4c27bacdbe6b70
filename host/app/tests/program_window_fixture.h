// The program's windows under a test: the UI instance's services as the program gives them (Qt
// windows handed out by the hub) with a host channel that answers nothing and a step clock.
// Shared by the window tests that start the program's own UI instance.
#pragma once

#include <QDeadlineTimer>

#include <functional>
#include <memory>

#include "main.h"
#include "multi_window_hub.h"
#include "qt_window.h"
#include "step_clock.h"
#include "ui_test_fixture.h"

namespace kestrine::host {

class QuietHostChannel final : public ui::HostChannel {
 public:
  QCoro::Task<QVariant> invoke(QString, QVariantMap) override { co_return QVariant(); }
};

// A generous bound on the real clock, which the windows' click guards, waits and polls run on.
inline bool waitLong(const std::function<bool()>& done) {
  for (QDeadlineTimer until(30000); !done() && !until.hasExpired();) {
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 10);
  }
  return done();
}

class ProgramWindowTest : public ui::testing::UiInstanceTest {
 protected:
  ProgramWindowTest() : hub_([] { return std::make_unique<QtWindow>(); }) {
    services_.platform = ui::testing::testServices();
    services_.channel = &channel_;
    services_.clock = &clock_;
    services_.createWindow = [this](int id) { return hub_.takeWindow(id); };
    services_.multiWindow = [this](int id) -> ui::IMultiWindowHost* { return &hub_.endpoint(id); };
  }
  // The started instance's top-level window.
  QWidget* window() { return shell_->window()->window(); }

  QuietHostChannel channel_;
  ui::utils::testing::StepClock clock_;
  MultiWindowHub hub_;  // outlives the instance, which holds its endpoint
  ui::HostServices services_;
  std::unique_ptr<ui::UiShell> shell_;
};

}  // namespace kestrine::host
