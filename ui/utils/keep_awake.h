// Keeps the display awake while outgoing sessions run: an inhibit held through the desktop's
// screen-saver service on the session bus. Without a session bus (or that service) the hold is
// only recorded, so the keep-awake bookkeeping behaves the same.
#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>

#include <optional>

namespace kestrine::ui {

class DisplayKeepAwake : public QObject {
 public:
  explicit DisplayKeepAwake(QDBusConnection bus = QDBusConnection::sessionBus(), QObject* parent = nullptr);
  ~DisplayKeepAwake() override;

  void hold(bool on);

  bool wanted() const { return wanted_; }
  // The screen saver's cookie while the desktop holds the inhibit.
  std::optional<uint> cookie() const { return cookie_; }
  // Whether the last request could reach the desktop's service.
  bool reachedDesktop() const { return reachedDesktop_; }

 private:
  void inhibit();
  void uninhibit(uint cookie);

  QDBusConnection bus_;
  bool wanted_ = false;
  bool pending_ = false;
  bool reachedDesktop_ = false;
  std::optional<uint> cookie_;
};

}  // namespace kestrine::ui
