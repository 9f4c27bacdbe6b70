#include "models/file_model.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QLoggingCategory>
#include <QRegularExpression>

#include <algorithm>
#include <climits>
#include <unordered_map>
#include <vector>

#include "models/file_fetcher.h"
#include "models/file_model_conflicts.h"
#include "models/model/ffi.h"
#include "models/model/ffi_model.h"
#include "models/file_model_jobs.h"
#include "models/model/model_log.h"
#include "utils/native_model.h"
#include "utils/text_helpers.h"
#include "utils/download_paths.h"

namespace kestrine::ui {

Q_LOGGING_CATEGORY(lcFileModel, "kestrine.ui.file_model")

using namespace std::chrono_literals;

namespace {

bool isSep(QChar c, bool isWindows) { return c == QLatin1Char('/') || (isWindows && c == QLatin1Char('\\')); }

bool hasDrive(const QString& p) { return p.size() >= 2 && p.at(1) == QLatin1Char(':') && p.at(0).isLetter(); }

const QRegularExpression& androidTreeRoot() {
  static const QRegularExpression re(QStringLiteral("^/@kestrine/tree/[^/]+/[^/]+"));
  return re;
}

bool isAndroidTreeRoot(const QString& path) {
  static const QRegularExpression re(QStringLiteral("^/@kestrine/tree/[^/]+/[^/]+$"));
  return re.match(path).hasMatch();
}

}  // namespace

QString sortByText(SortBy sortBy) {
  switch (sortBy) {
    case SortBy::name: return QStringLiteral("Name");
    case SortBy::modified: return QStringLiteral("Modified");
    case SortBy::type: return QStringLiteral("Type");
    case SortBy::size: return QStringLiteral("Size");
  }
  return {};
}

// ---- records ----------------------------------------------------------------------------------

void FileDirectory::format(bool isWindows, std::optional<SortBy> sort) {
  for (const EntryPtr& e : entries) e->path = PathUtil::join(path, e->name, isWindows);
  if (sort) entries = changeSortStyle(*sort, true);
}

QList<EntryPtr> FileDirectory::changeSortStyle(SortBy sortBy, bool ascending) const {
  // Keys are made once per entry, not once per comparison: listings run to many thousands.
  struct Keyed {
    QString key;
    int64_t number = 0;
    EntryPtr entry;
  };
  std::vector<Keyed> folders;
  std::vector<Keyed> files;
  for (const EntryPtr& e : entries) {
    Keyed k{{}, 0, e};
    if (sortBy == SortBy::modified) {
      k.number = e->modifiedTime;
      files.push_back(std::move(k));
      continue;
    }
    k.key = e->name.toLower();
    if (e->isDirectory()) {
      folders.push_back(std::move(k));
      continue;
    }
    if (sortBy == SortBy::type) {
      const qsizetype dot = k.key.lastIndexOf(QLatin1Char('.'));
      if (dot >= 0) k.key = k.key.mid(dot + 1);
    }
    k.number = e->size;
    files.push_back(std::move(k));
  }
  const auto byKey = [ascending](const Keyed& a, const Keyed& b) { return ascending ? a.key < b.key : b.key < a.key; };
  // Largest and newest first when ascending.
  const auto byNumber = [ascending](const Keyed& a, const Keyed& b) {
    return ascending ? a.number > b.number : a.number < b.number;
  };
  std::sort(folders.begin(), folders.end(), byKey);
  if (sortBy == SortBy::size || sortBy == SortBy::modified) {
    std::sort(files.begin(), files.end(), byNumber);
  } else {
    std::sort(files.begin(), files.end(), byKey);
  }
  QList<EntryPtr> out;
  out.reserve(static_cast<qsizetype>(folders.size() + files.size()));
  for (auto& k : folders) out.append(std::move(k.entry));
  for (auto& k : files) out.append(std::move(k.entry));
  return out;
}

void FileDirectory::clear() {
  id = 0;
  path.clear();
  entries.clear();
}

// ---- selection --------------------------------------------------------------------------------

void SelectedItems::add(const EntryPtr& entry) {
  if (!entry || entry->isDrive() || items_.contains(entry)) return;
  items_.append(entry);
  emit changed();
}

void SelectedItems::remove(const EntryPtr& entry) {
  if (items_.removeAll(entry) > 0) emit changed();
}

void SelectedItems::clear() {
  if (items_.isEmpty()) return;
  items_.clear();
  emit changed();
}

void SelectedItems::selectAll(const QList<EntryPtr>& entries) {
  items_ = entries;
  emit changed();
}

bool SelectedItems::valid() const {
  return std::any_of(items_.begin(), items_.end(), [](const EntryPtr& e) { return !e->isDrive(); });
}

void SelectedItems::reconcile(const QList<EntryPtr>& entries) {
  if (items_.isEmpty()) return;
  QHash<QString, EntryPtr> byPath;
  byPath.reserve(entries.size());
  for (const EntryPtr& e : entries) byPath.insert(e->path, e);
  QList<EntryPtr> kept;
  for (const EntryPtr& old : items_) {
    const EntryPtr now = byPath.value(old->path);
    if (now && now->entryType == old->entryType) kept.append(now);
  }
  items_ = std::move(kept);
  emit changed();
}

// ---- paths ------------------------------------------------------------------------------------

QString PathUtil::join(const QString& a, const QString& b, bool isWindows) {
  if (b.isEmpty()) return a;
  if (isWindows) {
    if (hasDrive(b)) return b.size() == 2 ? b + QLatin1Char('\\') : b;
    if (isSep(b.at(0), true)) return b;
    if (a.isEmpty()) return b;
    return isSep(a.back(), true) ? a + b : a + QLatin1Char('\\') + b;
  }
  if (b.startsWith(QLatin1Char('/')) || a.isEmpty()) return b;
  return a.endsWith(QLatin1Char('/')) ? a + b : a + QLatin1Char('/') + b;
}

QStringList PathUtil::split(const QString& path, bool isWindows) {
  QStringList out;
  QString rest = path;
  if (isWindows) {
    if (hasDrive(rest)) {
      out << rest.left(2) + QLatin1Char('\\');
      rest = rest.mid(2);
    } else if (rest.size() >= 2 && isSep(rest.at(0), true) && isSep(rest.at(1), true)) {
      // A share: "\\server\share" is the root.
      const QStringList parts = rest.mid(2).split(QRegularExpression(QStringLiteral("[/\\\\]")), Qt::SkipEmptyParts);
      if (!parts.isEmpty()) {
        out << QStringLiteral("\\\\") + parts.mid(0, 2).join(QLatin1Char('\\'));
        out << parts.mid(2);
        return out;
      }
      return {path};
    } else if (!rest.isEmpty() && isSep(rest.at(0), true)) {
      out << QStringLiteral("/");
    }
    out << rest.split(QRegularExpression(QStringLiteral("[/\\\\]")), Qt::SkipEmptyParts);
    return out;
  }
  if (rest.startsWith(QLatin1Char('/'))) out << QStringLiteral("/");
  out << rest.split(QLatin1Char('/'), Qt::SkipEmptyParts);
  return out;
}

QString PathUtil::dirname(const QString& path, bool isWindows) {
  const QStringList parts = split(path, isWindows);
  if (parts.isEmpty()) return path;
  const bool rooted = isWindows ? (hasDrive(parts[0]) || isSep(parts[0].at(0), true)) : parts[0] == QLatin1String("/");
  if (parts.size() == 1) return rooted ? parts[0] : QStringLiteral(".");
  QString out = parts[0];
  for (qsizetype i = 1; i + 1 < parts.size(); ++i) out = join(out, parts[i], isWindows);
  return out;
}

bool PathUtil::validName(const QString& name, bool isWindows) {
  if (name.isEmpty()) return false;
  static const QString kWindowsForbidden = QStringLiteral("<>:\"/\\|?*");
  for (const QChar c : name) {
    if (isWindows ? kWindowsForbidden.contains(c) : (c == QLatin1Char('/') || c == QChar(0))) return false;
  }
  return true;
}

QString PathUtil::getOtherSidePath(const QString& currentDir, const QString& path, bool isWindows,
                                   const QString& otherDir, bool otherIsWindows) {
  QString rel = path.startsWith(currentDir) ? path.mid(currentDir.size()) : path;
  QString out = otherDir;
  for (const QString& part : rel.split(isWindows ? QRegularExpression(QStringLiteral("[/\\\\]"))
                                                 : QRegularExpression(QStringLiteral("/")),
                                       Qt::SkipEmptyParts))
    out = join(out, part, otherIsWindows);
  return out;
}

std::optional<QString> androidTreeRootOf(const QString& path) {
  const auto m = androidTreeRoot().match(path);
  if (!m.hasMatch()) return std::nullopt;
  return m.captured(0);
}

// ---- one side ---------------------------------------------------------------------------------

FileController::FileController(bool isLocal, FileFetcher& fetcher, model::JobController& jobs,
                               SessionIdFn getSessionID, QPointer<model::FFI> bundle, OtherSideFn otherSide)
    : isLocal(isLocal),
      fetcher_(fetcher),
      jobs_(jobs),
      getSessionID_(std::move(getSessionID)),
      bundle_(std::move(bundle)),
      otherSide_(std::move(otherSide)) {}

SelectedItems& FileController::selectedItems() {
  if (!selected_) selected_ = std::make_unique<SelectedItems>(isLocal);
  return *selected_;
}

void FileController::setHomePath(const QString& home) {
  options.home = home;
  emit changed();
}

QString FileController::peerOptionName(const char* what) const {
  return QLatin1String(isLocal ? "local_" : "remote_") + QLatin1String(what);
}

struct FileController::StartRun {
  session::Latch<bool> ended;
  // Set by the clock while the start waits: ends that wait now.
  std::shared_ptr<std::function<void()>> endWait = std::make_shared<std::function<void()>>();
};

QCoro::Task<void> FileController::onReady() {
  if (closed_) co_return;
  QPointer<FileController> self(this);
  auto run = std::make_shared<StartRun>();
  starts_.push_back(run);
  // However the start ends, a close waiting for it goes on.
  struct EndOfStart {
    QPointer<FileController> side;
    std::shared_ptr<StartRun> run;
    ~EndOfStart() {
      if (side) std::erase(side->starts_, run);
      run->ended.set(true);
    }
  } endOfStart{this, run};
  const auto goesOn = [&self] { return self && !self->closed_; };
  try {
    auto bundle = bundle_;
    if (!bundle) co_return;
    utils::UiClock& clock = bundle->clock();
    bridge::KestrineImpl& core = bundle->platform().bind();
    if (isLocal) {
      auto home = core.mainGetHomeDir();
      const QString h = co_await std::move(home);
      if (!goesOn()) co_return;
      options.home = h;
    }
    auto hidden = core.sessionGetPeerOption(getSessionID_(), peerOptionName("show_hidden"));
    const QString shown = co_await std::move(hidden);
    if (!goesOn()) co_return;
    options.showHidden = !shown.isEmpty();  // any stored value means shown
#ifdef Q_OS_WIN
    constexpr bool kLocalIsWindows = true;
#else
    constexpr bool kLocalIsWindows = false;
#endif
    options.isWindows = isLocal ? kLocalIsWindows
                                : (bundle_ && bundle_->ffiModel().pi().platform == QLatin1String("Windows"));
    emit changed();
    auto pause = clock.endableSleep(100ms, run->endWait);
    co_await std::move(pause);
    if (!goesOn() || !bundle_) co_return;
    auto last = core.sessionGetPeerOption(getSessionID_(), peerOptionName("dir"));
    const QString saved = co_await std::move(last);
    if (!goesOn()) co_return;
    auto first = tryOpenReadyDirectories(saved);
    const bool opened = co_await std::move(first);
    if (!goesOn() || !bundle_) co_return;
    auto settle = clock.endableSleep(1s, run->endWait);
    co_await std::move(settle);
    if (!goesOn() || opened) co_return;
    auto again = tryOpenReadyDirectories(saved);
    co_await std::move(again);
  } catch (const std::exception& e) {
    qCWarning(lcFileModel).noquote() << QStringLiteral("Failed to start the %1 side: %2")
                                            .arg(QLatin1String(isLocal ? "local" : "remote"), QString::fromUtf8(e.what()));
  }
}

void FileController::stopStart() {
  closed_ = true;
  for (const std::shared_ptr<StartRun>& run : std::vector<std::shared_ptr<StartRun>>(starts_)) {
    if (const std::function<void()> endWait = *run->endWait) endWait();
  }
}

QCoro::Task<bool> FileController::tryOpenReadyDirectories(QString saved) {
  QPointer<FileController> self(this);
  QStringList candidates;
  const auto add = [&candidates](const QString& p) {
    if (!candidates.contains(p)) candidates << p;
  };
  if (!directory.path.isEmpty()) add(directory.path);
  if (!saved.isEmpty()) add(saved);
  add(options.home);  // even when empty: the remote side's empty path asks the peer for its home
  for (const QString& path : candidates) {
    auto open = openPath(path, true);
    const bool ok = co_await std::move(open);
    if (!self || closed_) co_return false;
    if (!ok) continue;
    if (isLocal) {
      if (const auto root = androidTreeRootOf(directory.path)) setHomePath(*root);
    }
    co_return true;
  }
  co_return false;
}

QCoro::Task<bool> FileController::openDirectory(QString path, bool isBack) {
  if (!isBack && path == QLatin1String(".")) return refresh();
  if (!isBack && path == QLatin1String("..")) return openPath(PathUtil::dirname(directory.path, options.isWindows), false);
  return openPath(std::move(path), isBack);
}

QCoro::Task<bool> FileController::refresh() { return openPath(directory.path, true); }

void FileController::pushHistory() {
  if (!history.isEmpty() && history.last() == directory.path) return;
  history.append(directory.path);
  emit changed();
}

QCoro::Task<bool> FileController::openPath(QString path, bool isBack) {
  if (closed_) co_return false;
  QPointer<FileController> self(this);
  if (!isBack) pushHistory();
  const bool showHidden = options.showHidden;
  const bool isWindows = options.isWindows;
  if (isWindows && path.size() > 1 && path.startsWith(QLatin1Char('/'))) {
    path = path.mid(1);  // "/C:" is the drive C:\ .
    if (!path.endsWith(QLatin1Char('\\'))) path += QLatin1Char('\\');
  }
  const int64_t seq = ++openSeq;
  std::optional<FileDirectory> listing;
  QString error;
  try {
    auto read = fetcher_.fetchDirectory(path, isLocal, showHidden);
    listing = co_await std::move(read);
  } catch (const std::exception& e) {
    error = QString::fromUtf8(e.what());
  }
  if (!self || closed_) co_return false;  // a closing side shows nothing more
  if (seq != openSeq) co_return true;  // a newer open owns the side now
  if (!listing) {
    qCWarning(lcFileModel).noquote() << QStringLiteral("Failed to openDirectory %1: %2").arg(path, error);
    co_return false;
  }
  listing->format(isWindows);
  listing->entries = listing->changeSortStyle(sortBy, sortAscending);
  publish(std::move(*listing));
  co_return true;
}

void FileController::publish(FileDirectory listing) {
  selectedItems().reconcile(listing.entries);
  directory = std::move(listing);
  emit changed();
}

void FileController::goBack() {
  while (!history.isEmpty()) {
    const QString last = history.takeLast();
    emit changed();
    if (last.isEmpty()) return;
    if (last == directory.path) continue;
    auto open = openPath(last, true);
    (void)open;
    return;
  }
}

bool FileController::goToParentDirectory() {
  if (isAndroidTreeRoot(directory.path)) return false;
  const QString parent = PathUtil::dirname(directory.path, options.isWindows);
  auto open = openPath(parent == directory.path && options.isWindows ? QStringLiteral("/") : parent, false);
  (void)open;
  return true;
}

void FileController::goToHomeDirectory() {
  if (!isLocal) {
    options.home.clear();  // the peer's answer to the empty path sets it again
    auto open = openPath(QString(), false);
    (void)open;
    return;
  }
  auto open = openPath(options.home, false);
  (void)open;
}

void FileController::toggleShowHidden() {
  options.showHidden = !options.showHidden;
  auto open = refresh();
  (void)open;
}

void FileController::changeSortStyle(SortBy by, bool ascending) {
  sortBy = by;
  sortAscending = ascending;
  directory.entries = directory.changeSortStyle(by, ascending);
  emit changed();
}

QCoro::Task<void> FileController::close() {
  QPointer<FileController> self(this);
  stopStart();
  // A start cut short ends on a later turn of the loop: the side is closed only once it has, so
  // none is left waiting when the session's page goes.
  const std::vector<std::shared_ptr<StartRun>> running = starts_;
  for (const std::shared_ptr<StartRun>& run : running) {
    session::Latch<bool> ended = run->ended;
    co_await ended;
    if (!self) co_return;
  }
  try {
    if (bundle_) {
      bridge::KestrineImpl& core = bundle_->platform().bind();
      const bridge::SessionId sid = getSessionID_();
      auto dir = core.sessionPeerOption(sid, peerOptionName("dir"), directory.path);
      co_await std::move(dir);
      if (!self) co_return;
      auto hidden = core.sessionPeerOption(sid, peerOptionName("show_hidden"),
                                           options.showHidden ? QStringLiteral("Y") : QString());
      co_await std::move(hidden);
      if (!self) co_return;
    }
  } catch (const std::exception& e) {
    qCWarning(lcFileModel).noquote() << QStringLiteral("Failed to save the %1 side: %2")
                                            .arg(QLatin1String(isLocal ? "local" : "remote"), QString::fromUtf8(e.what()));
    if (!self) co_return;
  }
  directory.clear();
  options.clear();
  emit changed();
}

void FileController::initDirAndHome(const DecodedDirectory& decoded) {
  if (!decoded.directory) {
    qCWarning(lcFileModel).noquote() << QStringLiteral("initDirAndHome err=") + decoded.error;
    return;
  }
  const FileDirectory& listing = *decoded.directory;
  if (listing.id > 0) {
    int64_t total = 0;
    for (const EntryPtr& e : listing.entries) total += e->size;
    if (jobs_.updateReceiveDetails(listing.id, total, static_cast<int>(listing.entries.size())))
      qCInfo(lcFileModel).noquote() << QStringLiteral("update receive details: ") + listing.path;
    return;
  }
  if (!options.home.isEmpty() || !fetcher_.isLikelyRemoteHomeResponse(listing.path)) return;
  options.home = listing.path;
  qCInfo(lcFileModel).noquote() << QStringLiteral("init remote home: ") + listing.path;
  if (openSeq == 0) {
    // The read completed next gets its own entries; this copy is the side's.
    FileDirectory shown = listing;
    for (EntryPtr& e : shown.entries) e = std::make_shared<Entry>(*e);
    shown.format(options.isWindows);
    shown.entries = shown.changeSortStyle(sortBy, sortAscending);
    publish(std::move(shown));
  } else {
    emit changed();
  }
}

// ---- jobs of a side ---------------------------------------------------------------------------

QCoro::Task<void> FileController::sendFiles(const SelectedItems& items, DirectoryData otherSideData) {
  if (items.isLocal != isLocal) co_return;
  QPointer<FileController> self(this);
  const bool isRemote = !isLocal;
  const QString toDir = otherSideData.directory.path;
  const bool toWindows = otherSideData.options.isWindows;
  const bool showHidden = otherSideData.options.showHidden;
  const QList<EntryPtr> selected = items.items();
  struct Sent {
    EntryPtr entry;
    int64_t id;
  };
  QList<Sent> sent;
  QList<int64_t> ids;
  for (const EntryPtr& e : selected) {
    const int64_t id = jobs_.addTransferJob(e->path, e->size, isRemote);
    if (isRemote && !utils::DownloadPaths::validName(e->name, toWindows)) {
      jobs_.jobError({{"id", QString::number(id)}, {"file_num", "0"}, {"err", QStringLiteral("Invalid file name: ") + e->name}});
      continue;
    }
    sent.append({e, id});
    ids.append(id);
  }
  jobs_.registerTransferConflictBatch(ids);
  bridge::KestrineImpl* core = nullptr;
  try {
    if (bundle_) core = &bundle_->platform().bind();
  } catch (const std::exception& e) {
    qCWarning(lcFileModel).noquote() << QStringLiteral("sendFiles: ") + QString::fromUtf8(e.what());
  }
  if (!core || !bundle_) co_return;
  const bridge::SessionId sid = getSessionID_();
  for (const Sent& s : sent) {
    const QString to = PathUtil::join(toDir, s.entry->name, toWindows);
    auto call = core->sessionSendFiles(sid, static_cast<int32_t>(s.id), s.entry->path, to, showHidden, isRemote,
                                       s.entry->entryType < 3);
    (void)call;
    qCInfo(lcFileModel).noquote() << QStringLiteral("path: %1, toPath: %2, to: %3").arg(s.entry->path, toDir, to);
  }
  if (isRemote) {
    if (!bundle_ || versionCmp(bundle_->platform(), bundle_->ffiModel().pi().version, QStringLiteral("1.3.3")) < 0)
      co_return;
    for (const Sent& s : sent) {
      if (!s.entry->isFolder()) continue;
      auto read = fetcher_.readEmptyDirs(s.entry->path, false, showHidden);
      const QList<FileDirectory> empty = co_await std::move(read);
      if (!self) co_return;
      const QString localRoot = PathUtil::join(toDir, s.entry->name, toWindows);
      QStringList mapped;
      QString error;
      for (const FileDirectory& d : empty) {
        const auto m = utils::DownloadPaths::mapDirectory(s.entry->path, d.path, localRoot, toWindows, options.isWindows);
        if (!m) {
          error = m.error();
          break;
        }
        mapped << *m;
      }
      for (const QString& m : mapped) {
        if (!error.isEmpty()) break;
        if (const auto ok = utils::DownloadPaths::ensureNoLinks(toDir, m); !ok) error = ok.error();
      }
      if (!error.isEmpty()) {
        try {
          auto cancel = core->sessionCancelJob(getSessionID_(), static_cast<int32_t>(s.id));
          co_await std::move(cancel);
        } catch (const std::exception& e) {
          qCWarning(lcFileModel).noquote() << QStringLiteral("Failed to cancel job: ") + QString::fromUtf8(e.what());
        }
        if (!self) co_return;
        jobs_.jobError({{"id", QString::number(s.id)}, {"file_num", "0"}, {"err", error}});
        continue;
      }
      for (const QString& m : mapped) createDirWithRemote(m, false);
    }
  } else {
    for (const EntryPtr& e : selected) {
      if (!e->isFolder()) continue;
      auto read = fetcher_.readEmptyDirs(e->path, true, showHidden);
      const QList<FileDirectory> empty = co_await std::move(read);
      if (!self) co_return;
      // Relative to the folder's own parent: a folder dropped from the desktop lies outside this
      // side's current folder, and its empty folders still belong under the target.
      const QString base = PathUtil::dirname(e->path, options.isWindows);
      for (const FileDirectory& d : empty)
        createDirWithRemote(PathUtil::getOtherSidePath(base, d.path, options.isWindows, toDir, toWindows), true);
    }
  }
}

void FileController::createDirWithRemote(const QString& path, bool isRemote) {
  try {
    if (!bundle_) return;
    const int64_t id = jobs_.nextId();
    auto call = bundle_->platform().bind().sessionCreateDir(getSessionID_(), static_cast<int32_t>(id), path, isRemote);
    (void)call;
  } catch (const std::exception& e) {
    qCWarning(lcFileModel).noquote() << QStringLiteral("createDir: ") + QString::fromUtf8(e.what());
  }
}

QCoro::Task<void> FileController::createDir(QString path) {
  createDirWithRemote(path, !isLocal);
  co_return;
}

QCoro::Task<RemoveAnswer> FileController::showRemoveDialog(QString title, QString content, bool showCheckbox) {
  if (!dialogs_ || !dialogs_->remove) co_return RemoveAnswer{};
  auto ask = dialogs_->remove(title, content, showCheckbox);
  co_return co_await std::move(ask);
}

void FileController::sendRemoveFile(const QString& path, int64_t fileNum, int64_t jobId) {
  if (!bundle_) return;
  auto call = bundle_->platform().bind().sessionRemoveFile(getSessionID_(), static_cast<int32_t>(jobId), path,
                                                           static_cast<int32_t>(fileNum), !isLocal);
  (void)call;
}

QCoro::Task<void> FileController::sendRemoveEmptyDir(QString path, int64_t jobId) {
  // The folder and what lies below it leave the history; a sibling that merely starts alike stays.
  const QString sep = options.isWindows ? QStringLiteral("\\") : QStringLiteral("/");
  const QString below = path.endsWith(sep) ? path : path + sep;
  history.erase(std::remove_if(history.begin(), history.end(),
                               [&](const QString& h) { return h == path || h.startsWith(below); }),
                history.end());
  if (!bundle_) co_return;
  auto call = bundle_->platform().bind().sessionRemoveAllEmptyDirs(getSessionID_(), static_cast<int32_t>(jobId), path,
                                                                   !isLocal);
  co_await std::move(call);
}

QCoro::Task<void> FileController::removeAction(const SelectedItems& items) {
  removeForAll = false;
  if (items.isLocal != isLocal) {
    qCWarning(lcFileModel).noquote() << QStringLiteral("Failed to removeFile, wrong files");
    co_return;
  }
  QPointer<FileController> self(this);
  const bool isWindows = options.isWindows;
  const QList<EntryPtr> selected = items.items();
  for (const EntryPtr& entry : selected) {
    if (!self) co_return;
    const int64_t jobId = jobs_.nextId();
    if (entry->isDrive()) continue;
    QString title;
    QList<EntryPtr> files;
    const bool folder = entry->isFolder();
    if (!folder) {
      title = QStringLiteral("Are you sure you want to delete this file?");
      files << entry;
    } else {
      title = QStringLiteral("Not an empty directory");
      if (dialogs_ && dialogs_->showLoading) dialogs_->showLoading(QStringLiteral("Waiting"));
      std::optional<FileDirectory> listing;
      QString error;
      try {
        auto read = fetcher_.fetchDirectoryRecursiveToRemove(static_cast<int32_t>(jobId), entry->path, isLocal);
        listing = co_await std::move(read);
      } catch (const std::exception& e) {
        error = QString::fromUtf8(e.what());
      }
      if (!self) co_return;
      if (dialogs_ && dialogs_->closeAll) dialogs_->closeAll();
      if (!listing) {
        if (dialogs_ && dialogs_->errorBox) dialogs_->errorBox(QStringLiteral("Error"), error);
        else qCWarning(lcFileModel).noquote() << QStringLiteral("removeAction error msgbox failed: ") + error;
        continue;
      }
      // The folder asked for, never a path of the answer's choosing.
      listing->path = entry->path;
      listing->format(isWindows);
      if (listing->entries.isEmpty()) {
        const int64_t id = jobs_.addDeleteDirJob(entry->path, entry->size, !isLocal, 0);
        auto ask = showRemoveDialog(QStringLiteral("Are you sure you want to delete this empty directory?"), entry->name, false);
        const RemoveAnswer answer = co_await std::move(ask);
        if (!self) co_return;
        if (answer.ok == true) {
          try {
            auto remove = sendRemoveEmptyDir(entry->path, id);
            co_await std::move(remove);
          } catch (const std::exception& e) {
            qCWarning(lcFileModel).noquote() << QStringLiteral("remove error: ") + QString::fromUtf8(e.what());
          }
        } else {
          jobs_.updateJobStatus(id, std::nullopt, JobState::done);
        }
        continue;
      }
      files = listing->entries;
    }
    const int64_t n = files.size();
    const int64_t id = folder ? jobs_.addDeleteDirJob(entry->path, entry->size, !isLocal, n)
                              : jobs_.addDeleteFileJob(entry->path, entry->size, !isLocal);
    // Waits for this job's own result of file `i`; a folder's last file removes the folders left.
    auto removeOne = [this, self, folder, n, id, path = entry->path](int64_t i, QString file) -> QCoro::Task<void> {
      sendRemoveFile(file, i, id);
      auto wait = jobs_.jobResultListener.start(id, i);
      const QJsonObject result = co_await std::move(wait);
      if (!self) co_return;
      if (folder && result.value(QLatin1String("file_num")).toString() == QString::number(n - 1)) {
        auto dirs = sendRemoveEmptyDir(path, id);
        co_await std::move(dirs);
      }
    };
    for (int64_t i = 0; i < n; ++i) {
      if (!self) co_return;
      const QString t = n > 1 ? title + QStringLiteral(" (%1/%2)").arg(i + 1).arg(n) : title;
      const QString content =
          (folder ? QStringLiteral("Are you sure you want to delete the file of this directory?\n\n\n") : QString()) +
          files[i]->path;
      auto ask = showRemoveDialog(t, content.trimmed(), folder);
      const RemoveAnswer answer = co_await std::move(ask);
      if (!self) co_return;
      removeForAll = answer.forAll;
      try {
        if (answer.ok == true) {
          auto one = removeOne(i, files[i]->path);
          co_await std::move(one);
          if (!self) co_return;
          if (removeForAll) {
            for (int64_t j = i + 1; j < n; ++j) {
              auto next = removeOne(j, files[j]->path);
              co_await std::move(next);
              if (!self) co_return;
            }
            break;
          }
        } else {
          if (removeForAll) {
            jobs_.updateJobStatus(id, n, JobState::done);
            break;
          }
          jobs_.updateJobStatus(id, i);
        }
      } catch (const std::exception& e) {
        qCWarning(lcFileModel).noquote() << QStringLiteral("remove error: ") + QString::fromUtf8(e.what());
      }
    }
  }
  if (!self) co_return;
  auto again = refresh();
  (void)again;
}

QCoro::Task<void> FileController::renameAction(EntryPtr entry, bool isLocalSide) {
  if (!dialogs_ || !dialogs_->rename || !entry) co_return;
  QPointer<FileController> self(this);
  FileDialogs::RenameSubmit submit = [this, self, entry, isLocalSide](QString text) -> QCoro::Task<std::optional<QString>> {
    if (!self || text.isEmpty() || text == entry->name) co_return std::nullopt;
    for (const EntryPtr& e : directory.entries)
      if (e->name == text) co_return QStringLiteral("Already exists");
    if (!PathUtil::validName(text, options.isWindows))
      co_return entry->isFolder() ? QStringLiteral("Invalid folder name") : QStringLiteral("Invalid file name");
    if (!bundle_) co_return std::nullopt;
    bridge::KestrineImpl& core = bundle_->platform().bind();
    const int64_t id = jobs_.nextId();
    auto call = core.sessionRenameFile(getSessionID_(), static_cast<int32_t>(id), entry->path, text, !isLocalSide);
    co_await std::move(call);
    co_return std::nullopt;
  };
  auto shown = dialogs_->rename(QStringLiteral("Rename") + QLatin1Char(' ') + entry->name, entry->name, submit);
  co_await std::move(shown);
}

// ---- the session's model ----------------------------------------------------------------------

FileModel::FileModel(QPointer<model::FFI> bundle) : bundle_(std::move(bundle)) {
  utils::UiClock& clock = bundle_ ? bundle_->clock() : utils::UiClock::system();
  fetcher_ = std::make_unique<FileFetcher>([this] { return getSessionID(); },
                                           [this]() -> bridge::KestrineImpl& {
                                             if (!bundle_) throw FileReadError("The session is closed");
                                             return bundle_->platform().bind();
                                           },
                                           clock);
  model::JobController::Env jobEnv;
  jobEnv.core = [this]() -> bridge::KestrineImpl& {
    if (!bundle_) throw FileReadError("The session is closed");
    return bundle_->platform().bind();
  };
  jobEnv.sessionId = [this] { return getSessionID(); };
  jobEnv.clock = &clock;
  jobEnv.showOneWayTip = [this] {
    if (!bundle_) return false;
    bundle_->dialogs().msgBox(bundle_->sessionId, QStringLiteral("custom-nocancel"), QStringLiteral("Error"),
                              QStringLiteral("one-way-file-transfer-tip"), QString(), MsgBoxEnv{});
    return true;
  };
  jobs_ = std::make_unique<model::JobController>(std::move(jobEnv));
  local_ = std::make_unique<FileController>(true, *fetcher_, *jobs_, [this] { return getSessionID(); }, bundle_,
                                            [this] { return remote_->directoryData(); });
  remote_ = std::make_unique<FileController>(false, *fetcher_, *jobs_, [this] { return getSessionID(); }, bundle_,
                                             [this] { return local_->directoryData(); });
  local_->setDialogs(&dialogs);
  remote_->setDialogs(&dialogs);
  evtLoop_ = std::make_unique<FileDialogEventLoop>();
}

FileModel::~FileModel() = default;

bridge::SessionId FileModel::getSessionID() const {
  if (!bundle_) throw FileReadError("The session is closed");
  return bundle_->sessionId;
}

QCoro::Task<void> FileModel::onReady() {
  QPointer<FileModel> self(this);
  evtLoop_->onReady();
  fetcher_->beginRemoteSession();
  auto local = local_->onReady();
  co_await std::move(local);
  if (!self) co_return;
  auto remote = remote_->onReady();
  co_await std::move(remote);
}

QCoro::Task<void> FileModel::refreshAll() {
  QPointer<FileModel> self(this);
  auto local = local_->refresh();
  co_await std::move(local);
  if (!self) co_return;
  auto remote = remote_->refresh();
  co_await std::move(remote);
}

QCoro::Task<void> FileModel::close() {
  QPointer<FileModel> self(this);
  evtLoop_->close();
  if (bundle_) bundle_->dialogs().dismissAll();
  // Both starts stop before either side saves, so the remote side's does not begin meanwhile; a
  // read the peer never answers would hold its start up to its time limit.
  local_->stopStart();
  remote_->stopStart();
  fetcher_->endReads();
  auto local = local_->close();
  co_await std::move(local);
  if (!self) co_return;
  auto remote = remote_->close();
  co_await std::move(remote);
}

namespace {
// "true" or "false"; nothing for anything else.
std::optional<bool> sideOf(const QJsonObject& evt) {
  const QString v = evt.value(QLatin1String("is_local")).toString();
  if (v == QLatin1String("true")) return true;
  if (v == QLatin1String("false")) return false;
  return std::nullopt;
}
}  // namespace

void FileModel::receiveFileDir(const QJsonObject& evt) {
  const QJsonValue value = evt.value(QLatin1String("value"));
  const auto isLocal = sideOf(evt);
  if (!value.isString() || !isLocal) return;
  const DecodedDirectory decoded = decodeDirectory(value.toString());
  if (!*isLocal) remote_->initDirAndHome(decoded);
  fetcher_->tryCompleteTask(decoded, *isLocal);
}

void FileModel::receiveEmptyDirs(const QJsonObject& evt) {
  const QJsonValue value = evt.value(QLatin1String("value"));
  const auto isLocal = sideOf(evt);
  if (!value.isString() || !isLocal) return;
  fetcher_->tryCompleteEmptyDirsTask(value.toString(), *isLocal);
}

void FileModel::handleJobError(const QJsonObject& evt) {
  bool ok = false;
  const QJsonValue idValue = evt.value(QLatin1String("id"));
  const qint64 id = idValue.isString() ? idValue.toString().toLongLong(&ok) : idValue.toInteger();
  if (idValue.isDouble()) ok = true;
  if (ok) {
    const QJsonValue err = evt.value(QLatin1String("err"));
    const QString text = err.isString() ? err.toString() : QStringLiteral("Unknown error");
    if (id != 0) {
      fetcher_->tryCompleteRecursiveTaskWithError(id, text);
    } else {
      fetcher_->tryCompleteRemoteTaskWithError(text);
    }
  }
  jobs_->jobError(evt);
}

void FileModel::postOverrideFileConfirm(const QJsonObject& evt) {
  bool ok = false;
  const int64_t id = evt.value(QLatin1String("id")).toString().toLongLong(&ok);
  if (!ok || !jobs_->hasTransferConflictJob(id)) {
    qCInfo(lcFileModel).noquote() << QStringLiteral("Ignore stale override confirm event: ") + model::eventText(evt);
    return;
  }
  auto data = std::make_shared<FileDialogEventData>();
  data->evt = evt;
  data->model = this;
  FileDialogEvent event{FileDialogType::overwrite, data, [](const FileDialogEvent& e) -> QCoro::Task<> {
                          const std::shared_ptr<FileDialogEventData> d = e.data;
                          if (!d->model) co_return;
                          auto run = d->model->overrideFileConfirm(d->evt, d->overrideConfirm, d->skip);
                          co_await std::move(run);
                        }};
  evtLoop_->pushEvent(std::move(event));
}

QCoro::Task<std::optional<bool>> FileModel::showFileConfirmDialog(QString title, QString content, bool showCheckbox,
                                                                  bool isIdentical) {
  overwriteForAll = false;
  if (!dialogs.overwrite) co_return std::nullopt;
  QPointer<FileModel> self(this);
  auto ask = dialogs.overwrite(title, content, showCheckbox, isIdentical);
  const FileDialogs::OverwriteAnswer a = co_await std::move(ask);
  if (self) overwriteForAll = a.forAll;
  co_return a.answer;
}

QCoro::Task<void> FileModel::overrideFileConfirm(QJsonObject evt, std::optional<bool> overrideConfirm, bool skip) {
  bool ok = false;
  int64_t id = evt.value(QLatin1String("id")).toString().toLongLong(&ok);
  if (!ok) id = 0;
  if (id == 0 || !jobs_->hasTransferConflictJob(id)) {
    qCInfo(lcFileModel).noquote() << QStringLiteral("Ignore override confirm for inactive job: ") + model::eventText(evt);
    co_return;
  }
  QPointer<FileModel> self(this);
  std::optional<bool> answer = overrideConfirm;
  if (!answer && !skip) {
    auto ask = showFileConfirmDialog(QStringLiteral("Overwrite"), evt.value(QLatin1String("read_path")).toString(), true,
                                     evt.value(QLatin1String("is_identical")).toString() == QLatin1String("true"));
    answer = co_await std::move(ask);
    if (!self) co_return;
  }
  if (!jobs_->hasTransferConflictJob(id)) {
    qCInfo(lcFileModel).noquote() << QStringLiteral("Ignore override confirm result for inactive job: ") + model::eventText(evt);
    co_return;
  }
  if (answer == false) {
    auto cancel = jobs_->cancelTransferConflictBatch(id);
    co_await std::move(cancel);
    co_return;
  }
  const bool needOverride = answer == true;
  const bool forAll = overwriteForAll;
  if (forAll) {
    jobs_->rememberTransferConflictBatch(id, answer);
    evtLoop_->skip = !needOverride;
  }
  try {
    if (bundle_) {
      const int fileNum = evt.value(QLatin1String("file_num")).toString().toInt();
      auto call = bundle_->platform().bind().sessionSetConfirmOverrideFile(
          bundle_->sessionId, static_cast<int32_t>(id), fileNum, needOverride, forAll,
          evt.value(QLatin1String("is_upload")).toString() == QLatin1String("true"));
      co_await std::move(call);
    }
  } catch (const std::exception& e) {
    qCWarning(lcFileModel).noquote() << QStringLiteral("Failed to answer override confirm: ") + QString::fromUtf8(e.what());
  }
  if (!self) co_return;
  if (forAll) evtLoop_->overrideConfirm = answer;
}

}  // namespace kestrine::ui
