#pragma once

#include <httplib.h>

#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/closed_port.h"

namespace launcher_test {

// An account server on 127.0.0.1 for the launcher's client: replies are scripted per "METHOD /path", every
// request is recorded, and a POST /api/ab that succeeds replaces the book that GET /api/ab answers.
class FakeAccountServer {
 public:
  struct Reply {
    int status = 200;
    std::string body;
    std::map<std::string, std::string> headers;
  };
  struct Seen {
    std::string method;
    std::string path;   // with the query, as sent
    std::string authorization;  // "(none)" when the header was absent
    std::string content_type;
    std::string accept;
    std::string user_agent;
    std::string body;
  };

  FakeAccountServer() {
    auto handle = [this](const httplib::Request& request, httplib::Response& response) {
      std::string query;
      for (const auto& [key, value] : request.params) query += (query.empty() ? "?" : "&") + key + "=" + value;
      Reply reply;
      {
        std::lock_guard lock(mutex_);
        seen_.push_back({request.method, request.path + query,
                         request.has_header("Authorization") ? request.get_header_value("Authorization") : "(none)",
                         request.get_header_value("Content-Type"), request.get_header_value("Accept"),
                         request.has_header("User-Agent") ? request.get_header_value("User-Agent") : "(none)",
                         request.body});
        const auto it = replies_.find(request.method + " " + request.path);
        if (it == replies_.end()) {
          reply = {404, "{\"error\":\"not scripted\"}", {}};
        } else {
          reply = it->second;
          if (request.method == "POST" && request.path == "/api/ab" && reply.status == 200) {
            // The server keeps what it was given: the next read answers it.
            replies_["GET /api/ab"] = {200, request.body, {}};
          }
        }
      }
      response.status = reply.status;
      for (const auto& [name, value] : reply.headers) response.set_header(name, value);
      if (!reply.body.empty() || reply.status != 204) response.set_content(reply.body, "application/json");
    };
    server_.Get(".*", handle);
    server_.Post(".*", handle);
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~FakeAccountServer() {
    server_.stop();
    thread_.join();
  }
  FakeAccountServer(const FakeAccountServer&) = delete;
  FakeAccountServer& operator=(const FakeAccountServer&) = delete;

  void on(const std::string& method_and_path, Reply reply) {
    std::lock_guard lock(mutex_);
    replies_[method_and_path] = std::move(reply);
  }
  std::vector<Seen> seen() const {
    std::lock_guard lock(mutex_);
    return seen_;
  }
  std::vector<Seen> seen(const std::string& method, const std::string& path_prefix) const {
    std::vector<Seen> out;
    for (auto& request : seen()) {
      if (request.method == method && request.path.rfind(path_prefix, 0) == 0) out.push_back(request);
    }
    return out;
  }
  void forget_seen() {
    std::lock_guard lock(mutex_);
    seen_.clear();
  }
  int port() const { return port_; }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  mutable std::mutex mutex_;
  std::map<std::string, Reply> replies_;
  std::vector<Seen> seen_;
};

using qvb_test::closed_port;

}  // namespace launcher_test
