// The stand-in host's session windows for link and connect requests: every request opens a new
// session window of its kind with its window arguments. Tabs, reuse of windows and the method
// channel between windows come with the multi-window manager.
#pragma once

#include <QJsonObject>
#include <QStringList>

#include <functional>

#include "common/session_requests.h"

namespace kestrine::host {

// The "multi_window" arguments of a session window.
QJsonObject sessionWindowArgs(ui::WindowType type, const ui::SessionRequest& request);

class NewWindowRequests final : public ui::SessionWindowRequests {
 public:
  // `open` starts a UI instance with launch arguments; false when it made no window.
  explicit NewWindowRequests(std::function<bool(const QStringList&)> open) : open_(std::move(open)) {}

  QCoro::Task<void> newRemoteDesktop(ui::SessionRequest r) override;
  QCoro::Task<void> newFileTransfer(ui::SessionRequest r) override;
  QCoro::Task<void> newViewCamera(ui::SessionRequest r) override;
  QCoro::Task<void> newPortForward(ui::SessionRequest r) override;
  QCoro::Task<void> newTerminal(ui::SessionRequest r) override;
  QCoro::Task<QString> call(ui::WindowType type, QString method, QString arguments) override;

 private:
  QCoro::Task<void> openWindow(ui::WindowType type, ui::SessionRequest r);

  std::function<bool(const QStringList&)> open_;
  int nextWindowId_ = 1;
};

}  // namespace kestrine::host
