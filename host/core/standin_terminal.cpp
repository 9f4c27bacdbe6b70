// The pretend peer's terminals: a real shell on a pseudo-terminal per terminal id of a session.
// The shell is the user's own (SHELL when it names an executable, else /bin/sh), started in the
// user's home folder with an argument vector; nothing the UI sends is run through a shell line.
// Each shell is hung up and reaped when its terminal or session closes, and at unload at the
// latest; a child whose parent dies is killed by the kernel. With the peer's "terminal-persistent"
// on, a closing session detaches its shells instead: they run on, their output kept up to a bound,
// until a later session of that peer opens the same terminal id again and gets the kept output.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "standin_dispatch.h"
#include "standin_hooks.h"
#include "standin_state.h"

extern char** environ;

namespace kestrine::standin {

namespace {

using Clock = std::chrono::steady_clock;

std::string base64(const char* data, size_t size) {
  static const char* const kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((size + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 2 < size; i += 3) {
    const uint32_t v = (uint8_t(data[i]) << 16) | (uint8_t(data[i + 1]) << 8) | uint8_t(data[i + 2]);
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  if (i < size) {
    const uint32_t v = (uint8_t(data[i]) << 16) | (i + 1 < size ? uint8_t(data[i + 1]) << 8 : 0);
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += i + 1 < size ? kAlphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

bool isExecutable(const std::string& path) {
  struct stat st {};
  return !path.empty() && path[0] == '/' && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
         ::access(path.c_str(), X_OK) == 0;
}

std::string userShell() {
  const char* shell = std::getenv("SHELL");
  if (shell != nullptr && isExecutable(shell)) return shell;
  return "/bin/sh";
}

std::string userFolder() {
  const char* home = std::getenv("HOME");
  struct stat st {};
  if (home != nullptr && home[0] == '/' && ::stat(home, &st) == 0 && S_ISDIR(st.st_mode)) return home;
  return "/";
}

void emitEvent(const std::string& sessionId, const Json& event, std::shared_ptr<void> receipt = {}) {
  Core::get().queueSessionEvent(sessionId, event.dump(-1, ' ', false, Json::error_handler_t::replace),
                                std::move(receipt));
}

// Output on its way to the UI and not yet handled there. A terminal stops reading its shell while
// this is full, as a transport's flow control would stop the peer: the shell then blocks on its
// full pseudo-terminal, memory stays bounded, and the UI, never far behind, takes keys between
// its batches, so an interrupt reaches the shell at once and its prompt follows quickly.
class OutputWindow {
 public:
  static constexpr size_t kBytes = 128 * 1024;

  // A receipt for `size` bytes: they count until the UI has handled their event.
  std::shared_ptr<void> send(size_t size) {
    {
      std::lock_guard lock(mutex_);
      inFlight_ += size;
    }
    return std::make_shared<Receipt>(self_.lock(), size);
  }
  // Whether there is room, waiting at most `timeout` for it.
  bool waitForRoom(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return drained_.wait_for(lock, timeout, [this] { return inFlight_ < kBytes; });
  }
  static std::shared_ptr<OutputWindow> make() {
    auto w = std::shared_ptr<OutputWindow>(new OutputWindow());
    w->self_ = w;
    return w;
  }

 private:
  struct Receipt {
    Receipt(std::shared_ptr<OutputWindow> w, size_t n) : window(std::move(w)), size(n) {}
    ~Receipt() {
      if (window) window->release(size);
    }
    std::shared_ptr<OutputWindow> window;
    size_t size;
  };

  OutputWindow() = default;
  void release(size_t size) {
    std::lock_guard lock(mutex_);
    inFlight_ -= std::min(size, inFlight_);
    drained_.notify_all();
  }

  std::mutex mutex_;
  std::condition_variable drained_;
  size_t inFlight_ = 0;
  std::weak_ptr<OutputWindow> self_;
};

// Recent output kept for a terminal to replay when a later session attaches; older output gives way.
constexpr size_t kKeptOutputBytes = 64 * 1024;
// The most output one event carries. A read of the pseudo-terminal gives at most a few KiB;
// output already waiting joins it, so a flood goes to the UI in few large events (each one costs
// the UI a turn of its loop, a decode and a write into the terminal) while a keystroke's echo
// still goes at once.
constexpr size_t kEventBytes = 64 * 1024;

struct Terminal {
  std::mutex sessionMutex;  // guards sessionId, detached and kept against the reader
  std::string sessionId;
  bool detached = false;
  std::string kept;
  int64_t terminalId = 0;
  pid_t pid = -1;
  int master = -1;
  std::atomic<bool> stopping{false};
  std::atomic<bool> quiet{false};  // nothing more on the session's stream (unload)
  std::atomic<bool> ended{false};  // the reader has reaped the shell
  std::thread reader;
  std::mutex writeMutex;
  // Receipts may outlive the terminal: the UI releases them whenever it drops their events.
  std::shared_ptr<OutputWindow> window = OutputWindow::make();

  // Reads the shell's output until the pty hangs up, then reaps the shell and, unless the UI
  // closed it, reports its end with its exit code.
  void run() {
    std::vector<char> buffer(kEventBytes);
    Clock::time_point killAt{};
    bool hungUp = false;
    for (;;) {
      // A closing or detached terminal reads on: its output goes nowhere, or only into what it keeps.
      const bool room = stopping || quiet || isDetached() || window->waitForRoom(std::chrono::milliseconds(50));
      pollfd p{master, POLLIN, 0};
      const int ready = room ? ::poll(&p, 1, 50) : 0;
      if (ready > 0) {
        const ssize_t n = ::read(master, buffer.data(), buffer.size());
        if (n > 0) {
          size_t size = static_cast<size_t>(n);
          // Never waiting for more: what is not there yet goes with the next event.
          while (size < buffer.size()) {
            pollfd more{master, POLLIN, 0};
            if (::poll(&more, 1, 0) <= 0 || (more.revents & POLLIN) == 0) break;
            const ssize_t m = ::read(master, buffer.data() + size, buffer.size() - size);
            if (m <= 0) break;  // the next round sees the end again
            size += static_cast<size_t>(m);
          }
          std::lock_guard lock(sessionMutex);
          // The recent output is kept all along: a session that attaches later gets it replayed.
          keep(buffer.data(), size);
          if (!detached && !quiet) {
            emitEvent(sessionId, {{"name", "terminal_response"}, {"type", "data"}, {"terminal_id", terminalId},
                                  {"data", base64(buffer.data(), size)}},
                      window->send(size));
          }
          continue;
        }
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        break;  // EOF or EIO: every holder of the slave side is gone
      }
      if (ready < 0 && errno != EINTR) break;
      if (stopping) {
        if (!hungUp) {
          hungUp = true;
          ::kill(-pid, SIGHUP);
          ::kill(pid, SIGHUP);
          killAt = Clock::now() + std::chrono::seconds(1);
        } else if (Clock::now() >= killAt) {
          ::kill(-pid, SIGKILL);
          ::kill(pid, SIGKILL);
        }
      }
    }
    const int exitCode = reap();
    ended = true;
    std::lock_guard lock(sessionMutex);
    if (!stopping && !quiet && !detached) {
      emitEvent(sessionId, {{"name", "terminal_response"}, {"type", "closed"}, {"terminal_id", terminalId},
                            {"exit_code", exitCode}});
    }
  }

  bool isDetached() {
    std::lock_guard lock(sessionMutex);
    return detached;
  }

  void keep(const char* data, size_t size) {
    kept.append(data, size);
    if (kept.size() > kKeptOutputBytes) kept.erase(0, kept.size() - kKeptOutputBytes);
  }

  // The shell's exit code (128 + the signal for a shell killed by one).
  int reap() {
    int status = 0;
    const auto giveUp = Clock::now() + std::chrono::seconds(2);
    for (;;) {
      const pid_t done = ::waitpid(pid, &status, WNOHANG);
      if (done == pid) break;
      if (done < 0 && errno != EINTR) return -1;
      // The pty is gone but the shell lingers: it has no terminal left to serve.
      if (Clock::now() >= giveUp) ::kill(pid, SIGKILL);
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
  }

  void write(const std::string& data) {
    std::lock_guard lock(writeMutex);
    size_t done = 0;
    while (done < data.size()) {
      const ssize_t n = ::write(master, data.data() + done, data.size() - done);
      if (n > 0) {
        done += static_cast<size_t>(n);
      } else if (n < 0 && errno == EINTR) {
        continue;
      } else if (n < 0 && errno == EAGAIN) {
        pollfd p{master, POLLOUT, 0};
        if (::poll(&p, 1, 1000) <= 0) return;  // the shell reads nothing; drop the rest
      } else {
        return;
      }
    }
  }

  void stopAndJoin() {
    stopping = true;
    if (reader.joinable()) reader.join();
    if (master >= 0) ::close(master);
    master = -1;
  }
};

class Terminals {
 public:
  static Terminals& get() {
    static Terminals terminals;
    return terminals;
  }
  ~Terminals() {
    std::vector<std::unique_ptr<Terminal>> all;
    {
      std::lock_guard lock(mutex_);
      for (auto& [key, t] : open_) all.push_back(std::move(t));
      open_.clear();
    }
    for (auto& t : all) {
      t->quiet = true;
      t->stopAndJoin();
    }
    for (auto& [key, t] : detached_) {
      t->quiet = true;
      t->stopAndJoin();
    }
  }

  void endDetached() {
    std::vector<std::unique_ptr<Terminal>> ending;
    {
      std::lock_guard lock(mutex_);
      for (auto& [key, t] : detached_) ending.push_back(std::move(t));
      detached_.clear();
      persistent_.clear();
    }
    for (auto& t : ending) {
      t->quiet = true;
      t->stopAndJoin();
    }
  }

  bool persistent(const std::string& peerId) {
    std::lock_guard lock(mutex_);
    const auto it = persistent_.find(peerId);
    return it != persistent_.end() && it->second;
  }
  void togglePersistent(const std::string& peerId) {
    std::lock_guard lock(mutex_);
    persistent_[peerId] = !persistent_[peerId];
  }

  // "opened" for a terminal already running (the UI attached again) or a new shell.
  void open(const std::string& sessionId, int64_t terminalId, int rows, int cols) {
    reapEnded();
    // A terminal lives in a session: none for a session the core does not know (nor a stream to answer on).
    if (!Core::get().hasSession(sessionId)) return;
    const std::string peerId = Core::get().sessionPeer(sessionId);
    {
      std::lock_guard lock(mutex_);
      if (open_.count({sessionId, terminalId}) != 0) {
        emitOpened(sessionId, terminalId, true, "", persistentIdsLocked(peerId, terminalId));
        return;
      }
      const auto kept = detached_.find({peerId, terminalId});
      if (kept != detached_.end() && !kept->second->ended) {
        // The shell of an earlier session of this peer: it moves here with the output it kept.
        std::unique_ptr<Terminal> t = std::move(kept->second);
        detached_.erase(kept);
        Terminal* raw = t.get();
        open_[{sessionId, terminalId}] = std::move(t);
        std::lock_guard moving(raw->sessionMutex);
        raw->sessionId = sessionId;
        raw->detached = false;
        emitOpened(sessionId, terminalId, true, "", persistentIdsLocked(peerId, terminalId), true);
        if (!raw->kept.empty()) {
          emitEvent(sessionId, {{"name", "terminal_response"}, {"type", "data"}, {"terminal_id", terminalId},
                                {"data", base64(raw->kept.data(), raw->kept.size())}});
        }
        return;
      }
    }
    auto t = std::make_unique<Terminal>();
    t->sessionId = sessionId;
    t->terminalId = terminalId;
    const std::string error = start(*t, rows, cols);
    if (!error.empty()) {
      emitOpened(sessionId, terminalId, false, error);
      return;
    }
    {
      std::lock_guard lock(mutex_);
      emitOpened(sessionId, terminalId, true, "", persistentIdsLocked(peerId, terminalId));
    }
    Terminal* raw = t.get();
    {
      std::lock_guard lock(mutex_);
      open_[{sessionId, terminalId}] = std::move(t);
    }
    raw->reader = std::thread([raw] { raw->run(); });
  }

  void input(const std::string& sessionId, int64_t terminalId, const std::string& data) {
    std::lock_guard lock(mutex_);
    const auto it = open_.find({sessionId, terminalId});
    if (it != open_.end() && !it->second->stopping) it->second->write(data);
  }

  void resize(const std::string& sessionId, int64_t terminalId, int rows, int cols) {
    std::lock_guard lock(mutex_);
    const auto it = open_.find({sessionId, terminalId});
    if (it == open_.end() || rows < 1 || cols < 1) return;
    winsize ws{};
    ws.ws_row = static_cast<unsigned short>(std::min(rows, 0xFFFF));
    ws.ws_col = static_cast<unsigned short>(std::min(cols, 0xFFFF));
    ::ioctl(it->second->master, TIOCSWINSZ, &ws);
  }

  void close(const std::string& sessionId, int64_t terminalId) {
    std::unique_ptr<Terminal> t;
    {
      std::lock_guard lock(mutex_);
      const auto it = open_.find({sessionId, terminalId});
      if (it == open_.end()) return;
      t = std::move(it->second);
      open_.erase(it);
    }
    t->stopAndJoin();
  }

  void closeSession(const std::string& sessionId) {
    std::vector<std::unique_ptr<Terminal>> ending;
    const std::string peerId = Core::get().sessionPeer(sessionId);
    const bool keep = !peerId.empty() && persistent(peerId);
    {
      std::lock_guard lock(mutex_);
      for (auto it = open_.begin(); it != open_.end();) {
        if (it->first.first == sessionId && keep && !it->second->ended) {
          // Detached, not hung up: a later session of the peer attaches again.
          {
            std::lock_guard detaching(it->second->sessionMutex);
            it->second->detached = true;
          }
          auto& slot = detached_[{peerId, it->first.second}];
          if (slot) ending.push_back(std::move(slot));  // an older one of that id gives way
          slot = std::move(it->second);
          it = open_.erase(it);
        } else if (it->first.first == sessionId) {
          ending.push_back(std::move(it->second));
          it = open_.erase(it);
        } else {
          ++it;
        }
      }
    }
    for (auto& t : ending) {
      t->quiet = true;
      t->stopAndJoin();
    }
  }

 private:
  static void emitOpened(const std::string& sessionId, int64_t terminalId, bool success, const std::string& message,
                         const Json& persistentSessions = Json::array(), bool replay = false) {
    Json event{{"name", "terminal_response"}, {"type", "opened"}, {"terminal_id", terminalId},
               {"success", success}, {"message", message}, {"service_id", "stand-in"}};
    if (!persistentSessions.empty()) event["persistent_sessions"] = persistentSessions;
    if (replay) event["replay_terminal_output"] = true;
    emitEvent(sessionId, event);
  }

  // The peer's detached terminals still running, besides the one being opened.
  Json persistentIdsLocked(const std::string& peerId, int64_t except) {
    Json ids = Json::array();
    for (const auto& [key, t] : detached_)
      if (key.first == peerId && key.second != except && !t->ended) ids.push_back(key.second);
    return ids;
  }

  // Forks the shell on a new pty of the asked size; the error text, or "" once it runs.
  static std::string start(Terminal& t, int rows, int cols) {
    const std::string shell = userShell();
    const std::string folder = userFolder();
    // Everything the child needs is made before the fork: after it only async-signal-safe calls.
    std::vector<std::string> envText;
    for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
      if (std::strncmp(*e, "TERM=", 5) != 0) envText.emplace_back(*e);
    }
    envText.emplace_back("TERM=xterm-256color");
    std::vector<char*> envp;
    for (auto& s : envText) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::string arg0 = shell;
    char* argv[] = {arg0.data(), nullptr};
    const pid_t parent = ::getpid();

    winsize ws{};
    ws.ws_row = static_cast<unsigned short>(rows < 1 ? 24 : std::min(rows, 0xFFFF));
    ws.ws_col = static_cast<unsigned short>(cols < 1 ? 80 : std::min(cols, 0xFFFF));
    int master = -1;
    const pid_t pid = ::forkpty(&master, nullptr, nullptr, &ws);
    if (pid < 0) return std::string("Failed to start a shell: ") + std::strerror(errno);
    if (pid == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (::getppid() != parent) ::_exit(127);
      ::syscall(SYS_close_range, 3U, ~0U, 0U);
      for (int s = 1; s < NSIG; ++s) ::signal(s, SIG_DFL);
      sigset_t none;
      sigemptyset(&none);
      ::sigprocmask(SIG_SETMASK, &none, nullptr);
      if (::chdir(folder.c_str()) != 0 && ::chdir("/") != 0) ::_exit(127);
      ::execve(shell.c_str(), argv, envp.data());
      ::_exit(127);
    }
    ::fcntl(master, F_SETFD, FD_CLOEXEC);
    ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
    t.pid = pid;
    t.master = master;
    return "";
  }

  // Terminals whose shell ended on its own: their reader has finished, so they can go.
  void reapEnded() {
    std::vector<std::unique_ptr<Terminal>> ended;
    {
      std::lock_guard lock(mutex_);
      for (auto it = open_.begin(); it != open_.end();) {
        if (it->second->ended) {
          ended.push_back(std::move(it->second));
          it = open_.erase(it);
        } else {
          ++it;
        }
      }
    }
    for (auto& t : ended) t->stopAndJoin();
  }

  std::mutex mutex_;
  std::map<std::pair<std::string, int64_t>, std::unique_ptr<Terminal>> open_;
  // By peer id and terminal id: shells of closed sessions kept for the peer's next session.
  std::map<std::pair<std::string, int64_t>, std::unique_ptr<Terminal>> detached_;
  std::map<std::string, bool> persistent_;  // "terminal-persistent" per peer
};

}  // namespace

void closeSessionTerminals(const std::string& sessionId) { Terminals::get().closeSession(sessionId); }

void addTerminalHandlers(Core& core, std::unordered_map<std::string, Handler>& h) {
  auto none = [] { return Answer{Json()}; };
  // "terminal-persistent" belongs to the peer, so it outlives the session that set it.
  const Handler toggle = h["session_toggle_option"];
  h["session_toggle_option"] = [&core, toggle](const Request& r) {
    if (r.text("value") != "terminal-persistent") return toggle(r);
    Terminals::get().togglePersistent(core.sessionPeer(r.text("sessionId")));
    return Answer{Json()};
  };
  const Handler read = h["session_get_toggle_option_sync"];
  h["session_get_toggle_option"] = h["session_get_toggle_option_sync"] = [&core, read](const Request& r) {
    if (r.text("arg") != "terminal-persistent") return read(r);
    return Answer{Json(Terminals::get().persistent(core.sessionPeer(r.text("sessionId"))))};
  };
  h["session_open_terminal"] = [none](const Request& r) {
    Terminals::get().open(r.text("sessionId"), r.number("terminalId"), static_cast<int>(r.number("rows")),
                          static_cast<int>(r.number("cols")));
    return none();
  };
  h["session_send_terminal_input"] = [none](const Request& r) {
    Terminals::get().input(r.text("sessionId"), r.number("terminalId"), r.text("data"));
    return none();
  };
  h["session_resize_terminal"] = [none](const Request& r) {
    Terminals::get().resize(r.text("sessionId"), r.number("terminalId"), static_cast<int>(r.number("rows")),
                            static_cast<int>(r.number("cols")));
    return none();
  };
  h["session_close_terminal"] = [none](const Request& r) {
    Terminals::get().close(r.text("sessionId"), r.number("terminalId"));
    return none();
  };
}

}  // namespace kestrine::standin

extern "C" KESTRINE_CORE_EXPORT void kestrine_standin_end_detached_terminals(void) {
  kestrine::standin::Terminals::get().endDetached();
}
