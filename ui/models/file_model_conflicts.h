// Overwrite questions of a file-transfer session, asked one at a time. A "Do this for all
// conflicts" answer carries over to the other questions of the same conflict batch (the jobs sent
// together), in this run of the queue and, once remembered, in later ones.
#pragma once

#include <QJsonObject>
#include <QPointer>

#include <cstdint>
#include <memory>
#include <optional>

#include "utils/event_loop.h"

namespace kestrine::ui {

class FileModel;

enum class FileDialogType { overwrite };

// One queued question: the override_file_confirm event and the answer decided before it is shown.
struct FileDialogEventData {
  QJsonObject evt;
  QPointer<FileModel> model;
  std::optional<bool> overrideConfirm;  // true overwrite, false cancel, nothing: not decided
  bool skip = false;
};
using FileDialogEvent = utils::BaseEvent<FileDialogType, std::shared_ptr<FileDialogEventData>>;

class FileDialogEventLoop : public utils::BaseEventLoop<FileDialogType, std::shared_ptr<FileDialogEventData>> {
 public:
  std::optional<int64_t> currentBatch;
  std::optional<bool> overrideConfirm;
  bool skip = false;

 protected:
  QCoro::Task<> onPreConsume(const Event& event) override;
  QCoro::Task<> onEventsClear() override;
};

}  // namespace kestrine::ui
