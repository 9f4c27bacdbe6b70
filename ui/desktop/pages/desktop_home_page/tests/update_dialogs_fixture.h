#pragma once
// What the update tests read off the window's dialogs and the stand-in's call log, shared by the
// tests over a scripted core and those over its real update keys.
#include <QList>
#include <QPushButton>
#include <QStringList>
#include <QUrl>
#include <QWidget>

#include <memory>

#include "common/overlay_dialogs.h"
#include "desktop/widgets/update_progress/update_flow.h"
#include "desktop/widgets/update_progress/update_progress.h"
#include "manual_clock.h"
#include "ui_test_fixture.h"

namespace kestrine::ui::update::testing {

class UpdateDialogsTest : public kestrine::ui::testing::UiInstanceTest {
 protected:
  // Once the instance has started: a window for the dialogs and the update's env over it, on the
  // test's clock; links opened land in `opened_`.
  void showWindow();
  // Before the instance goes: every dialog and wait ended, the update's handlers gone, the window too.
  void closeWindow();
  OverlayDialogManager& dialogs();
  // The newest dialog's frame, its buttons' and labels' texts, one button by object name.
  QWidget* top();
  QStringList buttons();
  QStringList labels();
  QPushButton* button(const char* name);
  UpdateProgress* progress();
  bool failedShown();
  bool updateErrorShown();
  // The calls since `from` as "name key=value" lines, for the update's own keys.
  QStringList updateCalls(qsizetype from = 0);

  utils::testing::ManualClock clock_;
  std::unique_ptr<QWidget> window_;
  UpdateEnv env_;
  QList<QUrl> opened_;
};

}  // namespace kestrine::ui::update::testing
