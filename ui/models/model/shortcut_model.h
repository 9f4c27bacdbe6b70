// In-session keyboard shortcut actions. Stand-in: logs the triggers that reach it.
#pragma once

#include <QObject>
#include <QPointer>

#include "models/model/model_log.h"

namespace kestrine::ui::model {

class FFI;

class ShortcutModel : public QObject {
  Q_OBJECT
 public:
  explicit ShortcutModel(QPointer<FFI> parent) : parent_(std::move(parent)) {}
  void onTriggered(const QString& action) { standinCall("ShortcutModel.onTriggered", action); }
  void clear() { standinCall("ShortcutModel.clear"); }

 private:
  QPointer<FFI> parent_;
};

}  // namespace kestrine::ui::model
