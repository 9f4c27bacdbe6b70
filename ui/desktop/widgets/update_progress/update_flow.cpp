#include "desktop/widgets/update_progress/update_flow.h"

#include <QJsonDocument>
#include <QJsonParseError>
#include <QJsonArray>
#include <QJsonValue>

#include <algorithm>
#include <cmath>
#include <limits>

Q_LOGGING_CATEGORY(lcUpdate, "kestrine.ui.update")

namespace kestrine::ui::update {

namespace {

// A JSON number that is a whole number a qint64 holds.
std::optional<qint64> wholeNumber(const QJsonValue& v) {
  if (!v.isDouble()) return std::nullopt;
  const double d = v.toDouble();
  if (!std::isfinite(d) || std::floor(d) != d) return std::nullopt;
  if (d < -9.0e15 || d > 9.0e15) return std::nullopt;  // beyond exact doubles
  return static_cast<qint64>(d);
}

// The text form of a JSON value that is no text.
QString textForm(const QJsonValue& v) {
  if (v.isBool()) return v.toBool() ? QStringLiteral("true") : QStringLiteral("false");
  if (v.isDouble()) return QString::number(v.toDouble(), 'g', 17);
  if (v.isArray()) return QString::fromUtf8(QJsonDocument(v.toArray()).toJson(QJsonDocument::Compact));
  if (v.isObject()) return QString::fromUtf8(QJsonDocument(v.toObject()).toJson(QJsonDocument::Compact));
  return v.toString();
}

}  // namespace

TickResult applyDownloadReply(DownloadProgress& state, const QString& reply, const QString& downloadUrl) {
  TickResult out;
  QString error;
  if (reply.startsWith(QLatin1String("error:"))) {
    error = reply.mid(6);
  } else {
    // Decoded whole before any field is taken, so a bad reply changes nothing.
    QString failure;
    std::optional<qint64> total;
    bool totalGiven = false;
    std::optional<qint64> downloaded;
    std::optional<bool> finished;
    QString replyError;
    QJsonParseError parse;
    const QJsonDocument doc = QJsonDocument::fromJson(reply.toUtf8(), &parse);
    if (parse.error != QJsonParseError::NoError) {
      failure = parse.errorString();
    } else if (!doc.isObject()) {
      failure = QStringLiteral("the reply is not a JSON object");
    } else {
      const QJsonObject o = doc.object();
      for (auto it = o.begin(); it != o.end() && failure.isEmpty(); ++it) {
        const QJsonValue v = it.value();
        if (it.key() == QLatin1String("total_size")) {
          total = wholeNumber(v);
          totalGiven = total.has_value();
        } else if (it.key() == QLatin1String("downloaded_size")) {
          downloaded = wholeNumber(v);
          if (!downloaded) failure = QStringLiteral("\"downloaded_size\" is not an integer");
        } else if (it.key() == QLatin1String("finished")) {
          if (!v.isBool()) {
            failure = QStringLiteral("\"finished\" is not a boolean");
          } else {
            finished = v.toBool();
          }
        } else if (it.key() == QLatin1String("error")) {
          if (v.isString()) {
            replyError = v.toString();
          } else if (!v.isNull()) {
            replyError = textForm(v);
          }
        }
      }
    }
    if (!failure.isEmpty()) {
      ++state.failedReads;
      out.logLine = QStringLiteral("Failed to get download data ") + downloadUrl + QStringLiteral(", error ") + failure;
      if (state.failedReads > kToleratedFailedReads) error = failure;
    } else {
      if (totalGiven) state.totalSize = total;
      if (downloaded) state.downloadedSize = *downloaded;
      if (finished) state.finished = *finished;
      error = replyError;
    }
  }
  if (!error.isEmpty()) {
    out.kind = TickResult::Kind::failed;
    out.error = error;
    return out;
  }
  // The core finished without ever saying how big the file is: what it has is the whole file.
  if (state.finished && !state.totalSize) state.totalSize = state.downloadedSize;
  if (state.finished && state.totalSize && state.downloadedSize >= *state.totalSize) {
    out.removeDownloader = true;
    out.kind = *state.totalSize == 0 ? TickResult::Kind::failed : TickResult::Kind::complete;
    if (*state.totalSize == 0) out.error = kZeroSizeError;
  }
  return out;
}

double progressValue(const DownloadProgress& state) {
  if (!state.totalSize) return 0;
  if (*state.totalSize <= 0) return 1;
  return std::clamp(static_cast<double>(state.downloadedSize) / static_cast<double>(*state.totalSize), 0.0, 1.0);
}

}  // namespace kestrine::ui::update
