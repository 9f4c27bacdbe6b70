#include "models/file_fetcher.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QLoggingCategory>
#include <QRegularExpression>

namespace kestrine::ui {

Q_LOGGING_CATEGORY(lcFileFetcher, "kestrine.ui.file_fetcher")

using namespace std::chrono_literals;

namespace {

std::exception_ptr readError(const QString& text) { return std::make_exception_ptr(FileReadError(text.toStdString())); }

QJsonDocument parse(const QString& text, const char* what) {
  QJsonParseError err{};
  QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8(), &err);
  if (err.error != QJsonParseError::NoError)
    throw FileReadError(QStringLiteral("%1: %2").arg(QLatin1String(what), err.errorString()).toStdString());
  return doc;
}

QList<FileDirectory> directoriesOf(const QJsonArray& list) {
  QList<FileDirectory> out;
  out.reserve(list.size());
  for (const QJsonValue& v : list) {
    if (!v.isObject()) throw FileReadError("a listing is not an object");
    out.append(FileDirectory::fromJson(v.toObject()));
  }
  return out;
}

bool isAndroidPath(const QString& path) { return path.startsWith(QLatin1String("/@kestrine/")); }

// A deletion listing names files relative to the folder asked for; one that would lead elsewhere
// (a rooted name, a ".." step or a NUL) is refused as a whole, so nothing outside is ever offered.
void confineToFolder(FileDirectory& listing, const QString& folder) {
  listing.path = folder;
  for (const EntryPtr& e : listing.entries) {
    const QString& n = e->name;
    bool bad = n.isEmpty() || n.contains(QChar(0)) || n.startsWith(QLatin1Char('/')) ||
               n.startsWith(QLatin1Char('\\')) || (n.size() >= 2 && n.at(1) == QLatin1Char(':'));
    if (!bad) {
      for (const QString& part : n.split(QRegularExpression(QStringLiteral("[/\\\\]"))))
        if (part == QLatin1String("..")) bad = true;
    }
    if (bad) throw FileReadError(QStringLiteral("Invalid entry in listing: %1").arg(n).toStdString());
  }
}

}  // namespace

FileFetcher::FileFetcher(SessionIdFn getSessionID, CoreFn core, utils::UiClock& clock)
    : getSessionID_(std::move(getSessionID)), core_(std::move(core)), clock_(clock) {}

FileFetcher::~FileFetcher() {
  *alive_ = false;
  // Whoever still waits learns that the reader is gone instead of waiting for ever.
  failAll(kSessionChanged, kEmptyDirsTimeout, kReadTimeout);
}

void FileFetcher::endReads() {
  ++generation_;  // a read waiting for another of its path to end fails too
  failAll(kSessionClosed, kSessionClosed, kSessionClosed);
}

void FileFetcher::failAll(const char* remote, const char* emptyDirs, const char* recursive) {
  // Taken out first: a woken reader may start another read, which waits on its own.
  auto tasks = std::move(remoteTasks_);
  remoteTasks_.clear();
  auto empties = std::move(emptyDirWaits_);
  emptyDirWaits_.clear();
  auto recursives = std::move(recursiveWaits_);
  recursiveWaits_.clear();
  for (auto& [path, task] : tasks) {
    task->timer.stop();
    task->finished.set(true);
    task->result.fail(readError(QLatin1String(remote)));
  }
  for (auto& [path, wait] : empties) {
    wait->timer.stop();
    wait->result.fail(readError(QLatin1String(emptyDirs)));
  }
  for (auto& [key, wait] : recursives) {
    wait->timer.stop();
    wait->result.fail(readError(QLatin1String(recursive)));
  }
}

std::chrono::milliseconds FileFetcher::recursiveReadLimit(const QString& path) {
  return isAndroidPath(path) ? 30s : 2s;
}

QCoro::Task<FileDirectory> FileFetcher::fetchDirectory(QString path, bool isLocal, bool showHidden) {
  if (isLocal) {
    auto call = core_().sessionReadLocalDirSync(getSessionID_(), path, showHidden);
    const QString text = co_await std::move(call);
    const QJsonDocument doc = parse(text, "listing");
    if (!doc.isObject()) throw FileReadError("listing is not an object");
    co_return FileDirectory::fromJson(doc.object());
  }
  const std::weak_ptr<bool> alive = alive_;
  const uint64_t generation = generation_;
  while (true) {
    const auto it = remoteTasks_.find(path);
    if (it == remoteTasks_.end()) {
      const auto task = registerReadTask(path, showHidden);
      session::Latch<FileDirectory> result = task->result;
      try {
        auto call = core_().sessionReadRemoteDir(getSessionID_(), path, showHidden);
        sendRemoteRead(alive_, this, std::move(call), path, task);
      } catch (...) {
        removeRemoteTask(path, task);
        task->result.fail(std::current_exception());
      }
      co_return co_await result;
    }
    if (it->second->showHidden == showHidden) {
      session::Latch<FileDirectory> result = it->second->result;
      co_return co_await result;
    }
    // One read per path: the other choice goes out once the running read has ended.
    session::Latch<bool> finished = it->second->finished;
    co_await finished;
    if (alive.expired() || !*alive.lock() || generation_ != generation) throw FileReadError(kSessionChanged);
  }
}

