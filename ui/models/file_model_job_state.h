// The state of a file-transfer job and the record of an incoming transfer the connection
// manager's file log reads.
#pragma once

#include <QJsonObject>
#include <QString>

#include "models/json_read.h"

namespace kestrine::ui {

enum class JobState { none, inProgress, done, error, paused };

struct JobStateDisplay {
  // The translation key shown for a state ("" for paused).
  static QString display(JobState state);
};

struct TransferJobSerdeData {
  int connId = 0;
  int id = 0;
  QString dataSource;
  bool isRemote = false;
  qint64 totalSize = 0;
  qint64 finishedSize = 0;
  qint64 transferred = 0;
  bool done = false;
  bool cancel = false;
  QString error;

  // Missing or null members read as their defaults; "id" may be a number or a decimal text (any
  // other text reads 0); another JSON type under any other key fails the record.
  static models::Decoded<TransferJobSerdeData> fromJson(const QJsonObject& map);
};

}  // namespace kestrine::ui
