#include "models/cm_file_model.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLoggingCategory>
#include <QTimer>

#include <algorithm>

#include "models/chat_model.h"
#include "models/model/ffi.h"
#include "models/server_model.h"

Q_LOGGING_CATEGORY(lcCmFile, "kestrine.cm.file")

namespace kestrine::ui::model {

QString CmFileLog::display() const {
  if (state == JobState::done && error == QLatin1String("skipped")) return QStringLiteral("Skipped");
  return JobStateDisplay::display(state);
}

int CmFileLog::percent() const {
  if (totalSize <= 0) return 0;
  return static_cast<int>(std::min<qint64>(100, finishedSize * 100 / totalSize));
}

namespace {

QString typeError(const char* key, const char* type) {
  return QStringLiteral("\"%1\" is not %2").arg(QLatin1String(key), QLatin1String(type));
}

bool readInt(const QJsonObject& o, const char* key, int& out, QString& err) {
  const QJsonValue v = o.value(QLatin1String(key));
  if (v.isUndefined() || v.isNull()) return true;
  const auto n = models::json::integer(v);
  if (!n) {
    err = typeError(key, "an integer");
    return false;
  }
  out = static_cast<int>(*n);
  return true;
}

bool readText(const QJsonObject& o, const char* key, QString& out, QString& err) {
  const QJsonValue v = o.value(QLatin1String(key));
  if (v.isUndefined() || v.isNull()) return true;
  if (!v.isString()) {
    err = typeError(key, "a text");
    return false;
  }
  out = v.toString();
  return true;
}

models::Decoded<QJsonObject> objectOf(const QString& text) {
  QJsonParseError pe;
  const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8(), &pe);
  if (pe.error != QJsonParseError::NoError) return tl::unexpected(pe.errorString());
  if (!doc.isObject()) return tl::unexpected(QStringLiteral("not a JSON object"));
  return doc.object();
}

// Inside the folder: begins with its path and goes on after a separator.
bool inside(const QString& name, const QString& folder) {
  if (name.size() <= folder.size() || !name.startsWith(folder)) return false;
  const QChar next = name.at(folder.size());
  return next == QLatin1Char('/') || next == QLatin1Char('\\');
}

CmFileEnv bundleEnv(FFI* bundle) {
  QPointer<FFI> b(bundle);
  auto clock = std::make_shared<QElapsedTimer>();
  clock->start();
  CmFileEnv e;
  e.clientById = [b](int id) { return b ? b->serverModel().clientById(id) : nullptr; };
  e.selectedTab = [b]() -> std::optional<QString> {
    if (!b) return std::nullopt;
    auto& tabs = b->serverModel().tabController();
    const int i = tabs.selected();
    if (i < 0 || i >= tabs.tabs().size()) return std::nullopt;
    return tabs.tabs().at(i).key;
  };
  e.sidePageShown = [b] { return b && b->chatModel().isShowCMSidePage(); };
  e.clientsChanged = [b] {
    if (b) emit b->serverModel().changed();
  };
  e.nowMs = [clock] { return clock->elapsed(); };
  return e;
}

}  // namespace

models::Decoded<FileActionLog> FileActionLog::fromJson(const QJsonObject& o) {
  FileActionLog l;
  QString err;
  if (!readInt(o, "connId", l.connId, err) || !readInt(o, "id", l.id, err) || !readText(o, "path", l.path, err)) {
    return tl::unexpected(err);
  }
  const QJsonValue dir = o.value(QLatin1String("dir"));
  if (!dir.isUndefined() && !dir.isNull()) {
    if (!dir.isBool()) return tl::unexpected(typeError("dir", "a bool"));
    l.dir = dir.toBool();
  }
  return l;
}

models::Decoded<FileRenamenLog> FileRenamenLog::fromJson(const QJsonObject& o) {
  FileRenamenLog l;
  QString err;
  if (!readInt(o, "connId", l.connId, err) || !readText(o, "path", l.path, err) ||
      !readText(o, "newName", l.newName, err)) {
    return tl::unexpected(err);
  }
  return l;
}

void CmFileModel::Table::reindex() {
  firstRowOfId.clear();
  for (int i = 0; i < rows.size(); ++i) {
    if (!firstRowOfId.contains(rows[i].id)) firstRowOfId.insert(rows[i].id, i);
  }
}

CmFileModel::CmFileModel(FFI* bundle) : CmFileModel(bundleEnv(bundle)) {}

