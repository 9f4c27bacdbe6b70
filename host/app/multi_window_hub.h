// The multi-window plug-in of the stand-in host: every window is a UI instance in this process,
// and method calls between them are delivered on the Qt event loop, never inside the caller's
// call. A call to a window that does not exist, or that closes before it answers, fails.
#pragma once

#include <QObject>
#include <QString>
#include <QVariant>

#include <coroutine>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "main.h"

namespace kestrine::host {

class MultiWindowHub : public QObject {
 public:
  using WindowFactory = std::function<std::unique_ptr<ui::WindowPlugin>()>;
  // Starts the UI instance of a new window with its window arguments; false when they give none.
  using Opener = std::function<bool(int windowId, const QString& arguments)>;

  explicit MultiWindowHub(WindowFactory factory, QObject* parent = nullptr);
  ~MultiWindowHub() override;

  void setOpener(Opener opener) { opener_ = std::move(opener); }
  // The plug-in as the window of that id sees it; owned by the hub.
  ui::IMultiWindowHost& endpoint(int windowId);
  // HostServices.createWindow: the window made when the id was created, else a new one.
  std::unique_ptr<ui::WindowPlugin> takeWindow(int windowId);

  // Whether the window exists and has not closed.
  bool hasWindow(int windowId) const;
  // Calls on their way or waiting for an answer.
  size_t callsInFlight() const { return inFlight_.size(); }
  // No call on its way, waiting for an answer, or answered with its caller not yet resumed: the
  // event loop may end without leaving a caller's frame suspended.
  bool idle() const { return inFlight_.empty() && resuming_ == 0; }

 private:
  class Endpoint;
  struct Call;
  struct Window {
    std::unique_ptr<Endpoint> endpoint;
    ui::MethodHandler handler;
    std::unique_ptr<ui::WindowPlugin> made;  // until the instance takes it
    ui::WindowPlugin* plugin = nullptr;
    bool closed = false;
  };

  Window& entry(int windowId);
  ui::WindowPlugin& plugin(int windowId);  // throws for a missing or closed window
  QCoro::Task<int> createWindow(QString arguments);
  QCoro::Task<QVariant> invoke(int from, int target, QString method, QVariant argument);
  QCoro::Task<void> deliver(std::shared_ptr<Call> call);
  void setHandler(int windowId, ui::MethodHandler handler);
  void close(int windowId);
  void settle(const std::shared_ptr<Call>& call, QVariant answer, std::optional<std::string> error);
  QList<int> subWindowIds() const;

  WindowFactory factory_;
  Opener opener_;
  std::map<int, Window> windows_;
  std::vector<std::shared_ptr<Call>> inFlight_;
  std::map<int, std::vector<std::shared_ptr<Call>>> parked_;  // waiting for their window's handler
  int nextId_ = 1;
  int resuming_ = 0;  // settled calls whose caller resumes on a later turn of the loop
};

}  // namespace kestrine::host
