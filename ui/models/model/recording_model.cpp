#include "models/model/recording_model.h"

#include "models/model/ffi.h"
#include "models/model/ffi_model.h"
#include "utils/native_model.h"

namespace kestrine::ui::model {

QCoro::Task<void> RecordingModel::toggle() {
  QPointer<FFI> bundle = parent_;
  if (!bundle) co_return;
  const bool starting = !start_;
  auto& core = bundle->platform().bind();
  const bridge::SessionId sid = bundle->sessionId;
  if (starting) {
    // A full picture of every shown display first, so the recording starts with one.
    const PeerInfo& pi = bundle->ffiModel().pi();
    QList<uint64_t> displays;
    if (pi.currentDisplay == -1) {
      for (int i = 0; i < pi.displays().size(); ++i) displays.append(static_cast<uint64_t>(i));
    } else {
      displays.append(static_cast<uint64_t>(pi.currentDisplay));
    }
    for (uint64_t d : displays) {
      if (!bundle) co_return;
      auto refreshed = core.sessionRefresh(sid, d);
      co_await refreshed;
    }
    if (!bundle) co_return;
  }
  auto asked = bundle->platform().bind().sessionRecordScreen(sid, starting);
  co_await asked;
}

}  // namespace kestrine::ui::model
