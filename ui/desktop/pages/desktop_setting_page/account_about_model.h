// What the Account and About tabs and the Wayland card show, apart from their widgets.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

namespace kestrine::ui {
class PlatformFFI;
}

namespace kestrine::ui::settings {

// The account's login and logout as the Account tab reaches them (the account's own dialogs).
struct AccountActions {
  std::function<QCoro::Task<bool>()> loginDialog;
  std::function<QCoro::Task<void>()> logOutConfirmDialog;
};

struct AboutInfo {
  QString license, version, buildDate, fingerprint, myId;
};

// The five texts, one call after the other; none when any call fails.
QCoro::Task<std::optional<AboutInfo>> fetchAboutInfo(PlatformFFI& ffi);

// The rights notice: "© <year> <holder>" with the year from the start of the local date text.
QString rightsNotice(const QString& localDateTimeText, const QString& holder);

inline const QString kWaylandRestoreTokenKey = QStringLiteral("wayland-restore-token");

// The Wayland card's token and its clearing.
class WaylandCardModel : public QObject {
  Q_OBJECT
 public:
  explicit WaylandCardModel(PlatformFFI& ffi, QObject* parent = nullptr) : QObject(parent), ffi_(ffi) {}

  // None until the first answer; the card shows only for a non-empty token.
  const std::optional<QString>& token() const { return token_; }
  bool visible() const { return token_ && !token_->isEmpty(); }

  // Asks for the token ("get").
  QCoro::Task<void> load();
  // "clear": the empty text when it worked (the token is asked again), else the core's error text.
  QCoro::Task<QString> clear();

 signals:
  void changed();

 private:
  PlatformFFI& ffi_;
  std::optional<QString> token_;
};

}  // namespace kestrine::ui::settings
