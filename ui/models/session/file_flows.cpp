#include "file_flows.h"

#include <QJsonDocument>

#include "utils/download_paths.h"

#include <chrono>

#include "session_log.h"

namespace kestrine::session {

using namespace std::chrono_literals;
namespace DownloadPaths = ui::utils::DownloadPaths;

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

constexpr const char* kSessionChanged = "Remote directory read cancelled because the session changed";

std::optional<FolderListing> listingOf(const QJsonObject& event) {
  const QJsonValue v = event.value(QStringLiteral("value"));
  return v.isObject() ? decodeFolderListing(v.toObject()) : decodeFolderListing(v.toString());
}

}  // namespace

bool readsRemoteEmptyDirs(bridge::KestrineImpl& core, const QString& peerVersion) {
  return core.versionToNumber(peerVersion) >= core.versionToNumber(QStringLiteral("1.3.3"));
}

QList<SentJob> FileJobs::send(const QList<TransferEntry>& entries, const TransferSides& sides) {
  auto batch = std::make_shared<Batch>();
  QList<SentJob> sent;
  for (const TransferEntry& entry : entries) {
    const int32_t id = nextJobId();
    if (sides.isRemote && !DownloadPaths::validName(entry.name, sides.destinationIsWindows)) {
      failLocally(id, QStringLiteral("Invalid file name: ") + entry.name);
      continue;
    }
    sent.append({id, entry, joinPath(sides.destination, entry.name, sides.destinationIsWindows)});
    batch->jobs.append(id);
    batchOf_[id] = batch;
    active_.insert(id);
  }
  for (const SentJob& job : sent) {
    qCInfo(lcKestrineSession).noquote() << "path: " + job.entry.path + ", toPath: " + sides.destination + ", to: " + job.to;
    core_.sessionSendFiles(sid_, job.id, job.entry.path, job.to, sides.includeHidden, sides.isRemote, job.entry.isDir);
  }
  return sent;
}

QCoro::Task<> FileJobs::recreateEmptyFolders(QList<SentJob> sent, TransferSides sides, EmptyDirReads& reads,
                                             bool peerReadsEmptyDirs) {
  if (sides.isRemote && !peerReadsEmptyDirs) co_return;
  for (const SentJob& job : sent) {
    if (!job.entry.isDir) continue;
    QString failure;
    try {
      auto read = reads.read(job.entry.path, sides.isRemote, sides.includeHidden);
      const QList<FolderListing> dirs = co_await read;
      QStringList targets;
      for (const FolderListing& dir : dirs) {
        // The same checks as a received folder: nothing outside the entry, no "..", only names
        // valid on the destination, and on this disk no symbolic link on the way.
        const auto mapped = DownloadPaths::mapDirectory(job.entry.path, dir.path, job.to, sides.destinationIsWindows,
                                                        sides.sourceIsWindows);
        if (!mapped) {
          if (sides.isRemote) throw DirReadError(mapped.error().toStdString());
          qCWarning(lcKestrineSession).noquote() << mapped.error();
          continue;
        }
        if (sides.isRemote) {
          if (const auto inside = DownloadPaths::ensureNoLinks(sides.destination, *mapped); !inside) {
            throw DirReadError(inside.error().toStdString());
          }
        }
        targets.append(*mapped);
      }
      for (const QString& target : targets) createDir(target, !sides.isRemote);
    } catch (const std::exception& e) {
      failure = QString::fromUtf8(e.what());
    }
    if (failure.isEmpty()) continue;
    if (!sides.isRemote) {
      qCWarning(lcKestrineSession).noquote() << "Failed to recreate the empty folders of " + job.entry.path + ": " + failure;
      continue;
    }
    co_await cancelJob(job.id, QString());
    failLocally(job.id, failure);
  }
}

void FileJobs::failLocally(int32_t jobId, const QString& error) {
  if (localJobError_) {
    localJobError_(QJsonObject{{QStringLiteral("id"), QString::number(jobId)},
                               {QStringLiteral("file_num"), QStringLiteral("0")},
                               {QStringLiteral("err"), error}});
  }
}

