#include "loopback_host.h"

#include <httplib.h>

#include <functional>
#include <future>
#include <random>
#include <thread>

#include "bridge_protocol.h"
#include "bridge_script.h"
#include "page_files.h"

namespace launcher {

namespace {

constexpr const char* kCookieName = "launcher_token";

std::string random_token() {
  std::random_device device;
  static constexpr char kHex[] = "0123456789abcdef";
  std::string token;
  for (int i = 0; i < 32; ++i) token += kHex[device() & 0xF];
  return token;
}

bool same_secret(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

std::string cookie_value(const httplib::Request& request, std::string_view name) {
  const std::string cookies = request.get_header_value("Cookie");
  std::size_t at = 0;
  while (at < cookies.size()) {
    auto end = cookies.find(';', at);
    if (end == std::string::npos) end = cookies.size();
    std::string_view pair(cookies.data() + at, end - at);
    while (!pair.empty() && pair.front() == ' ') pair.remove_prefix(1);
    if (pair.size() > name.size() && pair.substr(0, name.size()) == name && pair[name.size()] == '=') {
      return std::string(pair.substr(name.size() + 1));
    }
    at = end + 1;
  }
  return {};
}

// The bridge's transport here: POST /__bridge/invoke on the page's own origin.
std::string loopback_bridge_script() {
  return bridge_script(
      "function (body) {\n"
      "    return fetch('/__bridge/invoke', { method: 'POST', credentials: 'same-origin',\n"
      "      headers: { 'Content-Type': 'application/json' }, body: body })\n"
      "      .then(function (r) { if (!r.ok) throw 'HTTP ' + r.status; return r.text(); });\n"
      "  }");
}

// The host has no window and so no built-in commands: every call goes to the dispatcher, as a launcher
// command from the window's own page does.
void answer_loopback_call(const CommandDispatcher& dispatcher, const std::string& call_text,
                          const std::function<void(std::string)>& answer) {
  const auto call = decode_bridge_call(call_text);
  if (!call) return answer(bridge_answer(tl::unexpected(std::string(bridge_text::kMalformedCall))));
  dispatch_bridge_call(dispatcher, *call, answer);
}

std::string with_bridge(std::string html) {
  const std::string tag = "<script src=\"/__bridge.js\"></script>";
  const auto head = html.find("<head>");
  html.insert(head == std::string::npos ? 0 : head + 6, tag);
  return html;
}

}  // namespace

struct LoopbackHost::Impl {
  const CommandDispatcher& dispatcher;
  httplib::Server server;
  std::thread thread;
  std::string token = random_token();
  int port = 0;

  explicit Impl(const CommandDispatcher& d) : dispatcher(d) {}

  std::string host_header() const { return "127.0.0.1:" + std::to_string(port); }

  bool authorised(const httplib::Request& request) const {
    // The Host check keeps a rebinding page on another name away even if it learnt the port.
    if (request.get_header_value("Host") != host_header()) return false;
    const std::string presented = request.has_param("token") ? request.get_param_value("token")
                                                             : cookie_value(request, kCookieName);
    return same_secret(presented, token);
  }

  void routes() {
    server.Post("/__bridge/invoke", [this](const httplib::Request& request, httplib::Response& response) {
      const std::string origin = request.get_header_value("Origin");
      if (!authorised(request) || origin != "http://" + host_header()) {
        response.status = 403;
        return;
      }
      std::promise<std::string> answer;
      auto future = answer.get_future();
      auto shared = std::make_shared<std::promise<std::string>>(std::move(answer));
      answer_loopback_call(dispatcher, request.body, [shared](std::string text) { shared->set_value(std::move(text)); });
      response.set_content(future.get(), "application/json; charset=utf-8");
    });
    server.Get("/__bridge.js", [this](const httplib::Request& request, httplib::Response& response) {
      if (!authorised(request)) {
        response.status = 403;
        return;
      }
      response.set_content(loopback_bridge_script(), "text/javascript; charset=utf-8");
    });
    server.Get(R"(/.*)", [this](const httplib::Request& request, httplib::Response& response) {
      if (!authorised(request)) {
        response.status = 403;
        return;
      }
      auto page = serve_page_file(request.path);
      if (!page) {
        response.status = 404;
        return;
      }
      if (request.has_param("token")) {
        response.set_header("Set-Cookie", std::string(kCookieName) + "=" + token + "; Path=/; HttpOnly; SameSite=Strict");
      }
      if (page->content_type.rfind("text/html", 0) == 0) page->bytes = with_bridge(std::move(page->bytes));
      response.set_content(std::move(page->bytes), page->content_type.c_str());
    });
  }
};

LoopbackHost::LoopbackHost(const CommandDispatcher& dispatcher) : impl_(std::make_unique<Impl>(dispatcher)) {}

LoopbackHost::~LoopbackHost() { stop(); }

bool LoopbackHost::start() {
  impl_->routes();
  impl_->port = impl_->server.bind_to_any_port("127.0.0.1");
  if (impl_->port <= 0) return false;
  impl_->thread = std::thread([this] { impl_->server.listen_after_bind(); });
  return true;
}

void LoopbackHost::stop() {
  if (!impl_->thread.joinable()) return;
  impl_->server.stop();
  impl_->thread.join();
}

int LoopbackHost::port() const { return impl_->port; }
const std::string& LoopbackHost::token() const { return impl_->token; }
std::string LoopbackHost::origin() const { return "http://127.0.0.1:" + std::to_string(impl_->port); }
std::string LoopbackHost::entry_url() const { return origin() + "/?token=" + impl_->token; }

}  // namespace launcher
