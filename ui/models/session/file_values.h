// Folder listings, job events, deletion time limits, port-forward input and the audit connection
// type: what the file, port-forward and audit flows decode and check before any call.
#pragma once

#include <QJsonObject>
#include <QList>
#include <QString>

#include <chrono>
#include <cstdint>
#include <optional>
#include <variant>

#include "session_values.h"

namespace kestrine::session {

struct DirEntry {
  int entryType = 0;
  int64_t modifiedTime = 0;
  QString name;
  int64_t size = 0;
  bool isFolder() const { return entryType < 3; }
};

struct FolderListing {
  int64_t id = 0;
  QString path;
  QList<DirEntry> entries;
};

// A folder listing as JSON text; nullopt when it does not decode.
std::optional<FolderListing> decodeFolderListing(const QString& json);
std::optional<FolderListing> decodeFolderListing(const QJsonObject& o);

// A session event: the decoded JSON object of an EventToUI text.
std::optional<QJsonObject> decodeSessionEvent(const QString& text);
// A number that arrives as a JSON number or as decimal text.
std::optional<int64_t> intField(const QJsonObject& o, const QString& key);

// session_add_job arguments rebuilt from a "load_last_job" event's "value".
struct LastJob {
  int32_t actId = 0;
  QString path;
  QString to;
  int32_t fileNum = 0;
  bool includeHidden = false;
  bool isRemote = false;
  bool autoStart = false;  // resumed after adding; otherwise listed as paused under a fresh id
};
// `freshId` is called only when the job does not keep its own id.
std::optional<LastJob> decodeLastJob(const QString& value, const std::function<int32_t()>& freshId);

// An "override_file_confirm" question.
struct OverrideQuestion {
  int32_t id = 0;
  int32_t fileNum = 0;
  QString readPath;
  bool isIdentical = false;
  bool isUpload = false;
};
std::optional<OverrideQuestion> decodeOverrideQuestion(const QJsonObject& event);

// How long a recursive read for deletion or the empty-folder read may take.
std::chrono::milliseconds recursiveReadLimit(const QString& path);

// A checked port-forward row, or the reason nothing is sent.
struct PortForwardRule {
  int32_t localPort = 0;
  QString remoteHost;
  int32_t remotePort = 0;
};
std::variant<PortForwardRule, QString> checkPortForward(const QString& localPort, const QString& remoteHost,
                                                        const QString& remotePort);

// The audit lookup's connection type number.
int auditConnType(SessionKind kind, bool isRdp);
// The lookup URL: endpoint?id=..&session_id=..&conn_type=.. (values percent-encoded).
QString auditQueryUrl(const QString& endpoint, const QString& peerId, const QString& connSessionId, int connType);

// Path rules of one side (Windows or POSIX): a folder joined with an entry's name, and whether a
// name may be given to an entry there.
QString joinPath(const QString& folder, const QString& name, bool windows);
bool validEntryName(const QString& name, bool windows);

// The "empty_dirs" answer: the folder read and the empty folders below it.
struct EmptyDirs {
  QString path;
  QList<FolderListing> dirs;
};
std::optional<EmptyDirs> decodeEmptyDirs(const QJsonObject& value);
// A JSON list of folder listings (the local empty-folder read); nullopt when it does not decode.
std::optional<QList<FolderListing>> decodeFolderListings(const QString& json);

}  // namespace kestrine::session