QCoro::Task<void> FileFetcher::sendRemoteRead(std::weak_ptr<bool> alive, FileFetcher* self, QCoro::Task<void> call,
                                              QString path, std::shared_ptr<RemoteReadTask> task) {
  try {
    co_await std::move(call);
  } catch (...) {
    const auto error = std::current_exception();
    const auto keep = alive.lock();
    if (keep && *keep) self->removeRemoteTask(path, task);
    task->result.fail(error);
  }
}

std::shared_ptr<FileFetcher::RemoteReadTask> FileFetcher::registerReadTask(const QString& path, bool showHidden) {
  if (remoteTasks_.count(path) != 0) throw FileReadError(kDuplicateRead);
  auto task = std::make_shared<RemoteReadTask>();
  task->showHidden = showHidden;
  remoteTasks_.emplace(path, task);
  std::weak_ptr<RemoteReadTask> weak = task;
  task->timer.start(clock_, 30s, [this, path, weak] {
    const auto t = weak.lock();
    if (!t) return;
    removeRemoteTask(path, t);
    t->result.fail(readError(QLatin1String(kReadTimeout)));
  });
  return task;
}

void FileFetcher::removeRemoteTask(const QString& path, const std::shared_ptr<RemoteReadTask>& task) {
  const auto it = remoteTasks_.find(path);
  if (it == remoteTasks_.end() || it->second != task) return;
  remoteTasks_.erase(it);
  task->timer.stop();
  task->finished.set(true);
}

bool FileFetcher::isLikelyRemoteHomeResponse(const QString& path) const {
  if (remoteTasks_.empty()) return true;
  return remoteTasks_.size() == 1 && remoteTasks_.count(QString()) == 1 && remoteTasks_.count(path) == 0;
}

void FileFetcher::tryCompleteTask(const DecodedDirectory& decoded, bool isLocal) {
  if (!decoded.identified) {
    qCWarning(lcFileFetcher).noquote() << QStringLiteral("tryCompleteJob err: ") + decoded.error;
    return;
  }
  std::shared_ptr<Wait> wait;
  if (decoded.id <= 0) {
    if (isLocal || decoded.path.isEmpty()) return;
    auto it = remoteTasks_.find(decoded.path);
    if (it == remoteTasks_.end() && isLikelyRemoteHomeResponse(decoded.path)) it = remoteTasks_.find(QString());
    if (it == remoteTasks_.end()) return;
    const auto task = it->second;
    const QString key = it->first;
    removeRemoteTask(key, task);
    wait = task;
  } else {
    const auto it = recursiveWaits_.find({isLocal, decoded.id});
    if (it == recursiveWaits_.end()) return;
    wait = it->second;
    recursiveWaits_.erase(it);
    wait->timer.stop();
  }
  if (decoded.directory) {
    wait->result.set(*decoded.directory);
  } else {
    qCWarning(lcFileFetcher).noquote() << QStringLiteral("tryCompleteJob err: ") + decoded.error;
    wait->result.fail(readError(decoded.error));
  }
}

void FileFetcher::tryCompleteEmptyDirsTask(const QString& value, bool isLocal) {
  if (isLocal) return;  // only the remote side is answered by an event
  QString path;
  std::shared_ptr<EmptyDirsWait> wait;
  try {
    const QJsonDocument doc = parse(value, "empty folders");
    const QJsonValue p = doc.object().value(QLatin1String("path"));
    if (!doc.isObject() || !p.isString()) throw FileReadError("missing \"path\"");
    path = p.toString();
    const auto it = emptyDirWaits_.find(path);
    if (it == emptyDirWaits_.end()) return;
    wait = it->second;
    emptyDirWaits_.erase(it);
    wait->timer.stop();
    const QJsonValue dirs = doc.object().value(QLatin1String("empty_dirs"));
    if (!dirs.isArray()) throw FileReadError("missing \"empty_dirs\"");
    wait->result.set(directoriesOf(dirs.toArray()));
  } catch (const FileReadError& e) {
    qCWarning(lcFileFetcher).noquote() << QStringLiteral("tryCompleteJob err: ") + QString::fromUtf8(e.what());
    if (wait) wait->result.fail(std::current_exception());
  }
}

