#include "models/file_model_conflicts.h"

#include <QLoggingCategory>

#include "models/file_model.h"
#include "models/file_model_jobs.h"

namespace kestrine::ui {

Q_LOGGING_CATEGORY(lcFileConflicts, "kestrine.ui.file_conflicts")

namespace {
QString answerText(std::optional<bool> a) {
  return a ? (*a ? QStringLiteral("true") : QStringLiteral("false")) : QStringLiteral("null");
}
}  // namespace

QCoro::Task<> FileDialogEventLoop::onPreConsume(const Event& event) {
  FileDialogEventData& data = *event.data;
  bool ok = false;
  const int64_t jobId = data.evt.value(QLatin1String("id")).toString().toLongLong(&ok);
  std::optional<int64_t> batch;
  if (data.model && ok) batch = data.model->jobController().transferConflictBatchId(jobId);
  const bool remembered = data.model && batch && batch == data.model->jobController().rememberedBatch();
  if (!(batch == currentBatch || remembered)) {
    overrideConfirm.reset();
    skip = false;
  }
  currentBatch = batch;
  if (remembered) {
    overrideConfirm = data.model->jobController().transferConflictRememberOverrideConfirm(batch);
    skip = !overrideConfirm.has_value();
  }
  data.overrideConfirm = overrideConfirm;
  data.skip = skip;
  qCInfo(lcFileConflicts).noquote() << QStringLiteral("FileDialogEventLoop: consuming<jobId: %1 batchId: %2 overrideConfirm: %3, skip: %4>")
                                           .arg(ok ? QString::number(jobId) : QStringLiteral("null"),
                                                batch ? QString::number(*batch) : QStringLiteral("null"),
                                                answerText(overrideConfirm), skip ? QStringLiteral("true") : QStringLiteral("false"));
  co_return;
}

QCoro::Task<> FileDialogEventLoop::onEventsClear() {
  currentBatch.reset();
  overrideConfirm.reset();
  skip = false;
  co_return;
}

}  // namespace kestrine::ui
