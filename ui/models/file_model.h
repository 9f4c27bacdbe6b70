// The file model of one file-transfer session: the directory records the core sends, the path
// rules of both sides, and one controller per side that opens, sorts, navigates, selects and
// remembers its directory. Everything runs on the window's event loop; a newer open of a side
// always wins over an older one still answering.
#pragma once

#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

#include "generated_bridge/session_id.h"

namespace kestrine::ui {

namespace model {
class FFI;
class JobController;
}  // namespace model

class FileFetcher;
class FileDialogEventLoop;

// A read or a record that failed; what() is the text the log and the caller see.
class FileReadError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

enum class SortBy { name, modified, type, size };
// "Name", "Modified", "Type", "Size".
QString sortByText(SortBy sortBy);

struct Entry {
  int entryType = 4;  // below 3 a folder (or a link to one), 3 a drive, above 3 a file
  int64_t modifiedTime = 0;  // seconds since the epoch
  QString name;  // in a listing for deletion: the path relative to the folder listed
  QString path;  // set by FileDirectory::format
  int64_t size = 0;

  bool isFolder() const { return entryType < 3; }
  bool isDrive() const { return entryType == 3; }
  bool isFile() const { return entryType > 3; }
  bool isDirectory() const { return entryType <= 3; }  // folders and drives sort together
  // All four keys with their JSON types, or FileReadError.
  static Entry fromJson(const QJsonObject& o);
};
// Entries are shared: a selection holds the very objects of a listing.
using EntryPtr = std::shared_ptr<Entry>;

struct FileDirectory {
  int64_t id = 0;  // 0 or less a plain listing, else the job the listing answers
  QString path;
  QList<EntryPtr> entries;

  // "id", "path" and "entries" with their types, every entry valid; else FileReadError.
  static FileDirectory fromJson(const QJsonObject& o);
  // Every entry's path from the directory's path and its name; sorted ascending by `sort` if given.
  void format(bool isWindows, std::optional<SortBy> sort = std::nullopt);
  // The entries in that order (folders and drives first except by modification time).
  QList<EntryPtr> changeSortStyle(SortBy sortBy, bool ascending = true) const;
  void clear();
};

// A `file_dir` value as far as it could be read: which read it answers (`identified`), then the
// listing or why it is invalid. One decode serves every reader of an event.
struct DecodedDirectory {
  bool identified = false;  // "id" and "path" were readable
  int64_t id = 0;
  QString path;
  std::optional<FileDirectory> directory;
  QString error;
};
DecodedDirectory decodeDirectory(const QString& jsonText);

struct DirectoryOptions {
  QString home;
  bool showHidden = false;
  bool isWindows = false;
  void clear() { *this = DirectoryOptions{}; }
};

// The live objects of one side at the moment it was asked for.
struct DirectoryData {
  DirectoryOptions& options;
  FileDirectory& directory;
};

// The selection of one side, kept by object identity.
class SelectedItems : public QObject {
  Q_OBJECT
 public:
  explicit SelectedItems(bool isLocal) : isLocal(isLocal) {}
  const bool isLocal;
  const QList<EntryPtr>& items() const { return items_; }

  void add(const EntryPtr& entry);  // drives and entries already held are ignored
  void remove(const EntryPtr& entry);
  void clear();
  void selectAll(const QList<EntryPtr>& entries);  // drives included
  bool valid() const;  // at least one entry that is not a drive
  // After an open: each entry becomes the new listing's entry of the same path and type, or leaves.
  void reconcile(const QList<EntryPtr>& entries);

 signals:
  void changed();

 private:
  QList<EntryPtr> items_;
};

// The path rules of both sides, independent of the machine the UI runs on.
struct PathUtil {
  // The second part replaces the first when it is rooted.
  static QString join(const QString& a, const QString& b, bool isWindows);
  // Root first: "/" for POSIX, "C:\" for a drive, "\\server\share" for a share.
  static QStringList split(const QString& path, bool isWindows);
  // A root is its own parent.
  static QString dirname(const QString& path, bool isWindows);
  static bool validName(const QString& name, bool isWindows);
  // `path` below `currentDir` of this side, placed below `otherDir` with the other side's rules.
  static QString getOtherSidePath(const QString& currentDir, const QString& path, bool isWindows,
                                  const QString& otherDir, bool otherIsWindows);
};

// The beginning of an Android document tree ("/@kestrine/tree/<a>/<b>") that `path` lies in.
std::optional<QString> androidTreeRootOf(const QString& path);

// The answer of the delete question: OK true, Cancel false, nothing when it was closed (or there
// is no dialog to ask with); and the state of its "Do this for all conflicts" box.
struct RemoveAnswer {
  std::optional<bool> ok;
  bool forAll = false;
};

// The dialogs of the file operations, injected by the page. An unset one acts as a window without
// dialogs: questions answer nothing (a deletion is declined), renames do nothing.
struct FileDialogs {
  std::function<QCoro::Task<RemoveAnswer>(QString title, QString content, bool showCheckbox)> remove;
  // Shows the rename field holding `name`; each submit answers the error line to show, or nothing
  // to close the dialog.
  using RenameSubmit = std::function<QCoro::Task<std::optional<QString>>(QString text)>;
  std::function<QCoro::Task<void>(QString title, QString name, RenameSubmit submit)> rename;
  std::function<void(QString text)> showLoading;
  std::function<void()> closeAll;
  std::function<void(QString title, QString text)> errorBox;
  // The overwrite question: OK true, Cancel false, Skip nothing; with its "for all" box.
  struct OverwriteAnswer {
    std::optional<bool> answer;
    bool forAll = false;
  };
  std::function<QCoro::Task<OverwriteAnswer>(QString title, QString content, bool showCheckbox, bool isIdentical)>
      overwrite;
};

// One side of the file manager. Owned by FileModel; shares its fetcher and job list.
class FileController : public QObject {
  Q_OBJECT
 public:
  using SessionIdFn = std::function<bridge::SessionId()>;
  using OtherSideFn = std::function<DirectoryData()>;
  FileController(bool isLocal, FileFetcher& fetcher, model::JobController& jobs, SessionIdFn getSessionID,
                 QPointer<model::FFI> bundle, OtherSideFn otherSide);

