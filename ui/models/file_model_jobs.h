// The job list of a file-transfer session: job ids, the rows the status column shows, the core's
// job events turned into row states, and the conflict batches of transfers sent together.
// Everything runs on the window's event loop.
#pragma once

#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <qcoro/qcorotask.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>

#include "generated_bridge/kestrine_impl.h"
#include "models/file_model_job_state.h"
#include "models/model/model_timer.h"
#include "models/session/latch.h"
#include "utils/ui_clock.h"

namespace kestrine::ui::model {

enum class JobType { transfer, deleteFile, deleteDir };

// One row of the job list.
struct JobProgress {
  JobType type = JobType::transfer;
  JobState state = JobState::none;
  bool reported = false;
  int64_t id = 0;
  int64_t fileNum = 0;
  double speed = 0;
  int64_t finishedSize = 0;
  int64_t totalSize = 0;
  int64_t numEntries = 0;
  bool isRemote = false;
  QString jobName;
  QString err;

  QString percentText() const;
  // The status column's text; a finished job counts as wholly transferred.
  QString getStatus();
  QString display() const;
};

// Ids of jobs, folder creations and renames: the core's "transfer-job-id", or, when the core
// cannot answer, one more than the last id this session's jobs were given.
class JobID {
 public:
  using CoreFn = std::function<bridge::KestrineImpl&()>;
  int64_t next(const CoreFn& core);

 private:
  int64_t last_ = 0;
};

class JobResultError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// One wait at a time for the next job result, failing after 5 s.
class JobResultListener {
 public:
  explicit JobResultListener(utils::UiClock& clock) : clock_(clock) {}
  // The next result of `jobId` (of file `fileNum` when given); results of other jobs pass by.
  QCoro::Task<QJsonObject> start(int64_t jobId, std::optional<int64_t> fileNum = std::nullopt);
  // True when the result completed the wait.
  bool complete(const QJsonObject& result);
  bool isListening() const { return pending_.has_value(); }

 private:
  utils::UiClock& clock_;
  std::optional<session::Latch<QJsonObject>> pending_;
  int64_t jobId_ = 0;
  std::optional<int64_t> fileNum_;
  ModelTimer timer_;
};

class JobController : public QObject {
  Q_OBJECT
 public:
  struct Env {
    JobID::CoreFn core;  // raises when the session has no binding
    std::function<bridge::SessionId()> sessionId;
    utils::UiClock* clock = nullptr;  // the system clock when null
    // Shows the one-way transfer message box; false when there is no dialog manager.
    std::function<bool()> showOneWayTip;
  };
  explicit JobController(Env env);

  QList<JobProgress> jobTable;
  JobResultListener jobResultListener;

  // The id of this session's next job, folder creation or rename.
  int64_t nextId() { return ids_.next(env_.core); }
  int getJob(int64_t id) const;
  int64_t addTransferJob(const QString& path, int64_t size, bool isRemote);
  int64_t addDeleteFileJob(const QString& path, int64_t size, bool isRemote);
  int64_t addDeleteDirJob(const QString& path, int64_t size, bool isRemote, int64_t numEntries);
  void updateJobStatus(int64_t id, std::optional<int64_t> fileNum, std::optional<JobState> state = std::nullopt);
  QCoro::Task<void> cancelJob(int64_t id);
  void resumeJob(int64_t id);

  void tryUpdateJobProgress(const QJsonObject& evt);
  // True when both sides are to be read again.
  QCoro::Task<bool> jobDone(QJsonObject evt);
  void jobError(const QJsonObject& evt);
  void updateFolderFiles(const QJsonObject& evt);
  QCoro::Task<void> loadLastJob(QJsonObject evt);
  // A download's listing with the job's id: its size and file count. False: no such job.
  bool updateReceiveDetails(int64_t jobId, int64_t totalSize, int fileCount);

  // Conflict batches: jobs sent together share "Do this for all conflicts" and Cancel.
  void registerTransferConflictBatch(const QList<int64_t>& jobIds);
  void unregisterTransferConflictJob(int64_t jobId);
  bool hasTransferConflictJob(int64_t jobId) const { return jobBatches_.count(jobId) != 0; }
  std::optional<int64_t> transferConflictBatchId(int64_t jobId) const;
  // answer: true overwrite, nullopt skip.
  void rememberTransferConflictBatch(int64_t jobId, std::optional<bool> answer);
  std::optional<bool> transferConflictRememberOverrideConfirm(std::optional<int64_t> batchId) const;
  std::optional<int64_t> rememberedBatch() const { return rememberedBatch_; }
  QCoro::Task<void> cancelTransferConflictBatch(int64_t jobId);

 signals:
  void changed();

 private:
  int64_t addJob(JobType type, JobState state, const QString& path, int64_t size, bool isRemote);
  void leaveBatchWhenEnded(const JobProgress& job);

  Env env_;
  JobID ids_;
  utils::UiClock& clock_;
  qint64 lastTipTime_ = 0;
  int64_t nextBatchId_ = 1;
  std::map<int64_t, int64_t> jobBatches_;
  std::optional<int64_t> rememberedBatch_;
  std::optional<bool> rememberedAnswer_;
};

}  // namespace kestrine::ui::model
