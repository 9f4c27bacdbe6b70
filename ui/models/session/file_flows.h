// File-transfer flows of one session page: transfer jobs and their conflict batches, jobs the core
// announces again, remote folder reads (at most one pending per path), recursive reads and deletes.
#pragma once

#include <QHash>
#include <QJsonObject>
#include <QSet>
#include <QStringList>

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
  QString name;  // the entry's name
  QString path;  // full path on the source side
  bool isDir = false;
};
// The two sides of a send.
struct TransferSides {
  bool isRemote = false;  // the source is the remote side (a download)
  bool sourceIsWindows = false;
  QString destination;  // the destination folder
  bool destinationIsWindows = false;
  bool includeHidden = false;  // the page's hidden-files choice
};
// An entry that went out, under its job id, to `to` (the destination folder joined with its name).
struct SentJob {
  int32_t id = 0;
  TransferEntry entry;
  QString to;
};

enum class OverrideChoice { Overwrite, Skip, Cancel };
struct OverrideAnswer {
  OverrideChoice choice = OverrideChoice::Skip;
  bool applyToBatch = false;
};

class EmptyDirReads;

// Reads answered by session events, at most one pending per path, each failing after its limit.
template <typename T, typename Extra = bool>
class PendingReads {
 public:
  struct Entry {
    Latch<T> done;
    uint64_t timer = 0;
    Extra extra{};
  };
  explicit PendingReads(SessionClock& clock) : clock_(clock) {}
  ~PendingReads() {
    for (const auto& p : pending_) clock_.cancel(p->timer);
  }
  PendingReads(const PendingReads&) = delete;
  PendingReads& operator=(const PendingReads&) = delete;

  // The pending read of `path`; one whose call already failed is dropped, so the next read goes out.
  std::shared_ptr<Entry> find(const QString& path) {
    std::shared_ptr<Entry> p = pending_.value(path);
    if (p && p->done.isSet()) {
      clock_.cancel(p->timer);
      pending_.remove(path);
      p.reset();
    }
    return p;
  }
  // Registers a read before its call goes out.
  std::shared_ptr<Entry> add(const QString& path, std::chrono::milliseconds limit, QString timeoutError) {
    auto p = std::make_shared<Entry>();
    pending_.insert(path, p);
    p->timer = clock_.after(limit, [this, path, timeoutError] { complete(path, std::nullopt, timeoutError); });
    return p;
  }
  void complete(const QString& path, std::optional<T> value, const QString& error) {
    const auto p = pending_.take(path);
    if (!p) return;
    clock_.cancel(p->timer);
    if (value) {
      p->done.set(std::move(*value));
    } else {
      p->done.fail(std::make_exception_ptr(DirReadError(error.toStdString())));
    }
  }
  bool contains(const QString& path) const { return pending_.contains(path); }
  QStringList paths() const { return pending_.keys(); }
  int size() const { return static_cast<int>(pending_.size()); }

 private:
  SessionClock& clock_;
  QHash<QString, std::shared_ptr<Entry>> pending_;
};


// Whether a peer of this version answers remote empty-folder reads (1.3.3 on).
bool readsRemoteEmptyDirs(bridge::KestrineImpl& core, const QString& peerVersion);

class FileJobs {
 public:
  // A job that failed on this side before any call, in the form of the core's "job_error" event:
  // {"id", "file_num", "err"}.
  using JobErrorSink = std::function<void(const QJsonObject&)>;
  FileJobs(bridge::KestrineImpl& core, bridge::SessionId sid, JobErrorSink localJobError = {})
      : core_(core), sid_(std::move(sid)), localJobError_(std::move(localJobError)) {}

  int32_t nextJobId() { return ++counter_; }
  // One session_send_files per entry, each under its own job id; the ids of the entries sent form
  // one conflict batch. A download of an entry whose name is not valid on this side fails at once
  // with "Invalid file name: " and the name, and is not sent.
  QList<SentJob> send(const QList<TransferEntry>& entries, const TransferSides& sides);
  // Recreates the empty folders of each sent folder on the destination side. A download does so
  // only when the peer reads them (`peerReadsEmptyDirs`); when that fails, its job is cancelled and
  // fails with the reason.
  QCoro::Task<> recreateEmptyFolders(QList<SentJob> sent, TransferSides sides, EmptyDirReads& reads,
                                     bool peerReadsEmptyDirs);
  // A job ended ("job_done", "job_error" or cancelled): it leaves the active set.
  void finished(int32_t jobId);
  bool isActive(int32_t jobId) const { return active_.contains(jobId); }

  // "override_file_confirm": asks (or reuses the batch's remembered answer) and answers; Cancel
  // cancels every job of the batch and answers nothing.
  using Ask = std::function<QCoro::Task<OverrideAnswer>(const OverrideQuestion&)>;
  QCoro::Task<> onOverrideQuestion(QJsonObject event, Ask ask);

  // "load_last_job": re-adds the job; a job that starts by itself is resumed, others stay paused.
  QCoro::Task<std::optional<LastJob>> onLoadLastJob(QJsonObject event);