  const bool isLocal;
  DirectoryOptions options;
  FileDirectory directory;
  QStringList history;
  SortBy sortBy = SortBy::name;
  bool sortAscending = true;
  int64_t openSeq = 0;
  bool removeForAll = false;
  SelectedItems& selectedItems();

  QString homePath() const { return options.home; }
  void setHomePath(const QString& home);
  DirectoryData directoryData() { return {options, directory}; }
  DirectoryData otherSideDirectoryData() { return otherSide_(); }

  // Opens the side once the peer's information is there; a stopped side opens nothing more.
  QCoro::Task<void> onReady();
  // Cuts a running start short: its wait ends now and it opens nothing more, nor does a later
  // start. The close calls it; the side's start is then over before its close is.
  void stopStart();
  QCoro::Task<bool> openDirectory(QString path, bool isBack = false);
  QCoro::Task<bool> refresh();
  void goBack();
  // False when nothing was opened (the root of an Android document tree).
  bool goToParentDirectory();
  void goToHomeDirectory();
  void toggleShowHidden();
  void changeSortStyle(SortBy sortBy, bool ascending);
  // Saves the side's folder and show-hidden choice, then clears it once its start has ended.
  QCoro::Task<void> close();
  // Transfers the selected entries of this side into the other side's current directory.
  QCoro::Task<void> sendFiles(const SelectedItems& items, DirectoryData otherSideData);
  // Deletes the selected entries of this side, asking first.
  QCoro::Task<void> removeAction(const SelectedItems& items);
  QCoro::Task<void> renameAction(EntryPtr entry, bool isLocal);
  QCoro::Task<void> createDir(QString path);
  void createDirWithRemote(const QString& path, bool isRemote);
  QCoro::Task<RemoveAnswer> showRemoveDialog(QString title, QString content, bool showCheckbox);
  void sendRemoveFile(const QString& path, int64_t fileNum, int64_t jobId);
  QCoro::Task<void> sendRemoveEmptyDir(QString path, int64_t jobId);
  void setDialogs(FileDialogs* dialogs) { dialogs_ = dialogs; }

  // A remote listing as it arrives, before it completes a read: the job's receive details, or the
  // peer's home. Remote side only.
  void initDirAndHome(const DecodedDirectory& decoded);

 signals:
  // Any of options, directory, history or the sort changed.
  void changed();

 private:
  QCoro::Task<bool> tryOpenReadyDirectories(QString saved);
  QCoro::Task<bool> openPath(QString path, bool isBack);
  void pushHistory();
  void publish(FileDirectory listing);
  QString peerOptionName(const char* what) const;

  // One start of the side while it runs: its end, and the early end of the wait it is in.
  struct StartRun;
  std::vector<std::shared_ptr<StartRun>> starts_;
  bool closed_ = false;  // closing or closed: no start runs and nothing more is opened

  FileFetcher& fetcher_;
  model::JobController& jobs_;
  SessionIdFn getSessionID_;
  QPointer<model::FFI> bundle_;
  OtherSideFn otherSide_;
  std::unique_ptr<SelectedItems> selected_;
  FileDialogs* dialogs_ = nullptr;
};

// The model of one file-transfer session, built by the session's bundle.
class FileModel : public QObject {
  Q_OBJECT
 public:
  explicit FileModel(QPointer<model::FFI> bundle);
  ~FileModel() override;

  FileFetcher& fileFetcher() { return *fetcher_; }
  model::JobController& jobController() { return *jobs_; }
  FileController& localController() { return *local_; }
  FileController& remoteController() { return *remote_; }
  bool overwriteForAll = false;
  FileDialogs dialogs;

  QCoro::Task<void> onReady();
  QCoro::Task<void> refreshAll();
  // Stops both sides' starts and ends the reads still waiting for the peer, saves both sides and
  // is over only once their starts are: nothing of the session is left waiting when its page goes.
  QCoro::Task<void> close();

  void receiveFileDir(const QJsonObject& evt);
  void receiveEmptyDirs(const QJsonObject& evt);
  void handleJobError(const QJsonObject& evt);
  void postOverrideFileConfirm(const QJsonObject& evt);
  QCoro::Task<void> overrideFileConfirm(QJsonObject evt, std::optional<bool> overrideConfirm, bool skip);
  QCoro::Task<std::optional<bool>> showFileConfirmDialog(QString title, QString content, bool showCheckbox,
                                                         bool isIdentical);
  FileDialogEventLoop& evtLoop() { return *evtLoop_; }

 private:
  bridge::SessionId getSessionID() const;

  QPointer<model::FFI> bundle_;
  std::unique_ptr<FileFetcher> fetcher_;
  std::unique_ptr<model::JobController> jobs_;
  std::unique_ptr<FileController> local_;
  std::unique_ptr<FileController> remote_;
  std::unique_ptr<FileDialogEventLoop> evtLoop_;
};

}  // namespace kestrine::ui
