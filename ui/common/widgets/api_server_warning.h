// The one-line notice under the server settings' API-server field: shown while the account-server
// address the typed fields resolve to is plain http to a host other than this machine.
#pragma once

#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>

#include "models/json_read.h"

namespace kestrine::ui {

class PlatformFFI;

// The address the core would use for the two fields, or "Failed to resolve API server: " + why.
models::Decoded<QString> resolveApiServer(PlatformFFI& ffi, const QString& api, const QString& custom);
// Plain http to any host but localhost, 127.0.0.1 and ::1; false for an unparsable address.
bool shouldWarnApiServer(const QString& url);

class ApiServerWarning : public QWidget {
  Q_OBJECT

 public:
  using Resolve = std::function<models::Decoded<QString>(const QString& api, const QString& custom)>;

  // The fields belong to the dialog and outlive the notice or take it down with them.
  ApiServerWarning(QLineEdit* apiController, QLineEdit* idServerController, QString connectionTip, QString emptyTip,
                   Resolve resolve, QWidget* parent = nullptr);

  // The tip shown now; "" when nothing is shown.
  QString shownText() const;
  // While the field's own error line shows, the tip stays away: one message per field.
  void holdBack(bool held);

 private:
  void rebuild();

  QPointer<QLineEdit> api_;
  QPointer<QLineEdit> idServer_;
  QString connectionTip_;
  QString emptyTip_;
  Resolve resolve_;
  QLabel* label_;
  bool heldBack_ = false;
};

}  // namespace kestrine::ui
