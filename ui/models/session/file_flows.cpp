#include "file_flows.h"

#include <QJsonDocument>

#include <chrono>

#include "session_log.h"

namespace kestrine::session {

using namespace std::chrono_literals;

namespace {

// Starts an unawaited call whose failure must reach a waiting latch.
template <typename T>
QCoro::Task<> failOnError(QCoro::Task<void> call, Latch<T> latch) {
  try {
    co_await std::move(call);
  } catch (...) {
    latch.fail(std::current_exception());
  }
}

std::optional<FolderListing> listingOf(const QJsonObject& event) {
  const QJsonValue v = event.value(QStringLiteral("value"));
  return v.isObject() ? decodeFolderListing(v.toObject()) : decodeFolderListing(v.toString());
}

QString joinPath(const QString& folder, const QString& name) {
  const QChar sep = folder.contains(QLatin1Char('\\')) && !folder.contains(QLatin1Char('/')) ? QLatin1Char('\\')
                                                                                              : QLatin1Char('/');
  return folder.endsWith(sep) ? folder + name : folder + sep + name;
}

}  // namespace

QList<int32_t> FileJobs::send(const QList<TransferEntry>& entries, bool includeHidden, bool isRemote) {
  auto batch = std::make_shared<Batch>();
  for (qsizetype i = 0; i < entries.size(); ++i) {
    const int32_t id = nextJobId();
    batch->jobs.append(id);
    batchOf_[id] = batch;
    active_.insert(id);
  }
  for (qsizetype i = 0; i < entries.size(); ++i) {
    core_.sessionSendFiles(sid_, batch->jobs[i], entries[i].path, entries[i].to, includeHidden, isRemote,
                           entries[i].isDir);
  }
  return batch->jobs;
}

void FileJobs::finished(int32_t jobId) {
  active_.remove(jobId);
  batchOf_.erase(jobId);
}

QCoro::Task<> FileJobs::onOverrideQuestion(QJsonObject event, Ask ask) {
  const auto q = decodeOverrideQuestion(event);
  if (!q || !active_.contains(q->id)) {
    qCInfo(lcKestrineSession).noquote()
        << "Ignore override confirm for inactive job: " +
               QString::fromUtf8(QJsonDocument(event).toJson(QJsonDocument::Compact));
    co_return;
  }
  std::shared_ptr<Batch> batch = batchOf_.count(q->id) ? batchOf_[q->id] : std::make_shared<Batch>();
  OverrideAnswer answer;
  if (batch->remembered) {
    answer = *batch->remembered;
  } else {
    auto asked = ask(*q);
    answer = co_await asked;
    if (answer.applyToBatch) batch->remembered = answer;
  }
  if (answer.choice == OverrideChoice::Cancel) {
    const QList<int32_t> jobs = batch->jobs.isEmpty() ? QList<int32_t>{q->id} : batch->jobs;
    for (int32_t job : jobs) {
      try {
        auto cancel = core_.sessionCancelJob(sid_, job);
        co_await cancel;
      } catch (const std::exception& e) {
        qCWarning(lcKestrineSession).noquote()
            << QStringLiteral("Failed to cancel transfer job %1 in conflict batch: %2").arg(job).arg(e.what());
      }
      finished(job);
    }
    co_return;
  }
  auto reply = core_.sessionSetConfirmOverrideFile(sid_, q->id, q->fileNum, answer.choice == OverrideChoice::Overwrite,
                                                   answer.applyToBatch, q->isUpload);
  co_await reply;
}

QCoro::Task<std::optional<LastJob>> FileJobs::onLoadLastJob(QJsonObject event) {
  const auto job = decodeLastJob(event.value(QStringLiteral("value")).toString(), [this] { return nextJobId(); });
  if (!job) co_return std::nullopt;
  auto add = core_.sessionAddJob(sid_, job->actId, job->path, job->to, job->fileNum, job->includeHidden, job->isRemote);
  co_await add;
  if (job->autoStart) {
    counter_ = std::max(counter_, job->actId);
    active_.insert(job->actId);
    auto resume = core_.sessionResumeJob(sid_, job->actId, job->isRemote);
    co_await resume;
  }
  co_return job;
}

RemoteDirReader::~RemoteDirReader() {
  for (const auto& p : pending_) clock_.cancel(p->timer);
}

std::shared_ptr<RemoteDirReader::Pending> RemoteDirReader::start(const QString& path, bool includeHidden) {
  auto p = std::make_shared<Pending>();
  p->includeHidden = includeHidden;
  pending_.insert(path, p);  // registered before the call goes out
  p->timer = clock_.after(30s, [this, path] { complete(path, std::nullopt, QStringLiteral("Failed to read dir, timeout")); });
  failOnError(core_.sessionReadRemoteDir(sid_, path, includeHidden), p->done);
  return p;
}

void RemoteDirReader::complete(const QString& path, std::optional<FolderListing> listing, const QString& error) {
  const auto p = pending_.take(path);
  if (!p) return;
  clock_.cancel(p->timer);
  if (listing) {
    p->done.set(std::move(*listing));
  } else {
    p->done.fail(std::make_exception_ptr(DirReadError(error.toStdString())));
  }
}

QCoro::Task<FolderListing> RemoteDirReader::read(QString path, bool includeHidden) {
  const uint64_t generation = generation_;
  while (true) {
    auto it = pending_.find(path);
    if (it != pending_.end() && it.value()->done.isSet()) {  // failed when it was sent
      clock_.cancel(it.value()->timer);
      pending_.erase(it);
      it = pending_.end();
    }
    if (it == pending_.end()) {
      const Latch<FolderListing> done = start(path, includeHidden)->done;
      co_return co_await done;
    }
    const Latch<FolderListing> done = it.value()->done;
    if (it.value()->includeHidden == includeHidden) co_return co_await done;
    try {
      co_await done;
    } catch (const std::exception&) {  // its failure is its own reader's; this one reads again
    }
    if (generation_ != generation) {
      throw DirReadError("Remote directory read cancelled because the session changed");
    }
  }
}

bool RemoteDirReader::onFileDir(const QJsonObject& event) {
  if (event.value(QStringLiteral("is_local")).toString() == QLatin1String("true")) return false;
  auto listing = listingOf(event);
  if (!listing || listing->id >= 1) return false;
  QString path = listing->path;
  if (!pending_.contains(path)) {
    if (!pending_.contains(QString())) return false;
    path = QString();  // the home folder answers a read of the empty path
  }
  complete(path, std::move(listing), {});
  return true;
}

QCoro::Task<FolderListing> RecursiveDirReads::readForRemoval(int32_t jobId, QString path, bool isRemote) {
  Latch<FolderListing> done;
  pending_[jobId] = done;
  const uint64_t timer = clock_.after(recursiveReadLimit(path), [done]() mutable {
    done.fail(std::make_exception_ptr(DirReadError("Failed to read dir, timeout")));
  });
  failOnError(core_.sessionReadDirToRemoveRecursive(sid_, jobId, path, isRemote), done);
  try {
    FolderListing listing = co_await done;
    clock_.cancel(timer);
    pending_.erase(jobId);
    co_return listing;
  } catch (...) {
    clock_.cancel(timer);
    pending_.erase(jobId);
    throw;
  }
}

bool RecursiveDirReads::onFileDir(const QJsonObject& event) {
  auto listing = listingOf(event);
  if (!listing) return false;
  const auto it = pending_.find(static_cast<int32_t>(listing->id));
  if (it == pending_.end()) return false;
  return it->second.set(std::move(*listing));
}

QCoro::Task<DeleteOutcome> deleteFolder(bridge::KestrineImpl& core, bridge::SessionId sid, RecursiveDirReads& reads,
                                        int32_t jobId, QString path, bool isRemote, DeleteHooks hooks) {
  FolderListing listing;
  try {
    auto read = reads.readForRemoval(jobId, path, isRemote);
    listing = co_await read;
  } catch (const std::exception& e) {
    qCWarning(lcKestrineSession).noquote() << "Error: " + QString::fromUtf8(e.what());
    co_return DeleteOutcome::Failed;
  }
  QList<DirEntry> files;
  for (const DirEntry& e : listing.entries)
    if (!e.isFolder()) files.append(e);
  const int count = static_cast<int>(files.size());
  for (int i = 0; i < count; ++i) {
    const QString file = joinPath(path, files[i].name);
    auto confirmed = hooks.confirm(file, i, count);
    if (!co_await confirmed) co_return DeleteOutcome::Declined;
    core.sessionRemoveFile(sid, jobId, file, i, isRemote);
    auto result = hooks.result(jobId, i);
    if (!co_await result) co_return DeleteOutcome::Failed;
  }
  if (count == 0) {
    auto confirmed = hooks.confirm(path, 0, 0);
    if (!co_await confirmed) co_return DeleteOutcome::Declined;
  }
  auto removeDirs = core.sessionRemoveAllEmptyDirs(sid, jobId, path, isRemote);
  co_await removeDirs;
  co_return DeleteOutcome::Done;
}

void deleteFile(bridge::KestrineImpl& core, const bridge::SessionId& sid, int32_t jobId, const QString& path,
                bool isRemote) {
  core.sessionRemoveFile(sid, jobId, path, 0, isRemote);
}

}  // namespace kestrine::session
