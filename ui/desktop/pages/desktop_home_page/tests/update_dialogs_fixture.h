#pragma once
// What the update tests read off the window's dialogs and the stand-in's call log, shared by the
// tests over a scripted core and those over its real update keys.
#include <QPushButton>
#include <QStringList>
#include <QWidget>

#include "common/overlay_dialogs.h"
#include "desktop/widgets/update_progress/update_progress.h"
#include "ui_test_fixture.h"

namespace kestrine::ui::update::testing {

class UpdateDialogsTest : public kestrine::ui::testing::UiInstanceTest {
 protected:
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
};

}  // namespace kestrine::ui::update::testing
