#include "multi_window_hub.h"

#include <QLoggingCategory>
#include <QTimer>

#include <algorithm>

namespace kestrine::host {

Q_LOGGING_CATEGORY(lcHub, "kestrine.host.windows")

// One call: settled once, with an answer or an error; the caller resumes on a later turn of the
// event loop.
struct MultiWindowHub::Call {
  int from = 0, target = 0;
  QString method;
  QVariant argument;
  bool settled = false;
  QVariant answer;
  std::optional<std::string> error;
  std::coroutine_handle<> waiter;

  struct Awaiter {
    Call& call;
    bool await_ready() const noexcept { return call.settled; }
    void await_suspend(std::coroutine_handle<> h) noexcept { call.waiter = h; }
    void await_resume() const noexcept {}
  };
};

class MultiWindowHub::Endpoint final : public ui::IMultiWindowHost {
 public:
  Endpoint(MultiWindowHub& hub, int id) : hub_(hub), id_(id) {}
  int windowId() const override { return id_; }
  QCoro::Task<int> createWindow(QString arguments) override { return hub_.createWindow(std::move(arguments)); }
  QCoro::Task<QVariant> invokeMethod(int target, QString method, QVariant argument) override {
    return hub_.invoke(id_, target, std::move(method), std::move(argument));
  }
  void setMethodHandler(ui::MethodHandler handler) override { hub_.setHandler(id_, std::move(handler)); }
  QList<int> subWindowIds() override { return hub_.subWindowIds(); }
  bool hasWindow(int id) override { return hub_.hasWindow(id); }
  void show(int id) override { hub_.plugin(id).show(); }
  void hide(int id) override { hub_.plugin(id).hide(); }
  void close(int id) override { hub_.close(id); }
  void focus(int id) override { hub_.plugin(id).focus(); }
  void center(int id) override { hub_.plugin(id).center(); }
  void setFrame(int id, const ui::Rect& frame) override { hub_.plugin(id).setFrame(frame); }
  std::optional<ui::Rect> frame(int id) override { return hub_.plugin(id).frame(); }
  void setTitle(int id, const QString& title) override { hub_.plugin(id).setTitle(title); }
  void setPreventClose(int id, bool on) override { hub_.plugin(id).setPreventClose(on); }
  bool isMaximized(int id) override { return hub_.plugin(id).isMaximized(); }
  void maximize(int id) override { hub_.plugin(id).maximize(); }
  bool isFullscreen(int id) override {
    QWidget* w = hub_.plugin(id).window();
    return w && w->isFullScreen();
  }
  void setFullscreen(int id, bool on) override { hub_.plugin(id).setFullscreen(on); }

