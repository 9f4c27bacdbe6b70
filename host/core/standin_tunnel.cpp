// One thread per tunnel: it polls its listener, a wake-up pipe and both ends of every connection,
// and copies what one end sends to the other, a buffer at a time, half-closes included.
#include "standin_tunnel.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace kestrine::standin::tunnels {

namespace {

constexpr size_t kChunk = 64 * 1024;

// One direction of a connection.
struct Half {
  std::string buffer;  // read from one end, not yet written to the other
  bool ended = false;  // the reading end sent its last byte
  bool shut = false;   // and the writing end was told so
};

struct Link {
  int client = -1;
  int remote = -1;
  bool connected = false;
  addrinfo* addresses = nullptr;
  addrinfo* next = nullptr;  // the address to try when the current one fails
  Half up;                   // client to remote
  Half down;                 // remote to client
  Link() = default;
  Link(const Link&) = delete;
  Link& operator=(const Link&) = delete;
  ~Link() {
    if (client >= 0) ::close(client);
    if (remote >= 0) ::close(remote);
    if (addresses != nullptr) freeaddrinfo(addresses);
  }
};

// Starts a connection to the next address; false when none is left.
bool connectNext(Link& l) {
  if (l.remote >= 0) ::close(l.remote);
  l.remote = -1;
  while (l.next != nullptr) {
    const addrinfo* a = l.next;
    l.next = a->ai_next;
    const int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
    if (fd < 0) continue;
    if (::connect(fd, a->ai_addr, a->ai_addrlen) == 0 || errno == EINPROGRESS) {
      l.remote = fd;
      return true;
    }
    ::close(fd);
  }
  return false;
}

// Moves one buffer's worth from `from` to `to`; false when the connection is broken.
bool pump(int from, short fromEvents, int to, short toEvents, Half& h) {
  if (h.buffer.empty() && !h.ended && (fromEvents & (POLLIN | POLLHUP | POLLERR)) != 0) {
    char data[kChunk];
    const ssize_t n = ::recv(from, data, sizeof data, 0);
    if (n > 0) {
      h.buffer.assign(data, static_cast<size_t>(n));
    } else if (n == 0) {
      h.ended = true;
    } else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
      return false;
    }
  }
  if (!h.buffer.empty() && (toEvents & (POLLOUT | POLLHUP | POLLERR)) != 0) {
    const ssize_t n = ::send(to, h.buffer.data(), h.buffer.size(), MSG_NOSIGNAL);
    if (n > 0) {
      h.buffer.erase(0, static_cast<size_t>(n));
    } else if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
      return false;
    }
  }
  if (h.ended && h.buffer.empty() && !h.shut) {
    ::shutdown(to, SHUT_WR);
    h.shut = true;
  }
  return true;
}

short wants(const Half& reading, const Half& writing) {
  short events = 0;
  if (reading.buffer.empty() && !reading.ended) events |= POLLIN;
  if (!writing.buffer.empty()) events |= POLLOUT;
  return events;
}

class Tunnel {
 public:
  Tunnel(std::string owner, int listener, std::string host, int port)
      : owner_(std::move(owner)), listener_(listener), host_(std::move(host)), port_(std::to_string(port)) {}
  ~Tunnel() {
    stop();
    ::close(listener_);
  }
  Tunnel(const Tunnel&) = delete;
  Tunnel& operator=(const Tunnel&) = delete;

  bool start() {
    if (::pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) return false;
    thread_ = std::thread([this] { run(); });
    return true;
  }
  const std::string& owner() const { return owner_; }

 private:
  void stop() {
    if (thread_.joinable()) {
      const char byte = 0;
      while (::write(wake_[1], &byte, 1) < 0 && errno == EINTR) {
      }
      thread_.join();
    }
    for (int& fd : wake_) {
      if (fd >= 0) ::close(fd);
      fd = -1;
    }
  }

