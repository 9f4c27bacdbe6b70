#pragma once
// Loopback fakes for the HTTP client and API tests, each on an io_context thread of its own so
// that blocking clients can talk to them: an HTTP(S) server that records what it was asked and
// follows a per-connection plan, and a rendezvous server that does the signed key exchange and
// answers one proxied request. Their coroutines live in fake_servers.cpp, compiled once.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/net_fakes.h"
#include "support/test_certs.h"
#include "support/test_files.h"

namespace kestrine_test {

struct SeenRequest {
  std::string method;
  std::string target;
  std::string head;  // request line and headers as received
  std::string body;
};

struct Reply {
  int status = 200;
  std::string body = "{}";
  std::vector<std::pair<std::string, std::string>> headers;
  // Sends the head and this many bytes of the body, then nothing more until the client leaves.
  std::optional<std::size_t> stall_after_body_bytes = std::nullopt;
};

inline Reply reply(int status, std::string body) {
  Reply r;
  r.status = status;
  r.body = std::move(body);
  return r;
}

enum class Plan { Serve, CloseAtOnce };

class FakeHttpServer {
 public:
  // TLS with `cert` when given, else plain HTTP.
  explicit FakeHttpServer(std::optional<qvb_test::TestCert> cert = std::nullopt);
  ~FakeHttpServer();
  FakeHttpServer(const FakeHttpServer&) = delete;
  FakeHttpServer& operator=(const FakeHttpServer&) = delete;

  std::string url(std::string_view path_and_query = "/") const;
  std::uint16_t port() const;

  void set_reply(Reply reply);
  // Answers each request instead of the fixed reply.
  void set_handler(std::function<Reply(const SeenRequest&)> handler);
  // Connections counted from 1.
  void set_plan(std::function<Plan(int)> plan);

  int connections() const;
  int failed_handshakes() const;
  std::vector<SeenRequest> requests();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Ed25519 key of a fake rendezvous server and its base64 text.
struct RendezvousKey {
  std::vector<std::uint8_t> public_key;
  std::vector<std::uint8_t> secret_key;
  RendezvousKey();
  std::string text() const;
};

struct SeenProxyRequest {
  std::string method;
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  bool encrypted = false;
};

class FakeRendezvousServer {
 public:
  enum class Mode {
    Secure,         // signed key exchange, then one proxied request
    NoKeyExchange,  // opens with another message; whatever follows is recorded in the clear
  };
  // Silent: reads the request, then answers nothing until the client goes.
  enum class Answer { Response, CloseWithoutResponse, OtherMessage, Silent };

  explicit FakeRendezvousServer(Mode mode = Mode::Secure);
  ~FakeRendezvousServer();
  FakeRendezvousServer(const FakeRendezvousServer&) = delete;
  FakeRendezvousServer& operator=(const FakeRendezvousServer&) = delete;

  std::string address() const;
  const RendezvousKey& key() const;

  void set_response(int status, std::string body, std::string error = {});
  void set_answer(Answer answer);
  int connections() const;
  std::vector<SeenProxyRequest> requests();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace kestrine_test
