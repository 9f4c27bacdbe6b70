#include "models/file_model_jobs.h"

#include <QJsonDocument>
#include <QLoggingCategory>

#include <cmath>
#include <utility>

#include "utils/text_helpers.h"
#include "models/model/model_log.h"

namespace kestrine::ui::model {

Q_LOGGING_CATEGORY(lcFileJobs, "kestrine.ui.file_jobs")

using namespace std::chrono_literals;

namespace {

constexpr qint64 kTipInterval = 3000;

// An event value as an integer: a decimal text or a JSON number.
std::optional<int64_t> intField(const QJsonObject& evt, const char* key) {
  const QJsonValue v = evt.value(QLatin1String(key));
  if (v.isString()) {
    bool ok = false;
    const qlonglong n = v.toString().trimmed().toLongLong(&ok);
    if (ok) return n;
    return std::nullopt;
  }
  if (v.isDouble() && v.toDouble() == std::floor(v.toDouble())) return v.toInteger();
  return std::nullopt;
}

std::optional<double> realField(const QJsonObject& evt, const char* key) {
  const QJsonValue v = evt.value(QLatin1String(key));
  if (v.isString()) {
    bool ok = false;
    const double d = v.toString().trimmed().toDouble(&ok);
    if (ok && std::isfinite(d)) return d;
    return std::nullopt;
  }
  if (v.isDouble()) return v.toDouble();
  return std::nullopt;
}

std::optional<QJsonObject> jsonObjectText(const QJsonValue& v) {
  if (!v.isString()) return std::nullopt;
  QJsonParseError err{};
  const QJsonDocument doc = QJsonDocument::fromJson(v.toString().toUtf8(), &err);
  if (err.error != QJsonParseError::NoError || !doc.isObject()) return std::nullopt;
  return doc.object();
}

std::optional<int64_t> jsonInteger(const QJsonObject& o, const char* key) {
  const QJsonValue v = o.value(QLatin1String(key));
  if (!v.isDouble() || v.toDouble() != std::floor(v.toDouble())) return std::nullopt;
  return v.toInteger();
}

}  // namespace

// ---- rows -------------------------------------------------------------------------------------

QString JobProgress::percentText() const {
  const double share = totalSize < 1 ? 0.0 : static_cast<double>(finishedSize) / static_cast<double>(totalSize);
  return QString::number(static_cast<int64_t>(std::floor(share * 100.0 + 0.5))) + QLatin1Char('%');
}

QString JobProgress::display() const {
  if (type == JobType::transfer && state == JobState::done) {
    if (err == QLatin1String("cancel")) return QStringLiteral("Cancel");
    if (err == QLatin1String("skipped")) return QStringLiteral("Skipped");
  }
  if (type == JobType::deleteFile && err == QLatin1String("cancel")) return QStringLiteral("Cancel");
  return JobStateDisplay::display(state);
}

QString JobProgress::getStatus() {
  const int64_t shown = reported ? fileNum + 1 : fileNum;
  int64_t count = 0;
  if (state == JobState::done) {
    finishedSize = totalSize;
    count = numEntries;
  } else {
    count = std::min(shown, numEntries);
  }
  const QString files = QStringLiteral("%1/%2 files").arg(count).arg(numEntries);
  const QString total = totalSize < 1 ? QString() : readableFileSize(static_cast<double>(totalSize));
  const QString progress = finishedSize < 1 || totalSize < 1
                               ? QString()
                               : readableFileSize(static_cast<double>(finishedSize)) + QStringLiteral(" / ") +
                                     readableFileSize(static_cast<double>(totalSize));
  auto append = [](QString& out, const QString& part) {
    if (part.isEmpty()) return;
    if (!out.isEmpty()) out += QStringLiteral(", ");
    out += part;
  };
  switch (type) {
    case JobType::deleteFile:
      return display();
    case JobType::deleteDir: {
      QString out = state == JobState::done || state == JobState::error ? display() : QString();
      out = out.isEmpty() ? files : out + QLatin1Char(' ') + files;
      append(out, total);
      return out;
    }
    case JobType::transfer: {
      QString out = state == JobState::inProgress || state == JobState::none ? QString() : display();
      append(out, files);
      if (state != JobState::inProgress) append(out, total);
      if (state == JobState::inProgress) append(out, progress);
      return out;
    }
  }
  return QString();
}

// ---- ids and the result wait ------------------------------------------------------------------

int64_t JobID::next(const CoreFn& core) {
  QString error;
  try {
    if (!core) throw std::runtime_error("no binding");
    const QString text = core().mainGetCommonSync(QStringLiteral("transfer-job-id"));
    bool ok = false;
    const qlonglong id = text.toLongLong(&ok);
    if (ok) return last_ = id;
    error = QStringLiteral("not a number: ") + text;
  } catch (const std::exception& e) {
    error = QString::fromUtf8(e.what());
  }
  qCWarning(lcFileJobs).noquote() << QStringLiteral("Failed to get transfer job id: ") + error;
  return ++last_;
}

QCoro::Task<QJsonObject> JobResultListener::start(int64_t jobId, std::optional<int64_t> fileNum) {
  if (pending_) throw JobResultError("Already start listen");
  session::Latch<QJsonObject> wait;
  pending_ = wait;
  jobId_ = jobId;
  fileNum_ = fileNum;
  timer_.start(clock_, 5s, [this] {
    if (!pending_) return;
    session::Latch<QJsonObject> timedOut = *pending_;
    pending_.reset();
    timedOut.fail(std::make_exception_ptr(JobResultError("Time out")));
  });
  co_return co_await wait;
}

bool JobResultListener::complete(const QJsonObject& result) {
  if (!pending_) return false;
  // Only the result of the job waited for counts; any other job's would end the wait early.
  if (intField(result, "id") != jobId_) return false;
  if (fileNum_ && result.contains(QLatin1String("file_num")) && intField(result, "file_num") != fileNum_) return false;
  timer_.stop();
  session::Latch<QJsonObject> done = *pending_;
  pending_.reset();
  done.set(result);
  return true;
}

// ---- the controller ---------------------------------------------------------------------------

JobController::JobController(Env env)
    : jobResultListener(env.clock ? *env.clock : utils::UiClock::system()),
      env_(std::move(env)),
      clock_(env_.clock ? *env_.clock : utils::UiClock::system()),
      lastTipTime_(clock_.nowMs()) {}

int JobController::getJob(int64_t id) const {
  for (int i = 0; i < jobTable.size(); ++i)
    if (jobTable[i].id == id) return i;
  return -1;
}

int64_t JobController::addJob(JobType type, JobState state, const QString& path, int64_t size, bool isRemote) {
  JobProgress job;
  job.type = type;
  job.state = state;
  job.id = nextId();
  job.jobName = path;
  job.totalSize = size;
  job.isRemote = isRemote;
  jobTable.append(job);
  emit changed();
  return job.id;
}

int64_t JobController::addTransferJob(const QString& path, int64_t size, bool isRemote) {
  return addJob(JobType::transfer, JobState::inProgress, path, size, isRemote);
}

int64_t JobController::addDeleteFileJob(const QString& path, int64_t size, bool isRemote) {
  return addJob(JobType::deleteFile, JobState::none, path, size, isRemote);
}

int64_t JobController::addDeleteDirJob(const QString& path, int64_t size, bool isRemote, int64_t numEntries) {
  const int64_t id = addJob(JobType::deleteDir, JobState::none, path, size, isRemote);
  jobTable.last().numEntries = numEntries;
  return id;
}

void JobController::updateJobStatus(int64_t id, std::optional<int64_t> fileNum, std::optional<JobState> state) {
  const int i = getJob(id);
  if (i < 0) return;
  JobProgress& job = jobTable[i];
  job.reported = true;
  if (fileNum) job.fileNum = *fileNum;
  job.err = QStringLiteral("cancel");
  job.state = state.value_or(JobState::error);
  emit changed();
}

QCoro::Task<void> JobController::cancelJob(int64_t id) {
  unregisterTransferConflictJob(id);
  auto call = env_.core().sessionCancelJob(env_.sessionId(), static_cast<int32_t>(id));
  co_await std::move(call);
}

void JobController::resumeJob(int64_t id) {
  const int i = getJob(id);
  if (i < 0) {
    qCInfo(lcFileJobs).noquote() << QStringLiteral("jobId %1 is not exists").arg(id);
    return;
  }
  try {
    auto call = env_.core().sessionResumeJob(env_.sessionId(), static_cast<int32_t>(id), jobTable[i].isRemote);
    (void)call;
  } catch (const std::exception& e) {
    qCWarning(lcFileJobs).noquote() << QStringLiteral("Failed to resume job %1: %2").arg(id).arg(QString::fromUtf8(e.what()));
    return;
  }
  jobTable[i].state = JobState::inProgress;
  emit changed();
}

void JobController::tryUpdateJobProgress(const QJsonObject& evt) {
  const auto id = intField(evt, "id");
  const auto fileNum = intField(evt, "file_num");
  const auto speed = realField(evt, "speed");
  const auto finished = intField(evt, "finished_size");
  if (!id || !fileNum || !speed || !finished) {
    qCWarning(lcFileJobs).noquote() << QStringLiteral("Failed to tryUpdateJobProgress, evt: ") + eventText(evt);
    return;
  }
  const int i = getJob(*id);
  if (i < 0) return;
  JobProgress& job = jobTable[i];
  job.fileNum = *fileNum;
  job.speed = *speed;
  job.finishedSize = *finished;
  job.reported = true;
  emit changed();
}

void JobController::leaveBatchWhenEnded(const JobProgress& job) {
  if (job.state == JobState::done || job.state == JobState::error) unregisterTransferConflictJob(job.id);
}

QCoro::Task<bool> JobController::jobDone(QJsonObject evt) {
  const bool waited = jobResultListener.complete(evt);
  const int64_t id = intField(evt, "id").value_or(-1);
  const int i = getJob(id);
  if (i < 0) {
    unregisterTransferConflictJob(id);
    co_return true;
  }
  JobProgress& job = jobTable[i];
  if (job.type == JobType::transfer && job.isRemote && job.state == JobState::error) co_return true;
  job.reported = true;
  switch (job.type) {
    case JobType::deleteFile:
      job.state = JobState::done;
      break;
    case JobType::deleteDir: {
      const QJsonValue raw = evt.value(QLatin1String("file_num"));
      const auto n = raw.isUndefined() ? std::optional<int64_t>(0) : intField(evt, "file_num");
      if (n) {
        if (*n < job.fileNum) co_return true;  // a late report
        job.fileNum = *n;
        if (*n >= job.numEntries - 1) job.state = JobState::done;
      }
      break;
    }
    case JobType::transfer: {
      if (evt.value(QLatin1String("file_num")).isUndefined()) {
        job.fileNum = 0;
      } else if (const auto n = intField(evt, "file_num")) {
        job.fileNum = *n;
      }
      job.speed = realField(evt, "speed").value_or(0);
      job.state = JobState::done;
      break;
    }
  }
  const JobProgress snapshot = job;
  emit changed();
  leaveBatchWhenEnded(snapshot);
  switch (snapshot.type) {
    case JobType::deleteDir: co_return snapshot.state == JobState::done;
    case JobType::deleteFile: co_return !waited;
    case JobType::transfer: co_return true;
  }
  co_return true;
}

void JobController::jobError(const QJsonObject& evt) {
  const QString err = evt.value(QLatin1String("err")).toString();
  const auto id = intField(evt, "id");
  if (!id) {
    qCWarning(lcFileJobs).noquote() << QStringLiteral("Ignore job error with invalid id: ") + eventText(evt);
    return;
  }
  const int i = getJob(*id);
  if (i < 0) {
    unregisterTransferConflictJob(*id);
  } else {
    JobProgress& job = jobTable[i];
    if (job.state == JobState::done && job.err == QLatin1String("cancel")) return;
    job.state = JobState::error;
    job.err = err;
    job.reported = true;
    const auto fileNum = intField(evt, "file_num");
    switch (job.type) {
      case JobType::transfer:
        if (fileNum) job.fileNum = *fileNum;
        if (err == QLatin1String("skipped")) {
          job.state = JobState::done;
          job.finishedSize = job.totalSize;
        }
        break;
      case JobType::deleteDir:
        jobResultListener.complete(evt);
        if (fileNum) job.fileNum = *fileNum;
        break;
      case JobType::deleteFile:
        jobResultListener.complete(evt);
        break;
    }
    // The result wait's continuation may have changed the list; find the row again.
    const int again = getJob(*id);
    if (again >= 0) {
      const JobProgress snapshot = jobTable[again];
      emit changed();
      leaveBatchWhenEnded(snapshot);
    }
  }
  if (err == QLatin1String("one-way-file-transfer-tip") && clock_.nowMs() - lastTipTime_ > kTipInterval &&
      env_.showOneWayTip) {
    const qint64 now = clock_.nowMs();
    if (env_.showOneWayTip()) lastTipTime_ = now;
  }
  qCInfo(lcFileJobs).noquote() << QStringLiteral("jobError ") + eventText(evt);
}

void JobController::updateFolderFiles(const QJsonObject& evt) {
  const auto info = jsonObjectText(evt.value(QLatin1String("info")));
  if (!info) return;
  const auto id = jsonInteger(*info, "id");
  const auto num = jsonInteger(*info, "num_entries");
  const QJsonValue total = info->value(QLatin1String("total_size"));
  if (!id || !num || !total.isDouble()) return;
  const int i = getJob(*id);
  if (i >= 0) {
    jobTable[i].numEntries = *num;
    jobTable[i].totalSize = static_cast<int64_t>(total.toDouble());
    emit changed();
  }
  qCInfo(lcFileJobs).noquote() << QStringLiteral("update folder files: ") +
                                      QString::fromUtf8(QJsonDocument(*info).toJson(QJsonDocument::Compact));
}

bool JobController::updateReceiveDetails(int64_t jobId, int64_t totalSize, int fileCount) {
  const int i = getJob(jobId);
  if (i < 0) return false;
  jobTable[i].totalSize = totalSize;
  jobTable[i].numEntries = fileCount;
  emit changed();
  return true;
}

QCoro::Task<void> JobController::loadLastJob(QJsonObject evt) {
  qCInfo(lcFileJobs).noquote() << QStringLiteral("load last job: ") + eventText(evt);
  const auto value = jsonObjectText(evt.value(QLatin1String("value")));
  if (!value) co_return;
  const QJsonValue remote = value->value(QLatin1String("remote"));
  const QJsonValue to = value->value(QLatin1String("to"));
  const QJsonValue showHidden = value->value(QLatin1String("show_hidden"));
  const auto fileNum = jsonInteger(*value, "file_num");
  const QJsonValue isRemoteValue = value->value(QLatin1String("is_remote"));
  if (!remote.isString() || !to.isString() || !showHidden.isBool() || !fileNum || !isRemoteValue.isBool()) co_return;
  const QJsonValue autoStartValue = value->value(QLatin1String("auto_start"));
  if (!autoStartValue.isUndefined() && !autoStartValue.isNull() && !autoStartValue.isBool()) co_return;
  const bool isRemote = isRemoteValue.toBool();
  const auto savedId = jsonInteger(*value, "id");
  const bool autoStart = autoStartValue.toBool(false) && savedId.has_value();
  const int64_t id = autoStart ? *savedId : nextId();
  const QString source = isRemote ? remote.toString() : to.toString();
  const QString target = isRemote ? to.toString() : remote.toString();
  if (!autoStart) {
    JobProgress job;
    job.type = JobType::transfer;
    job.state = JobState::paused;
    job.id = id;
    job.isRemote = isRemote;
    job.fileNum = *fileNum;
    job.jobName = source;
    jobTable.append(job);
    emit changed();
  }
  registerTransferConflictBatch({id});
  QPointer<JobController> self(this);
  try {
    auto add = env_.core().sessionAddJob(env_.sessionId(), static_cast<int32_t>(id), source, target,
                                         static_cast<int32_t>(*fileNum), showHidden.toBool(), isRemote);
    co_await std::move(add);
    if (!self || !autoStart) co_return;
    auto resume = env_.core().sessionResumeJob(env_.sessionId(), static_cast<int32_t>(id), isRemote);
    co_await std::move(resume);
  } catch (const std::exception& e) {
    qCWarning(lcFileJobs).noquote() << QStringLiteral("Failed to load last job %1: %2").arg(id).arg(QString::fromUtf8(e.what()));
  }
}

// ---- conflict batches -------------------------------------------------------------------------

void JobController::registerTransferConflictBatch(const QList<int64_t>& jobIds) {
  if (jobIds.isEmpty()) return;
  const int64_t batch = nextBatchId_++;
  for (int64_t id : jobIds) jobBatches_[id] = batch;
}

void JobController::unregisterTransferConflictJob(int64_t jobId) {
  const auto it = jobBatches_.find(jobId);
  if (it == jobBatches_.end()) return;
  const int64_t batch = it->second;
  jobBatches_.erase(it);
  for (const auto& [id, b] : jobBatches_)
    if (b == batch) return;
  if (rememberedBatch_ == batch) {
    rememberedBatch_.reset();
    rememberedAnswer_.reset();
  }
}

std::optional<int64_t> JobController::transferConflictBatchId(int64_t jobId) const {
  const auto it = jobBatches_.find(jobId);
  if (it == jobBatches_.end()) return std::nullopt;
  return it->second;
}

void JobController::rememberTransferConflictBatch(int64_t jobId, std::optional<bool> answer) {
  rememberedBatch_ = transferConflictBatchId(jobId);
  rememberedAnswer_ = answer;
}

std::optional<bool> JobController::transferConflictRememberOverrideConfirm(std::optional<int64_t> batchId) const {
  if (batchId && batchId == rememberedBatch_) return rememberedAnswer_;
  return std::nullopt;
}

QCoro::Task<void> JobController::cancelTransferConflictBatch(int64_t jobId) {
  QList<int64_t> ids;
  const auto batch = transferConflictBatchId(jobId);
  if (!batch) {
    ids.append(jobId);
  } else {
    for (auto it = jobBatches_.begin(); it != jobBatches_.end();) {
      if (it->second == *batch) {
        ids.append(it->first);
        it = jobBatches_.erase(it);
      } else {
        ++it;
      }
    }
    if (rememberedBatch_ == batch) {
      rememberedBatch_.reset();
      rememberedAnswer_.reset();
    }
  }
  for (JobProgress& job : jobTable) {
    if (ids.contains(job.id) && job.state != JobState::done) {
      job.state = JobState::done;
      job.err = QStringLiteral("cancel");
      job.reported = true;
    }
  }
  emit changed();
  QPointer<JobController> self(this);
  for (int64_t id : ids) {
    if (!self) co_return;
    try {
      auto call = env_.core().sessionCancelJob(env_.sessionId(), static_cast<int32_t>(id));
      co_await std::move(call);
    } catch (const std::exception& e) {
      qCWarning(lcFileJobs).noquote()
          << QStringLiteral("Failed to cancel transfer job %1 in conflict batch: %2").arg(id).arg(QString::fromUtf8(e.what()));
    }
  }
}

}  // namespace kestrine::ui::model