  void accept() {
    const int client = ::accept4(listener_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (client < 0) return;
    auto link = std::make_unique<Link>();
    link->client = client;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    // Resolved for each connection, as a peer would: the name may point elsewhere by now.
    if (::getaddrinfo(host_.c_str(), port_.c_str(), &hints, &link->addresses) != 0) return;
    link->next = link->addresses;
    if (connectNext(*link)) links_.push_back(std::move(link));
  }

  void run() {
    std::vector<pollfd> fds;
    while (true) {
      fds.clear();
      fds.push_back({wake_[0], POLLIN, 0});
      fds.push_back({listener_, POLLIN, 0});
      for (const auto& l : links_) {
        if (!l->connected) {
          fds.push_back({l->client, 0, 0});
          fds.push_back({l->remote, POLLOUT, 0});
        } else {
          fds.push_back({l->client, wants(l->up, l->down), 0});
          fds.push_back({l->remote, wants(l->down, l->up), 0});
        }
      }
      if (::poll(fds.data(), fds.size(), -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (fds[0].revents != 0) return;
      size_t i = 2;
      for (auto it = links_.begin(); it != links_.end(); i += 2) {
        Link& l = **it;
        const short clientEvents = fds[i].revents;
        const short remoteEvents = fds[i + 1].revents;
        bool keep = true;
        if (!l.connected) {
          if ((clientEvents & (POLLHUP | POLLERR)) != 0) {
            keep = false;  // the client gave up while the remote end was being reached
          } else if (remoteEvents != 0) {
            int error = 0;
            socklen_t size = sizeof error;
            if (::getsockopt(l.remote, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0) {
              l.connected = true;
            } else {
              keep = connectNext(l);  // refused there: the next address, if any
            }
          }
        } else {
          keep = pump(l.client, clientEvents, l.remote, remoteEvents, l.up) &&
                 pump(l.remote, remoteEvents, l.client, clientEvents, l.down) && !(l.up.shut && l.down.shut);
        }
        it = keep ? std::next(it) : links_.erase(it);
      }
      if ((fds[1].revents & POLLIN) != 0) accept();
    }
  }

  std::string owner_;
  int listener_;
  std::string host_;
  std::string port_;
  int wake_[2] = {-1, -1};
  std::thread thread_;
  std::list<std::unique_ptr<Link>> links_;  // only the tunnel's thread touches them
};

struct Registry {
  std::mutex lock;
  std::map<int, std::unique_ptr<Tunnel>> byPort;
};

Registry& registry() {
  static Registry r;
  return r;
}

}  // namespace

std::string open(const std::string& owner, int localPort, const std::string& remoteHost, int remotePort) {
  const std::string port = std::to_string(localPort);
  Registry& r = registry();
  std::lock_guard guard(r.lock);
  if (r.byPort.count(localPort) != 0) return "Local port " + port + " is already forwarded";
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::string("No socket for the tunnel: ") + std::strerror(errno);
  // A port left in TIME_WAIT by an earlier tunnel can be listened on again; a listening one cannot.
  const int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(localPort));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, SOMAXCONN) != 0) {
    const int error = errno;
    ::close(fd);
    if (error == EADDRINUSE) return "Local port " + port + " is already in use on this computer";
    if (error == EACCES) return "Local port " + port + " needs administrator rights on this computer";
    return "Cannot listen on local port " + port + ": " + std::strerror(error);
  }
  auto tunnel = std::make_unique<Tunnel>(owner, fd, remoteHost, remotePort);
  if (!tunnel->start()) return std::string("Cannot start the tunnel: ") + std::strerror(errno);
  r.byPort[localPort] = std::move(tunnel);
  return {};
}

void close(const std::string& owner, int localPort) {
  std::unique_ptr<Tunnel> gone;
  {
    Registry& r = registry();
    std::lock_guard guard(r.lock);
    const auto it = r.byPort.find(localPort);
    if (it == r.byPort.end() || it->second->owner() != owner) return;
    gone = std::move(it->second);
    r.byPort.erase(it);
  }
  // Stopped outside the lock: its thread never takes it.
}

void closeAll(const std::string& owner) {
  std::vector<std::unique_ptr<Tunnel>> gone;
  Registry& r = registry();
  std::lock_guard guard(r.lock);
  for (auto it = r.byPort.begin(); it != r.byPort.end();) {
    if (it->second->owner() == owner) {
      gone.push_back(std::move(it->second));
      it = r.byPort.erase(it);
    } else {
      ++it;
    }
  }
}

bool listening(int localPort) {
  Registry& r = registry();
  std::lock_guard guard(r.lock);
  return r.byPort.count(localPort) != 0;
}

}  // namespace kestrine::standin::tunnels