  // session_create_dir under a fresh job id, not awaited; the id.
  int32_t createDir(const QString& path, bool isRemote);

  // The rename dialog's submit. nullopt when the dialog closes: after the rename went out, or when
  // there was nothing to rename (empty or unchanged name). Otherwise the dialog's error line and
  // nothing is sent: "Already exists", "Invalid file name" or "Invalid folder name".
  struct Rename {
    QString path;  // the entry's full path
    QString name;  // its current name
    bool isFolder = false;
    bool isRemote = false;
    bool sideIsWindows = false;  // the path rules of the entry's side
    QStringList namesInListing;  // the names of the entries the side shows
  };
  QCoro::Task<std::optional<QString>> rename(Rename entry, QString newName);

 private:
  struct Batch {
    QList<int32_t> jobs;
    std::optional<OverrideAnswer> remembered;
  };
  QCoro::Task<> cancelJob(int32_t jobId, QString where);
  void failLocally(int32_t jobId, const QString& error);

  bridge::KestrineImpl& core_;
  bridge::SessionId sid_;
  JobErrorSink localJobError_;
  int32_t counter_ = 0;
  QSet<int32_t> active_;
  std::map<int32_t, std::shared_ptr<Batch>> batchOf_;
};

// Reads of the empty folders below a folder that is sent: on this side through the core's answer,
// on the remote side through the "empty_dirs" event. Both give up after the recursive-read limit.
class EmptyDirReads {
 public:
  EmptyDirReads(bridge::KestrineImpl& core, bridge::SessionId sid, SessionClock& clock)
      : core_(core), sid_(std::move(sid)), clock_(clock) {}
  QCoro::Task<QList<FolderListing>> read(QString path, bool isRemote, bool includeHidden);
  // An "empty_dirs" event of this session; true when it completed a pending read.
  bool onEmptyDirs(const QJsonObject& event);
  // A reconnect or a new session: pending remote reads fail.
  void sessionChanged();

 private:
  bridge::KestrineImpl& core_;
  bridge::SessionId sid_;
  SessionClock& clock_;
  uint64_t generation_ = 0;
  PendingReads<QList<FolderListing>> pending_{clock_};
};

// The file-transfer page's remembered folder and hidden-files choice of one side.
struct SideOptions {
  QString dir;
  bool showHidden = false;
};
// The hidden-files choice first, then, 100 ms later, the last folder.
QCoro::Task<SideOptions> loadSideOptions(bridge::KestrineImpl& core, bridge::SessionId sid, bool remote,
                                         SessionClock& clock);
// Written, and awaited, when the page closes.
QCoro::Task<> saveSideOptions(bridge::KestrineImpl& core, bridge::SessionId sid, bool remote, SideOptions options);

// A folder of this side; a listing that does not decode fails the read.
QCoro::Task<FolderListing> readLocalDir(bridge::KestrineImpl& core, bridge::SessionId sid, QString path,
                                        bool showHidden);

// Remote folder reads of one page, answered by "file_dir" events.
class RemoteDirReader {
 public:
  RemoteDirReader(bridge::KestrineImpl& core, bridge::SessionId sid, SessionClock& clock)
      : core_(core), sid_(std::move(sid)), clock_(clock) {}
  QCoro::Task<FolderListing> read(QString path, bool includeHidden);
  // A "file_dir" event of this session; true when it completed a pending read.
  bool onFileDir(const QJsonObject& event);
  // A reconnect or a new session: reads waiting behind a pending one fail.
  void sessionChanged() { ++generation_; }
  int pending() const { return pending_.size(); }

 private:
  bridge::KestrineImpl& core_;
  bridge::SessionId sid_;
  SessionClock& clock_;
  uint64_t generation_ = 0;
  PendingReads<FolderListing> pending_{clock_};  // extra: the hidden-files choice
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
// result, then the empty folders once the last file is gone. A declined or failed file stays and
// the next one is still asked for; the outcome says whether any did.
struct DeleteHooks {
  // The user's answer to deleting file `index` of `count` (or, with count 0, the empty folder).
  std::function<QCoro::Task<bool>(QString path, int index, int count)> confirm;
  // The job's result for one removed file (by its index in the listing): true when done, false on
  // "job_error".
  std::function<QCoro::Task<bool>(int32_t jobId, int32_t fileNum)> result;
};
enum class DeleteOutcome { Done, Declined, Failed };
// `sideIsWindows`: the path rules of the folder's side, by which its files' paths are built.
QCoro::Task<DeleteOutcome> deleteFolder(bridge::KestrineImpl& core, bridge::SessionId sid, RecursiveDirReads& reads,
                                        int32_t jobId, QString path, bool isRemote, bool sideIsWindows,
                                        DeleteHooks hooks);
// One file: session_remove_file with fileNum 0.
void deleteFile(bridge::KestrineImpl& core, const bridge::SessionId& sid, int32_t jobId, const QString& path,
                bool isRemote);

}  // namespace kestrine::session
