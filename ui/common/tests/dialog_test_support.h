// Shared by the dialog tests: entries are removed with deleteLater.
#pragma once

#include <QCoreApplication>
#include <QEvent>

#include "ui_test_fixture.h"

namespace kestrine::ui::testing {

// Runs queued work and the deletions it scheduled.
inline void settle() {
  drainEvents();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

}  // namespace kestrine::ui::testing