QCoro::Task<> FileJobs::cancelJob(int32_t jobId, QString where) {
  try {
    auto cancel = core_.sessionCancelJob(sid_, jobId);
    co_await cancel;
  } catch (const std::exception& e) {
    qCWarning(lcKestrineSession).noquote()
        << QStringLiteral("Failed to cancel transfer job %1%2: %3").arg(jobId).arg(where, QString::fromUtf8(e.what()));
  }
  finished(jobId);
}

int32_t FileJobs::createDir(const QString& path, bool isRemote) {
  const int32_t id = nextJobId();
  core_.sessionCreateDir(sid_, id, path, isRemote);
  return id;
}

QCoro::Task<std::optional<QString>> FileJobs::rename(Rename entry, QString newName) {
  if (newName.isEmpty() || newName == entry.name) co_return std::nullopt;
  if (entry.namesInListing.contains(newName)) co_return QStringLiteral("Already exists");
  if (!validEntryName(newName, entry.sideIsWindows)) {
    co_return entry.isFolder ? QStringLiteral("Invalid folder name") : QStringLiteral("Invalid file name");
  }
  auto call = core_.sessionRenameFile(sid_, nextJobId(), entry.path, newName, entry.isRemote);
  co_await call;
  co_return std::nullopt;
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
    for (int32_t job : jobs) co_await cancelJob(job, QStringLiteral(" in conflict batch"));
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

namespace {
QString sideKey(bool remote, const char* what) {
  return (remote ? QStringLiteral("remote_") : QStringLiteral("local_")) + QLatin1String(what);
}
}  // namespace

QCoro::Task<SideOptions> loadSideOptions(bridge::KestrineImpl& core, bridge::SessionId sid, bool remote,
                                         SessionClock& clock) {
  SideOptions out;
  auto hidden = core.sessionGetPeerOption(sid, sideKey(remote, "show_hidden"));
  out.showHidden = !(co_await hidden).isEmpty();
  auto wait = sleepFor(clock, 100ms);
  co_await wait;
  auto dir = core.sessionGetPeerOption(sid, sideKey(remote, "dir"));
  out.dir = co_await dir;
  co_return out;
}

QCoro::Task<> saveSideOptions(bridge::KestrineImpl& core, bridge::SessionId sid, bool remote, SideOptions options) {
  auto dir = core.sessionPeerOption(sid, sideKey(remote, "dir"), options.dir);
  co_await dir;
  auto hidden =
      core.sessionPeerOption(sid, sideKey(remote, "show_hidden"), options.showHidden ? QStringLiteral("Y") : QString());
  co_await hidden;
}

QCoro::Task<FolderListing> readLocalDir(bridge::KestrineImpl& core, bridge::SessionId sid, QString path,
                                        bool showHidden) {
  auto read = core.sessionReadLocalDirSync(sid, path, showHidden);
  const QString answer = co_await read;
  auto listing = decodeFolderListing(answer);
  if (!listing) throw DirReadError("Failed to decode the listing of " + path.toStdString());
  co_return std::move(*listing);
}

QCoro::Task<FolderListing> RemoteDirReader::read(QString path, bool includeHidden) {
  const uint64_t generation = generation_;
  while (true) {
    auto p = pending_.find(path);
    if (!p) {
      p = pending_.add(path, 30s, QStringLiteral("Failed to read dir, timeout"));
      p->extra = includeHidden;
      failOnError(core_.sessionReadRemoteDir(sid_, path, includeHidden), p->done);
      const Latch<FolderListing> done = p->done;
      co_return co_await done;
    }
    const Latch<FolderListing> done = p->done;
    if (p->extra == includeHidden) co_return co_await done;
    try {
      co_await done;
    } catch (const std::exception&) {  // its failure is its own reader's; this one reads again
    }
    if (generation_ != generation) throw DirReadError(kSessionChanged);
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
  pending_.complete(path, std::move(listing), {});
  return true;
}

void EmptyDirReads::sessionChanged() {
  ++generation_;
  for (const QString& path : pending_.paths()) pending_.complete(path, std::nullopt, QString::fromUtf8(kSessionChanged));
}

QCoro::Task<QList<FolderListing>> EmptyDirReads::read(QString path, bool isRemote, bool includeHidden) {
  const auto limit = recursiveReadLimit(path);
  if (!isRemote) {
    auto call = withTimeout(clock_, core_.sessionReadLocalEmptyDirsRecursiveSync(sid_, path, includeHidden), limit);
    const auto answer = co_await call;
    if (!answer) throw DirReadError("Failed to read empty dirs, timeout");
    auto dirs = decodeFolderListings(*answer);
    if (!dirs) throw DirReadError("Failed to decode empty dirs");
    co_return std::move(*dirs);
  }
  const uint64_t generation = generation_;
  auto p = pending_.find(path);
  if (!p) {
    p = pending_.add(path, limit, QStringLiteral("Failed to read empty dirs, timeout"));
    failOnError(core_.sessionReadRemoteEmptyDirsRecursiveSync(sid_, path, includeHidden), p->done);
  }
  const Latch<QList<FolderListing>> done = p->done;
  QList<FolderListing> dirs = co_await done;
  if (generation_ != generation) throw DirReadError(kSessionChanged);
  co_return dirs;
}

bool EmptyDirReads::onEmptyDirs(const QJsonObject& event) {
  const QJsonValue v = event.value(QStringLiteral("value"));
  const auto object = v.isObject() ? std::optional<QJsonObject>(v.toObject()) : decodeSessionEvent(v.toString());
  auto answer = object ? decodeEmptyDirs(*object) : std::nullopt;
  if (!answer || !pending_.contains(answer->path)) return false;
  pending_.complete(answer->path, std::move(answer->dirs), {});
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
                                        int32_t jobId, QString path, bool isRemote, bool sideIsWindows,
                                        DeleteHooks hooks) {
  FolderListing listing;
  try {
    auto read = reads.readForRemoval(jobId, path, isRemote);
    listing = co_await read;
  } catch (const std::exception& e) {
    qCWarning(lcKestrineSession).noquote() << "Error: " + QString::fromUtf8(e.what());
    co_return DeleteOutcome::Failed;
  }
  struct Doomed {
    QString path;
    int32_t fileNum;  // its index in the listing
  };
  QList<Doomed> files;
  for (qsizetype n = 0; n < listing.entries.size(); ++n) {
    const DirEntry& e = listing.entries[n];
    if (!e.isFolder()) files.append({joinPath(path, e.name, sideIsWindows), static_cast<int32_t>(n)});
  }
  const int count = static_cast<int>(files.size());
  bool skipped = false, failed = false, lastRemoved = false;
  for (int i = 0; i < count; ++i) {
    auto confirmed = hooks.confirm(files[i].path, i, count);
    if (!co_await confirmed) {  // this file stays; the next one is still asked for
      skipped = true;
      continue;
    }
    core.sessionRemoveFile(sid, jobId, files[i].path, files[i].fileNum, isRemote);
    auto result = hooks.result(jobId, files[i].fileNum);
    const bool removed = co_await result;
    failed = failed || !removed;
    lastRemoved = removed && i == count - 1;
  }
  if (count == 0) {
    auto confirmed = hooks.confirm(path, 0, 0);
    if (!co_await confirmed) co_return DeleteOutcome::Declined;
  } else if (!lastRemoved) {
    co_return failed ? DeleteOutcome::Failed : DeleteOutcome::Declined;
  }
  auto removeDirs = core.sessionRemoveAllEmptyDirs(sid, jobId, path, isRemote);
  co_await removeDirs;
  co_return failed ? DeleteOutcome::Failed : skipped ? DeleteOutcome::Declined : DeleteOutcome::Done;
}

void deleteFile(bridge::KestrineImpl& core, const bridge::SessionId& sid, int32_t jobId, const QString& path,
                bool isRemote) {
  core.sessionRemoveFile(sid, jobId, path, 0, isRemote);
}

}  // namespace kestrine::session