CmFileModel::CmFileModel(CmFileEnv env, QObject* parent) : QObject(parent), env_(std::move(env)) {}

void CmFileModel::ensureLog(int connId) {
  if (!logs_.contains(connId)) logs_.insert(connId, std::make_shared<Table>());
}

void CmFileModel::updateCurrentClientId(int connId) {
  ensureLog(connId);
  QPointer<CmFileModel> self(this);
  QTimer::singleShot(0, this, [self, connId] {
    if (!self) return;
    self->current_ = connId;
    emit self->currentChanged();
  });
}

const CmFileModel::Log* CmFileModel::log(int connId) const {
  const auto it = logs_.constFind(connId);
  return it == logs_.cend() ? nullptr : &(*it)->rows;
}

CmFileModel::Table* CmFileModel::table(int connId) {
  const auto it = logs_.find(connId);
  if (it == logs_.end()) {
    qCWarning(lcCmFile) << "jobTable should not be null";
    return nullptr;
  }
  return it->get();
}

ClientPtr CmFileModel::client(int connId) const { return env_.clientById ? env_.clientById(connId) : nullptr; }

bool CmFileModel::shownInSidePage(int connId) const {
  if (!env_.sidePageShown || !env_.sidePageShown()) return false;
  const std::optional<QString> tab = env_.selectedTab ? env_.selectedTab() : std::nullopt;
  return tab == QString::number(connId);
}

void CmFileModel::markUnseen(int connId) {
  if (shownInSidePage(connId)) return;
  if (const ClientPtr c = client(connId)) {
    ++c->unreadChatMessageCount;
    if (env_.clientsChanged) env_.clientsChanged();
  }
}

void CmFileModel::onFileTransferLog(const QJsonObject& event) {
  const auto text = [&](const char* key) { return event.value(QLatin1String(key)).toString(); };
  if (event.contains(QLatin1String("transfer"))) {
    onTransfers(text("transfer"));
  } else if (event.contains(QLatin1String("remove"))) {
    onRemove(text("remove"));
  } else if (event.contains(QLatin1String("create_dir"))) {
    onCreateDir(text("create_dir"));
  } else if (event.contains(QLatin1String("rename"))) {
    onRename(text("rename"));
  }
}

void CmFileModel::onTransfers(const QString& text) {
  QJsonParseError pe;
  const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8(), &pe);
  if (pe.error != QJsonParseError::NoError || (!doc.isArray() && !doc.isObject())) {
    qCWarning(lcCmFile).noquote() << "onFileTransferLog:"
                                  << (pe.error != QJsonParseError::NoError ? pe.errorString()
                                                                           : QStringLiteral("not an object or list"));
    return;
  }
  const qint64 now = env_.nowMs ? env_.nowMs() : 0;
  QHash<int, int> touched;  // connection -> first changed row
  if (doc.isArray()) {
    for (const QJsonValue& v : doc.array()) {
      if (!v.isObject()) {
        qCWarning(lcCmFile).noquote() << "onFileTransferLog:" << "a transfer is not an object";
        break;
      }
      if (!oneJob(v.toObject(), now, touched)) break;
    }
  } else {
    oneJob(doc.object(), now, touched);
  }
  for (auto it = touched.cbegin(); it != touched.cend(); ++it) emit logChanged(it.key(), it.value());
}

bool CmFileModel::oneJob(const QJsonObject& object, qint64 now, QHash<int, int>& touched) {
  const auto job = TransferJobSerdeData::fromJson(object);
  if (!job) {
    qCWarning(lcCmFile).noquote() << "onFileTransferLog: unreadable transfer record";
    return false;
  }
  Table* t = table(job->connId);
  if (!t) return true;
  int row = t->firstRowOfId.value(job->id, -1);
  if (row < 0) {
    row = static_cast<int>(t->rows.size());
    t->rows.append(CmFileLog{});
    t->firstRowOfId.insert(job->id, row);
    markUnseen(job->connId);
  }
  CmFileLog& r = t->rows[row];
  r.id = job->id;
  r.action = job->isRemote ? CmFileAction::remoteToLocal : CmFileAction::localToRemote;
  r.fileName = job->dataSource;
  r.totalSize = job->totalSize;
  r.finishedSize = std::min(job->finishedSize, job->totalSize);
  if (r.finishedSize > 0) r.state = r.finishedSize < r.totalSize ? JobState::inProgress : JobState::done;
  if (job->done) {
    r.state = JobState::done;
  } else if (job->cancel || job->error == QLatin1String("skipped")) {
    r.state = JobState::done;
    r.error = QStringLiteral("skipped");
  } else if (!job->error.isEmpty()) {
    r.state = JobState::error;
    r.error = job->error;
  }
  // Each row is timed on its own: the speed is its bytes over the time since its last sample.
  if (r.lastSampleMs < 0) {
    r.lastSampleMs = now;
    r.lastTransferred = job->transferred;
  } else if (now - r.lastSampleMs >= kCmSpeedSampleMs) {
    r.speed = static_cast<double>(job->transferred - r.lastTransferred) * 1000.0 /
              static_cast<double>(now - r.lastSampleMs);
    if (r.speed < 0) r.speed = 0;
    r.lastSampleMs = now;
    r.lastTransferred = job->transferred;
  }
  auto it = touched.find(job->connId);
  if (it == touched.end()) {
    touched.insert(job->connId, row);
  } else {
    *it = std::min(*it, row);
  }
  return true;
}

