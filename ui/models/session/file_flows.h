// File-transfer flows of one session page: transfer jobs and their conflict batches, jobs the core
// announces again, remote folder reads (at most one pending per path), recursive reads and deletes.
#pragma once

#include <QHash>
#include <QJsonObject>
#include <QSet>

#include <qcoro/qcorotask.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>

#include "file_values.h"
#include "generated_bridge/kestrine_impl.h"
#include "session_clock.h"

namespace kestrine::session {

class DirReadError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// One selected entry of a send.
struct TransferEntry {
  QString path;  // full path on the source side
  QString to;    // destination folder joined with the entry's name
  bool isDir = false;
};

enum class OverrideChoice { Overwrite, Skip, Cancel };
struct OverrideAnswer {
  OverrideChoice choice = OverrideChoice::Skip;
  bool applyToBatch = false;
};

class FileJobs {
 public:
  FileJobs(bridge::KestrineImpl& core, bridge::SessionId sid) : core_(core), sid_(std::move(sid)) {}

  int32_t nextJobId() { return ++counter_; }
  // One session_send_files per entry, each under its own job id; all ids form one conflict batch.
  QList<int32_t> send(const QList<TransferEntry>& entries, bool includeHidden, bool isRemote);
  // A job ended ("job_done", "job_error" or cancelled): it leaves the active set.
  void finished(int32_t jobId);
  bool isActive(int32_t jobId) const { return active_.contains(jobId); }

  // "override_file_confirm": asks (or reuses the batch's remembered answer) and answers; Cancel
  // cancels every job of the batch and answers nothing.
  using Ask = std::function<QCoro::Task<OverrideAnswer>(const OverrideQuestion&)>;
  QCoro::Task<> onOverrideQuestion(QJsonObject event, Ask ask);

  // "load_last_job": re-adds the job; a job that starts by itself is resumed, others stay paused.
  QCoro::Task<std::optional<LastJob>> onLoadLastJob(QJsonObject event);

 private:
  struct Batch {
    QList<int32_t> jobs;
    std::optional<OverrideAnswer> remembered;
  };
  bridge::KestrineImpl& core_;
  bridge::SessionId sid_;
  int32_t counter_ = 0;
  QSet<int32_t> active_;
  std::map<int32_t, std::shared_ptr<Batch>> batchOf_;
};

// Remote folder reads of one page, answered by "file_dir" events.
class RemoteDirReader {
 public:
  RemoteDirReader(bridge::KestrineImpl& core, bridge::SessionId sid, SessionClock& clock)
      : core_(core), sid_(std::move(sid)), clock_(clock) {}
  ~RemoteDirReader();

  QCoro::Task<FolderListing> read(QString path, bool includeHidden);
  // A "file_dir" event of this session; true when it completed a pending read.
  bool onFileDir(const QJsonObject& event);
  // A reconnect or a new session: reads waiting behind a pending one fail.
  void sessionChanged() { ++generation_; }
  int pending() const { return static_cast<int>(pending_.size()); }

 private:
  struct Pending {
    bool includeHidden = false;
    Latch<FolderListing> done;
    uint64_t timer = 0;
  };
  std::shared_ptr<Pending> start(const QString& path, bool includeHidden);
  void complete(const QString& path, std::optional<FolderListing> listing, const QString& error);

  bridge::KestrineImpl& core_;
  bridge::SessionId sid_;
  SessionClock& clock_;
  uint64_t generation_ = 0;
  QHash<QString, std::shared_ptr<Pending>> pending_;
};

// Recursive reads for deletion, answered by "file_dir" events that carry the job id.
class RecursiveDirReads {
 public:
  RecursiveDirReads(bridge::KestrineImpl& core, bridge::SessionId sid, SessionClock& clock)
      : core_(core), sid_(std::move(sid)), clock_(clock) {}

  QCoro::Task<FolderListing> readForRemoval(int32_t jobId, QString path, bool isRemote);
  bool onFileDir(const QJsonObject& event);

 private:
  bridge::KestrineImpl& core_;
  bridge::SessionId sid_;
  SessionClock& clock_;
  std::map<int32_t, Latch<FolderListing>> pending_;
};

// Deleting a folder: the listing, then one confirmed remove per file, each waiting for its job's
// result, then the empty folders.
struct DeleteHooks {
  // The user's answer to deleting file `index` of `count` (or, with count 0, the empty folder).
  std::function<QCoro::Task<bool>(QString path, int index, int count)> confirm;
  // The job's result for one removed file: true when done, false on "job_error".
  std::function<QCoro::Task<bool>(int32_t jobId, int32_t fileNum)> result;
};
enum class DeleteOutcome { Done, Declined, Failed };
QCoro::Task<DeleteOutcome> deleteFolder(bridge::KestrineImpl& core, bridge::SessionId sid, RecursiveDirReads& reads,
                                        int32_t jobId, QString path, bool isRemote, DeleteHooks hooks);
// One file: session_remove_file with fileNum 0.
void deleteFile(bridge::KestrineImpl& core, const bridge::SessionId& sid, int32_t jobId, const QString& path,
                bool isRemote);

}  // namespace kestrine::session
