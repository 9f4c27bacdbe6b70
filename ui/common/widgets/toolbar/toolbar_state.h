// The pin, collapse and hide flags of one tab's session toolbar. Pin is shared by every session of
// the user (local UI option "remoteMenubarState"); collapse and hide are session toggle options.
#pragma once

#include <QObject>

#include <qcoro/qcorotask.h>

#include "generated_bridge/session_id.h"
#include "utils/observable.h"

namespace kestrine::bridge {
class KestrineImpl;
}

namespace kestrine::ui::desktop {

class ToolbarState : public QObject {
  Q_OBJECT
 public:
  // Reads the pin flag once.
  explicit ToolbarState(bridge::KestrineImpl& core, QObject* parent = nullptr);

  utils::ObservableFlag pin, collapse, hide, initialized;
  bool loading() const { return loading_; }

  // Loads collapse and hide from the session once; a failed read still marks the state initialized
  // and reaches the caller.
  QCoro::Task<void> init(bridge::SessionId sessionId);
  QCoro::Task<void> switchPin();
  void switchCollapse(const bridge::SessionId& sessionId);
  void switchHide(const bridge::SessionId& sessionId);

 private:
  bridge::KestrineImpl& core_;
  bool loading_ = false;
};

}  // namespace kestrine::ui::desktop
