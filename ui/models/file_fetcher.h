// The one reader of directories of a file-transfer session, shared by both sides. A local listing
// is the answer of a core call; a remote one is asked for and arrives later as a session event, so
// it is a pending wait that its answer, an error event, its time-out or a new remote session ends.
// Every wait is keyed by the side it asked (and its path or job id): only an answer of that side
// completes it, and an entry leaves its map only if the map still holds that very entry.
#pragma once

#include <QString>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <utility>

#include "generated_bridge/kestrine_impl.h"
#include "models/file_model.h"
#include "models/model/model_timer.h"
#include "models/session/latch.h"
#include "utils/ui_clock.h"

namespace kestrine::ui {

inline constexpr const char* kReadTimeout = "Failed to read dir, timeout";
inline constexpr const char* kEmptyDirsTimeout = "Failed to read empty dirs, timeout";
inline constexpr const char* kSessionChanged = "Remote directory read cancelled because the session changed";
inline constexpr const char* kSessionClosed = "The session is closed";
inline constexpr const char* kDuplicateRead = "Failed to registerReadTask, already have same read job";
inline constexpr const char* kDuplicateEmptyDirs = "Failed to registerReadEmptyDirsTask, already have same read job";
inline constexpr const char* kDuplicateRemove = "Failed to registerRemoveTask, already have same ReadRecursive job";

class FileFetcher {
 public:
  using SessionIdFn = std::function<bridge::SessionId()>;
  using CoreFn = std::function<bridge::KestrineImpl&()>;  // raises FileReadError when the bundle is gone
  FileFetcher(SessionIdFn getSessionID, CoreFn core, utils::UiClock& clock);
  ~FileFetcher();
  FileFetcher(const FileFetcher&) = delete;
  FileFetcher& operator=(const FileFetcher&) = delete;

  QCoro::Task<FileDirectory> fetchDirectory(QString path, bool isLocal, bool showHidden);
  QCoro::Task<QList<FileDirectory>> readEmptyDirs(QString path, bool isLocal, bool showHidden);
  // Every file below `path`; the listing keeps the folder asked for as its path, and one naming an
  // entry outside that folder fails.
  QCoro::Task<FileDirectory> fetchDirectoryRecursiveToRemove(int32_t jobId, QString path, bool isLocal);

  void beginRemoteSession();
  // The session's end: every read still waiting fails now with kSessionClosed instead of at its
  // time limit, so nothing waits on a peer that will not answer.
  void endReads();
  bool hasPendingRemoteRead(const QString& path) const { return remoteTasks_.count(path) != 0; }
  bool isLikelyRemoteHomeResponse(const QString& path) const;

  // A `file_dir` answer, decoded once by its receiver.
  void tryCompleteTask(const DecodedDirectory& decoded, bool isLocal);
  void tryCompleteEmptyDirsTask(const QString& value, bool isLocal);
  bool tryCompleteRecursiveTaskWithError(int64_t jobId, const QString& err);
  bool tryCompleteRemoteTaskWithError(const QString& err);

  // How long an empty-folder or deletion read may take: 30 s in an Android document tree, else 2 s.
  static std::chrono::milliseconds recursiveReadLimit(const QString& path);

 private:
  struct Wait {
    session::Latch<FileDirectory> result;
    model::ModelTimer timer;
  };
  struct RemoteReadTask : Wait {
    bool showHidden = false;
    session::Latch<bool> finished;
  };
  struct EmptyDirsWait {
    session::Latch<QList<FileDirectory>> result;
    model::ModelTimer timer;
  };
  using RecursiveKey = std::pair<bool, int64_t>;  // (isLocal, job id)

  std::shared_ptr<RemoteReadTask> registerReadTask(const QString& path, bool showHidden);
  void removeRemoteTask(const QString& path, const std::shared_ptr<RemoteReadTask>& task);
  // Fails every waiting read with these texts (remote listings, empty folders, deletion reads).
  void failAll(const char* remote, const char* emptyDirs, const char* recursive);
  static QCoro::Task<void> sendRemoteRead(std::weak_ptr<bool> alive, FileFetcher* self, QCoro::Task<void> call,
                                          QString path, std::shared_ptr<RemoteReadTask> task);

  SessionIdFn getSessionID_;
  CoreFn core_;
  utils::UiClock& clock_;
  uint64_t generation_ = 0;
  std::map<QString, std::shared_ptr<RemoteReadTask>> remoteTasks_;
  std::map<QString, std::shared_ptr<EmptyDirsWait>> emptyDirWaits_;  // remote side only
  std::map<RecursiveKey, std::shared_ptr<Wait>> recursiveWaits_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace kestrine::ui
