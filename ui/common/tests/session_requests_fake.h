// A recording stand-in for the main window's session windows.
#pragma once

#include <QString>

#include <stdexcept>
#include <vector>

#include "utils/session_requests.h"

namespace kestrine::ui::testing {

class RecordingWindows final : public SessionWindowRequests {
 public:
  struct Open {
    QString op;
    SessionRequest request;
  };
  struct Call {
    WindowType type;
    QString method;
    QString arguments;
  };

  QCoro::Task<void> newRemoteDesktop(SessionRequest r) override { return record("newRemoteDesktop", std::move(r)); }
  QCoro::Task<void> newFileTransfer(SessionRequest r) override { return record("newFileTransfer", std::move(r)); }
  QCoro::Task<void> newViewCamera(SessionRequest r) override { return record("newViewCamera", std::move(r)); }
  QCoro::Task<void> newPortForward(SessionRequest r) override { return record("newPortForward", std::move(r)); }
  QCoro::Task<void> newTerminal(SessionRequest r) override { return record("newTerminal", std::move(r)); }
  QCoro::Task<QString> call(WindowType type, QString method, QString arguments) override {
    calls.push_back({type, method, arguments});
    if (fail) throw std::runtime_error("window channel closed");
    co_return QString();
  }

  std::vector<Open> opened;
  std::vector<Call> calls;
  bool fail = false;

 private:
  QCoro::Task<void> record(const char* op, SessionRequest r) {
    opened.push_back({QString::fromLatin1(op), std::move(r)});
    if (fail) throw std::runtime_error("no window");
    co_return;
  }
};

}  // namespace kestrine::ui::testing