void CmFileModel::onCreateDir(const QString& text) {
  const auto o = objectOf(text);
  const auto a = o ? FileActionLog::fromJson(*o) : models::Decoded<FileActionLog>(tl::unexpect, o.error());
  if (!a) {
    qCWarning(lcCmFile).noquote() << a.error();
    return;
  }
  Table* t = table(a->connId);
  if (!t) return;
  CmFileLog r;
  r.id = a->id;
  r.fileName = a->path;
  r.action = CmFileAction::createDir;
  r.state = JobState::done;
  t->rows.append(r);
  if (!t->firstRowOfId.contains(r.id)) t->firstRowOfId.insert(r.id, static_cast<int>(t->rows.size()) - 1);
  markUnseen(a->connId);
  emit logChanged(a->connId, static_cast<int>(t->rows.size()) - 1);
}

void CmFileModel::onRename(const QString& text) {
  const auto o = objectOf(text);
  const auto a = o ? FileRenamenLog::fromJson(*o) : models::Decoded<FileRenamenLog>(tl::unexpect, o.error());
  if (!a) {
    qCWarning(lcCmFile).noquote() << a.error();
    return;
  }
  Table* t = table(a->connId);
  if (!t) return;
  CmFileLog r;
  r.fileName = a->path + QStringLiteral(" -> ") + a->newName;
  r.action = CmFileAction::rename;
  r.state = JobState::done;
  t->rows.append(r);
  if (!t->firstRowOfId.contains(0)) t->firstRowOfId.insert(0, static_cast<int>(t->rows.size()) - 1);
  markUnseen(a->connId);
  emit logChanged(a->connId, static_cast<int>(t->rows.size()) - 1);
}

void CmFileModel::onRemove(const QString& text) {
  const auto o = objectOf(text);
  const auto a = o ? FileActionLog::fromJson(*o) : models::Decoded<FileActionLog>(tl::unexpect, o.error());
  if (!a) {
    qCWarning(lcCmFile).noquote() << a.error();
    return;
  }
  const ClientPtr c = client(a->connId);
  Table* t = table(a->connId);
  if (!t) return;
  int removed = 0;
  int from = static_cast<int>(t->rows.size());
  if (a->dir) {
    for (int i = 0; i < t->rows.size();) {
      const CmFileLog& r = t->rows[i];
      if (r.action == CmFileAction::remove && inside(r.fileName, a->path)) {
        t->rows.removeAt(i);
        from = std::min(from, i);
        ++removed;
      } else {
        ++i;
      }
    }
  }
  CmFileLog r;
  r.id = a->id;
  r.fileName = a->path;
  r.action = CmFileAction::remove;
  r.state = JobState::done;
  t->rows.append(r);
  if (removed > 0) {
    t->reindex();
  } else if (!t->firstRowOfId.contains(r.id)) {
    t->firstRowOfId.insert(r.id, static_cast<int>(t->rows.size()) - 1);
  }
  from = std::min(from, static_cast<int>(t->rows.size()) - 1);
  if (!shownInSidePage(a->connId) && c) {
    if (c->unreadChatMessageCount >= removed) c->unreadChatMessageCount -= removed;
    ++c->unreadChatMessageCount;
    if (env_.clientsChanged) env_.clientsChanged();
  }
  emit logChanged(a->connId, from);
}

}  // namespace kestrine::ui::model
