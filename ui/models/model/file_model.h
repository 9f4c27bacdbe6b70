// File transfer of a session. Stand-in: the file-transfer page owns the real model and its job
// controller; these log the session events that reach them.
#pragma once

#include <QJsonObject>
#include <QObject>
#include <QPointer>

#include <qcoro/qcorotask.h>

#include "models/model/model_log.h"

namespace kestrine::ui::model {

class FFI;

class JobController {
 public:
  void tryUpdateJobProgress(const QJsonObject& e) { standinCall("JobController.tryUpdateJobProgress", eventText(e)); }
  // True when both directories are to be read again.
  QCoro::Task<bool> jobDone(QJsonObject e) {
    standinCall("JobController.jobDone", eventText(e));
    co_return refreshAfterJob;
  }
  void loadLastJob(const QJsonObject& e) { standinCall("JobController.loadLastJob", eventText(e)); }
  void updateFolderFiles(const QJsonObject& e) { standinCall("JobController.updateFolderFiles", eventText(e)); }
  bool refreshAfterJob = true;
};

class FileModel : public QObject {
  Q_OBJECT
 public:
  explicit FileModel(QPointer<FFI> parent) : parent_(std::move(parent)) {}
  JobController& jobController() { return jobController_; }
  void onReady() { standinCall("FileModel.onReady"); }
  void receiveFileDir(const QJsonObject& e) { standinCall("FileModel.receiveFileDir", eventText(e)); }
  void receiveEmptyDirs(const QJsonObject& e) { standinCall("FileModel.receiveEmptyDirs", eventText(e)); }
  void handleJobError(const QJsonObject& e) { standinCall("FileModel.handleJobError", eventText(e)); }
  void postOverrideFileConfirm(const QJsonObject& e) { standinCall("FileModel.postOverrideFileConfirm", eventText(e)); }
  void refreshAll() { standinCall("FileModel.refreshAll"); }

 private:
  QPointer<FFI> parent_;
  JobController jobController_;
};

}  // namespace kestrine::ui::model
