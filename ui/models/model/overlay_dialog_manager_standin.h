// The window's stack of tagged dialogs and toasts. Stand-in until the common dialog manager
// exists: it only records the dismissals the session models ask for.
#pragma once

#include <QStringList>

#include "models/model/model_log.h"

namespace kestrine::ui::model {

class OverlayDialogManager {
 public:
  void dismissAll() {
    standinCall("OverlayDialogManager.dismissAll");
    ++dismissAllCount;
  }
  void dismissByTag(const QString& tag) {
    standinCall("OverlayDialogManager.dismissByTag", tag);
    dismissedTags.append(tag);
  }
  int dismissAllCount = 0;
  QStringList dismissedTags;
};

}  // namespace kestrine::ui::model
