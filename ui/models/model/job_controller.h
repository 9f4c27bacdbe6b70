// The job list of a file-transfer session. Stand-in: transfers, deletions and their job list are
// not built yet; these log the session events that reach them.
#pragma once

#include <QJsonObject>

#include <qcoro/qcorotask.h>

#include <cstdint>

#include "models/model/model_log.h"

namespace kestrine::ui::model {

class JobController {
 public:
  void tryUpdateJobProgress(const QJsonObject& e) { standinCall("JobController.tryUpdateJobProgress", eventText(e)); }
  // True when both directories are to be read again.
  QCoro::Task<bool> jobDone(QJsonObject e) {
    standinCall("JobController.jobDone", eventText(e));
    co_return refreshAfterJob;
  }
  void jobError(const QJsonObject& e) { standinCall("JobController.jobError", eventText(e)); }
  void loadLastJob(const QJsonObject& e) { standinCall("JobController.loadLastJob", eventText(e)); }
  void updateFolderFiles(const QJsonObject& e) { standinCall("JobController.updateFolderFiles", eventText(e)); }
  // The size and file count of a download job as the peer listed it; false: no such job (the list
  // holds none yet).
  bool updateReceiveDetails(int64_t jobId, int64_t totalSize, int fileCount) {
    standinCall("JobController.updateReceiveDetails",
                QStringLiteral("%1 %2 %3").arg(jobId).arg(totalSize).arg(fileCount));
    return false;
  }
  bool refreshAfterJob = true;
};

}  // namespace kestrine::ui::model
