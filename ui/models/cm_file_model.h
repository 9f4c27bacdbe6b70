// The connection manager's log of what each file-transfer connection does with this computer's
// files: transfers either way with size, speed and progress, deletions, new folders and renames.
#pragma once

#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

#include "models/file_model_job_state.h"
#include "models/json_read.h"

namespace kestrine::ui {
struct Client;
using ClientPtr = std::shared_ptr<Client>;
}  // namespace kestrine::ui

namespace kestrine::ui::model {

class FFI;

enum class CmFileAction { none, remoteToLocal, localToRemote, remove, createDir, rename };

struct CmFileLog {
  JobState state = JobState::none;
  int id = 0;
  double speed = 0;  // bytes per second between this row's last two samples
  qint64 finishedSize = 0;
  qint64 totalSize = 0;
  CmFileAction action = CmFileAction::none;
  QString fileName;
  QString error;  // "skipped" for a skipped or cancelled transfer
  qint64 lastTransferred = 0;
  qint64 lastSampleMs = -1;  // when this row's speed was last sampled; -1: never

  // "Skipped" for a skipped transfer, else the state's text.
  QString display() const;
  // Whole percent of finished over total, at most 100; 0 without a total.
  int percent() const;
};

struct FileActionLog {
  int connId = 0;
  int id = 0;
  QString path;
  bool dir = false;
  static models::Decoded<FileActionLog> fromJson(const QJsonObject& o);
};

struct FileRenamenLog {
  int connId = 0;
  QString path;
  QString newName;
  static models::Decoded<FileRenamenLog> fromJson(const QJsonObject& o);
};

// A sample takes at least this long after the row's previous one.
inline constexpr qint64 kCmSpeedSampleMs = 1000;

struct CmFileEnv {
  std::function<ClientPtr(int connId)> clientById;
  // Key of the selected client tab; none when nothing is selected.
  std::function<std::optional<QString>()> selectedTab;
  std::function<bool()> sidePageShown;
  // A client's unread count changed.
  std::function<void()> clientsChanged;
  // A monotonic clock in milliseconds.
  std::function<qint64()> nowMs;
};

class CmFileModel : public QObject {
  Q_OBJECT
 public:
  using Log = QList<CmFileLog>;

  explicit CmFileModel(FFI* bundle);
  explicit CmFileModel(CmFileEnv env, QObject* parent = nullptr);

  void onFileTransferLog(const QJsonObject& event);
  // The log of a connection exists from when the connection is first known.
  void ensureLog(int connId);
  // The side page shows this connection's log from the next turn of the event loop on.
  void updateCurrentClientId(int connId);

  // Null when the connection has no log.
  const Log* log(int connId) const;
  std::optional<int> currentConnId() const { return current_; }
  const Log* currentLog() const { return current_ ? log(*current_) : nullptr; }

 signals:
  // Which connection's log the page shows changed.
  void currentChanged();
  // Rows were appended, updated or removed in a connection's log. `from` is the first row that
  // changed; rows before it are as they were.
  void logChanged(int connId, int from);

 private:
  struct Table {
    Log rows;
    QHash<int, int> firstRowOfId;  // job id -> first row with it
    void reindex();
  };
  void onTransfers(const QString& text);
  bool oneJob(const QJsonObject& object, qint64 now, QHash<int, int>& touched);
  void onCreateDir(const QString& text);
  void onRename(const QString& text);
  void onRemove(const QString& text);
  Table* table(int connId);
  bool shownInSidePage(int connId) const;
  void markUnseen(int connId);
  ClientPtr client(int connId) const;

  CmFileEnv env_;
  QHash<int, std::shared_ptr<Table>> logs_;
  std::optional<int> current_;
};

}  // namespace kestrine::ui::model
