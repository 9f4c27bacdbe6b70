// A one-shot result that several coroutines may await (the file model's directory reads and jobs).
#pragma once

#include <coroutine>
#include <exception>
#include <memory>
#include <optional>
#include <vector>

namespace kestrine::session {

// A result set once (the first set wins) and awaited by any number of coroutines.
template <typename T>
class Latch {
  struct State {
    std::optional<T> value;
    std::exception_ptr error;
    std::vector<std::coroutine_handle<>> waiters;
    bool set() const { return value.has_value() || error != nullptr; }
  };

 public:
  bool isSet() const { return s_->set(); }
  bool set(T v) {
    if (s_->set()) return false;
    s_->value.emplace(std::move(v));
    wake();
    return true;
  }
  bool fail(std::exception_ptr e) {
    if (s_->set()) return false;
    s_->error = std::move(e);
    wake();
    return true;
  }

  struct Awaiter {
    std::shared_ptr<State> s;
    bool await_ready() const noexcept { return s->set(); }
    void await_suspend(std::coroutine_handle<> h) { s->waiters.push_back(h); }
    T await_resume() const {
      if (s->error) std::rethrow_exception(s->error);
      return *s->value;
    }
  };
  Awaiter operator co_await() const { return Awaiter{s_}; }

 private:
  void wake() {
    auto keep = s_;  // a woken coroutine may drop the latch
    auto waiters = std::move(keep->waiters);
    keep->waiters.clear();
    for (auto h : waiters) h.resume();
  }
  std::shared_ptr<State> s_ = std::make_shared<State>();
};

}  // namespace kestrine::session