 private:
  MultiWindowHub& hub_;
  int id_;
};

MultiWindowHub::MultiWindowHub(WindowFactory factory, QObject* parent) : QObject(parent), factory_(std::move(factory)) {}

// Callers still waiting stay suspended: their windows go with the process.
MultiWindowHub::~MultiWindowHub() = default;

MultiWindowHub::Window& MultiWindowHub::entry(int windowId) {
  Window& w = windows_[windowId];
  if (!w.endpoint) w.endpoint = std::make_unique<Endpoint>(*this, windowId);
  nextId_ = std::max(nextId_, windowId + 1);
  return w;
}

ui::IMultiWindowHost& MultiWindowHub::endpoint(int windowId) { return *entry(windowId).endpoint; }

std::unique_ptr<ui::WindowPlugin> MultiWindowHub::takeWindow(int windowId) {
  Window& w = entry(windowId);
  const bool startedDirectly = !w.made;
  std::unique_ptr<ui::WindowPlugin> window = w.made ? std::move(w.made) : factory_();
  // A session window that no main window opened gets the frame the main window would have given it.
  if (startedDirectly && windowId != ui::kMainWindowId) {
    window->setFrame(ui::newSessionWindowFrame(windowId));
    window->center();
  }
  w.plugin = window.get();
  w.closed = false;
  return window;
}

bool MultiWindowHub::hasWindow(int windowId) const {
  const auto it = windows_.find(windowId);
  return it != windows_.end() && !it->second.closed && it->second.plugin;
}

ui::WindowPlugin& MultiWindowHub::plugin(int windowId) {
  const auto it = windows_.find(windowId);
  if (it == windows_.end() || it->second.closed || !it->second.plugin) {
    throw ui::MultiWindowError("no window " + std::to_string(windowId));
  }
  return *it->second.plugin;
}

QList<int> MultiWindowHub::subWindowIds() const {
  QList<int> ids;
  for (const auto& [id, w] : windows_) {
    if (id != ui::kMainWindowId && !w.closed && w.plugin) ids << id;
  }
  return ids;
}

QCoro::Task<int> MultiWindowHub::createWindow(QString arguments) {
  const int id = nextId_;
  Window& w = entry(id);
  w.made = factory_();
  w.plugin = w.made.get();
  if (!opener_ || !opener_(id, arguments)) {
    close(id);
    throw ui::MultiWindowError("no window for the arguments of window " + std::to_string(id));
  }
  co_return id;
}

void MultiWindowHub::setHandler(int windowId, ui::MethodHandler handler) {
  entry(windowId).handler = std::move(handler);
  // Calls that arrived before the instance was ready, in their order.
  QTimer::singleShot(0, this, [this, windowId] {
    const auto node = parked_.extract(windowId);
    if (node.empty()) return;
    for (const auto& call : node.mapped()) deliver(call);
  });
}

QCoro::Task<QVariant> MultiWindowHub::invoke(int from, int target, QString method, QVariant argument) {
  auto call = std::make_shared<Call>();
  call->from = from;
  call->target = target;
  call->method = std::move(method);
  call->argument = std::move(argument);
  inFlight_.push_back(call);
  QTimer::singleShot(0, this, [this, call] { deliver(call); });
  co_await Call::Awaiter{*call};
  if (call->error) throw ui::MultiWindowError(*call->error);
  co_return call->answer;
}

QCoro::Task<void> MultiWindowHub::deliver(std::shared_ptr<Call> call) {
  if (call->settled) co_return;
  const auto it = windows_.find(call->target);
  if (it == windows_.end() || it->second.closed) {
    settle(call, {}, "no window " + std::to_string(call->target));
    co_return;
  }
  // Window events of the plug-in use this name; it never reaches a handler.
  if (call->method == QLatin1String("onEvent")) {
    settle(call, {}, "the method name onEvent is reserved");
    co_return;
  }
  if (!it->second.handler) {
    parked_[call->target].push_back(call);
    co_return;
  }
  const ui::MethodHandler handler = it->second.handler;
  try {
    auto handled = handler(call->method, call->argument, call->from);
    QVariant answer = co_await std::move(handled);
    settle(call, std::move(answer), std::nullopt);
  } catch (const std::exception& e) {
    settle(call, {}, e.what());
  }
}

void MultiWindowHub::settle(const std::shared_ptr<Call>& call, QVariant answer, std::optional<std::string> error) {
  if (call->settled) return;
  call->settled = true;
  call->answer = std::move(answer);
  call->error = std::move(error);
  std::erase(inFlight_, call);
  if (call->error) qCInfo(lcHub) << "call" << call->method << "to window" << call->target << "failed:" << call->error->c_str();
  // The caller resumes on its own turn of the event loop.
  ++resuming_;
  QTimer::singleShot(0, this, [this, call] {
    --resuming_;
    if (auto h = std::exchange(call->waiter, {})) h.resume();
  });
}

void MultiWindowHub::close(int windowId) {
  const auto it = windows_.find(windowId);
  if (it == windows_.end() || it->second.closed) throw ui::MultiWindowError("no window " + std::to_string(windowId));
  Window& w = it->second;
  if (w.plugin) w.plugin->close();
  w.closed = true;
  w.handler = nullptr;
  w.made.reset();
  parked_.erase(windowId);
  for (const auto& call : std::vector<std::shared_ptr<Call>>(inFlight_)) {
    if (call->target == windowId) settle(call, {}, "window " + std::to_string(windowId) + " closed");
  }
}

}  // namespace kestrine::host