bool FileFetcher::tryCompleteRecursiveTaskWithError(int64_t jobId, const QString& err) {
  // A job error names no side: it ends the deletion read of that job on whichever side waits.
  for (const bool side : {true, false}) {
    const auto it = recursiveWaits_.find({side, jobId});
    if (it == recursiveWaits_.end()) continue;
    const auto wait = it->second;
    recursiveWaits_.erase(it);
    wait->timer.stop();
    wait->result.fail(readError(err));
    return true;
  }
  return false;
}

bool FileFetcher::tryCompleteRemoteTaskWithError(const QString& err) {
  if (remoteTasks_.size() != 1) return false;
  const auto task = remoteTasks_.begin()->second;
  const QString key = remoteTasks_.begin()->first;
  removeRemoteTask(key, task);
  task->result.fail(readError(err));
  return true;
}

void FileFetcher::beginRemoteSession() {
  ++generation_;
  auto tasks = std::move(remoteTasks_);
  remoteTasks_.clear();
  for (auto& [path, task] : tasks) {
    task->timer.stop();
    task->finished.set(true);
    task->result.fail(readError(QLatin1String(kSessionChanged)));
  }
  for (auto it = emptyDirWaits_.begin(); it != emptyDirWaits_.end();) {
    if (!isAndroidPath(it->first)) {
      ++it;
      continue;
    }
    const auto wait = it->second;
    it = emptyDirWaits_.erase(it);
    wait->timer.stop();
    wait->result.fail(readError(QLatin1String(kSessionChanged)));
  }
}

QCoro::Task<QList<FileDirectory>> FileFetcher::readEmptyDirs(QString path, bool isLocal, bool showHidden) {
  if (isLocal) {
    auto call = core_().sessionReadLocalEmptyDirsRecursiveSync(getSessionID_(), path, showHidden);
    const QString text = co_await std::move(call);
    const QJsonDocument doc = parse(text, "empty folders");
    if (!doc.isArray()) throw FileReadError("empty folders are not a list");
    co_return directoriesOf(doc.array());
  }
  const std::weak_ptr<bool> alive = alive_;
  const uint64_t generation = generation_;
  auto call = core_().sessionReadRemoteEmptyDirsRecursiveSync(getSessionID_(), path, showHidden);
  co_await std::move(call);
  const auto keep = alive.lock();
  if (!keep || !*keep) throw FileReadError(kSessionChanged);
  if (isAndroidPath(path) && generation_ != generation) throw FileReadError(kSessionChanged);
  if (emptyDirWaits_.count(path) != 0) throw FileReadError(kDuplicateEmptyDirs);
  auto wait = std::make_shared<EmptyDirsWait>();
  emptyDirWaits_.emplace(path, wait);
  std::weak_ptr<EmptyDirsWait> weak = wait;
  wait->timer.start(clock_, recursiveReadLimit(path), [this, path, weak] {
    const auto w = weak.lock();
    const auto it = emptyDirWaits_.find(path);
    if (!w || it == emptyDirWaits_.end() || it->second != w) return;
    emptyDirWaits_.erase(it);
    w->result.fail(readError(QLatin1String(kEmptyDirsTimeout)));
  });
  session::Latch<QList<FileDirectory>> result = wait->result;
  co_return co_await result;
}

QCoro::Task<FileDirectory> FileFetcher::fetchDirectoryRecursiveToRemove(int32_t jobId, QString path, bool isLocal) {
  const std::weak_ptr<bool> alive = alive_;
  auto call = core_().sessionReadDirToRemoveRecursive(getSessionID_(), jobId, path, !isLocal);
  co_await std::move(call);
  const auto keep = alive.lock();
  if (!keep || !*keep) throw FileReadError(kReadTimeout);
  const RecursiveKey key{isLocal, jobId};
  if (recursiveWaits_.count(key) != 0) throw FileReadError(kDuplicateRemove);
  auto wait = std::make_shared<Wait>();
  recursiveWaits_.emplace(key, wait);
  std::weak_ptr<Wait> weak = wait;
  wait->timer.start(clock_, recursiveReadLimit(path), [this, key, weak] {
    const auto w = weak.lock();
    const auto it = recursiveWaits_.find(key);
    if (!w || it == recursiveWaits_.end() || it->second != w) return;
    recursiveWaits_.erase(it);
    w->result.fail(readError(QLatin1String(kReadTimeout)));
  });
  session::Latch<FileDirectory> result = wait->result;
  FileDirectory listing = co_await result;
  confineToFolder(listing, path);
  co_return listing;
}

}  // namespace kestrine::ui
