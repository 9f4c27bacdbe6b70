#include "qvbs_http/tests/fake_servers.h"

#include <sodium.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <chrono>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl.hpp>

#include "qvb_common/rendezvous/rendezvous_message.h"
#include "qvb_common/rendezvous/stream_message_stream.h"
#include "qvb_common/tcp/byte_stream.h"
#include "support/tls_fakes.h"

namespace kestrine_test {

namespace net = boost::asio;
using net::ip::tcp;
namespace rv = qvb_common::rendezvous;

namespace {

// An io_context run by a thread of its own for as long as the object lives.
class ServerThread {
 public:
  ServerThread() : work_(net::make_work_guard(io_)), thread_([this] { io_.run(); }) {}
  ~ServerThread() { stop(); }
  // Ends the thread; pending work is dropped with the io_context later.
  void stop() {
    if (!thread_.joinable()) return;
    work_.reset();
    io_.stop();
    thread_.join();
  }
  net::io_context& io() { return io_; }

 private:
  net::io_context io_;
  net::executor_work_guard<net::io_context::executor_type> work_;
  std::thread thread_;
};

}  // namespace

struct FakeHttpServer::State {
  explicit State(std::optional<qvb_test::TestCert> cert) {
    if (cert) tls_ = qvb_test::server_context(*cert);
    acceptor_.emplace(threads_.io(), tcp::endpoint(net::ip::make_address("127.0.0.1"), 0));
    port_ = acceptor_->local_endpoint().port();
    net::co_spawn(threads_.io(), accept_loop(), [](std::exception_ptr) {});
  }
  ~State() { threads_.stop(); }

  net::awaitable<void> accept_loop() {
    for (;;) {
      tcp::socket socket = co_await acceptor_->async_accept(net::use_awaitable);
      const int n = ++connections_;
      Plan plan = Plan::Serve;
      {
        std::lock_guard lock(mutex_);
        if (plan_) plan = plan_(n);
      }
      if (plan == Plan::CloseAtOnce) {
        boost::system::error_code ec;
        socket.set_option(net::socket_base::linger(true, 0), ec);
        socket.close(ec);
        continue;
      }
      net::co_spawn(acceptor_->get_executor(), serve(std::move(socket)), [](std::exception_ptr) {});
    }
  }

  net::awaitable<void> serve(tcp::socket socket) {
    if (!tls_) {
      co_await serve_http(socket);
      co_return;
    }
    auto stream = std::make_unique<net::ssl::stream<tcp::socket>>(std::move(socket), *tls_);
    boost::system::error_code ec;
    co_await stream->async_handshake(net::ssl::stream_base::server, net::redirect_error(net::use_awaitable, ec));
    if (ec) {
      ++failed_handshakes_;
      co_return;
    }
    co_await serve_http(*stream);
    co_await stream->async_shutdown(net::redirect_error(net::use_awaitable, ec));
  }

  template <class Stream>
  net::awaitable<void> serve_http(Stream& stream) {
    std::string leftover;
    std::string head = co_await qvb_test::read_header(stream, leftover);
    SeenRequest seen;
    seen.head = head;
    seen.method = head.substr(0, head.find(' '));
    const auto target_start = head.find(' ') + 1;
    seen.target = head.substr(target_start, head.find(' ', target_start) - target_start);
    std::size_t length = 0;
    std::string lower = head;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (auto at = lower.find("\r\ncontent-length:"); at != std::string::npos)
      length = std::stoul(head.substr(at + 17));
    seen.body = leftover;
    if (seen.body.size() < length) seen.body += co_await qvb_test::read_n(stream, length - seen.body.size());
    Reply reply;
    {
      std::lock_guard lock(mutex_);
      requests_.push_back(seen);
      reply = handler_ ? handler_(seen) : reply_;
    }
    std::string out = "HTTP/1.1 " + std::to_string(reply.status) + " Status\r\n";
    for (auto& [name, value] : reply.headers) out += name + ": " + value + "\r\n";
    std::string body = seen.method == "HEAD" ? std::string() : reply.body;
    const bool stall = reply.stall_after_body_bytes && seen.method != "HEAD";
    if (stall) body.resize(std::min(body.size(), *reply.stall_after_body_bytes));
    out += "Content-Length: " + std::to_string(reply.body.size()) + "\r\nConnection: close\r\n\r\n" + body;
    co_await qvb_test::write_text(stream, out);
    if (stall) {
      char byte;
      boost::system::error_code ec;
      co_await stream.async_read_some(net::buffer(&byte, 1), net::redirect_error(net::use_awaitable, ec));
    }
  }

  ServerThread threads_;
  std::shared_ptr<net::ssl::context> tls_;
  std::optional<tcp::acceptor> acceptor_;
  std::uint16_t port_ = 0;
  std::mutex mutex_;
  Reply reply_;
  std::function<Plan(int)> plan_;
  std::function<Reply(const SeenRequest&)> handler_;
  std::vector<SeenRequest> requests_;
  std::atomic<int> connections_{0};
  std::atomic<int> failed_handshakes_{0};
};

FakeHttpServer::FakeHttpServer(std::optional<qvb_test::TestCert> cert)
    : state_(std::make_unique<State>(std::move(cert))) {}
FakeHttpServer::~FakeHttpServer() = default;

std::string FakeHttpServer::url(std::string_view path_and_query) const {
  return std::string(state_->tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(state_->port_) +
         std::string(path_and_query);
}
std::uint16_t FakeHttpServer::port() const { return state_->port_; }

void FakeHttpServer::set_reply(Reply reply) {
  std::lock_guard lock(state_->mutex_);
  state_->reply_ = std::move(reply);
}
void FakeHttpServer::set_handler(std::function<Reply(const SeenRequest&)> handler) {
  std::lock_guard lock(state_->mutex_);
  state_->handler_ = std::move(handler);
}
void FakeHttpServer::set_plan(std::function<Plan(int)> plan) {
  std::lock_guard lock(state_->mutex_);
  state_->plan_ = std::move(plan);
}

int FakeHttpServer::connections() const { return state_->connections_; }
int FakeHttpServer::failed_handshakes() const { return state_->failed_handshakes_; }
std::vector<SeenRequest> FakeHttpServer::requests() {
  std::lock_guard lock(state_->mutex_);
  return state_->requests_;
}

RendezvousKey::RendezvousKey()
    : public_key(crypto_sign_PUBLICKEYBYTES), secret_key(crypto_sign_SECRETKEYBYTES) {
  crypto_sign_keypair(public_key.data(), secret_key.data());
}

std::string RendezvousKey::text() const {
  std::string out(sodium_base64_ENCODED_LEN(public_key.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), public_key.data(), public_key.size(), sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);
  return out;
}

struct FakeRendezvousServer::State {
  explicit State(Mode mode) : mode_(mode) {
    acceptor_.emplace(threads_.io(), tcp::endpoint(net::ip::make_address("127.0.0.1"), 0));
    port_ = acceptor_->local_endpoint().port();
    net::co_spawn(threads_.io(), accept_loop(), [](std::exception_ptr) {});
  }
  ~State() { threads_.stop(); }

  static rv::Deadline soon() { return std::chrono::steady_clock::now() + std::chrono::seconds(5); }

  net::awaitable<void> accept_loop() {
    for (;;) {
      tcp::socket socket = co_await acceptor_->async_accept(net::use_awaitable);
      ++connections_;
      net::co_spawn(acceptor_->get_executor(), serve(std::move(socket)), [](std::exception_ptr) {});
    }
  }

  net::awaitable<void> serve(tcp::socket socket) {
    // The server's end as the same framed TCP stream the service's end is.
    const auto local = socket.local_endpoint();
    rv::StreamMessageStream stream(qvb_common::stream::Stream(qvb_common::tcp::TcpTransport(
        std::make_unique<qvb_common::tcp::SocketStream>(std::move(socket)), local)));
    if (mode_ == Mode::Secure) {
      if (!co_await key_exchange(stream)) co_return;
    } else {
      rv::HttpProxyResponse hello;
      hello.set_status(200);
      if (!co_await stream.send(rv::RendezvousMessage(std::move(hello)))) co_return;
    }
    auto frame = co_await stream.next(soon());
    if (!frame || !*frame) co_return;
    auto message = rv::rendezvous_message_parse((**frame).bytes());
    if (!message) co_return;
    if (auto* request = message->get<rv::HttpProxyRequest>()) {
      SeenProxyRequest seen{std::string(request->method()), std::string(request->url()), {},
                            std::string(request->body()), stream.has_key()};
      for (std::size_t i = 0; i < request->headers_size(); ++i)
        seen.headers.emplace_back(std::string(request->headers(i).name()), std::string(request->headers(i).value()));
      std::lock_guard lock(mutex_);
      requests_.push_back(std::move(seen));
    }
    Answer answer;
    rv::HttpProxyResponse response;
    {
      std::lock_guard lock(mutex_);
      answer = answer_;
      response.set_status(status_);
      response.set_body(body_);
      response.set_error(error_);
    }
    if (answer == Answer::CloseWithoutResponse) co_return;
    if (answer == Answer::Silent) {
      co_await stream.next(std::chrono::steady_clock::now() + std::chrono::minutes(1));
      co_return;
    }
    if (answer == Answer::OtherMessage) {
      rv::KeyExchange other;
      co_await stream.send(rv::RendezvousMessage(std::move(other)));
    } else {
      co_await stream.send(rv::RendezvousMessage(std::move(response)));
    }
    // Let the client read before the connection goes.
    co_await stream.next(soon());
  }

  net::awaitable<bool> key_exchange(rv::StreamMessageStream& stream) {
    std::array<std::uint8_t, crypto_box_PUBLICKEYBYTES> ephemeral_public{};
    std::array<std::uint8_t, crypto_box_SECRETKEYBYTES> ephemeral_secret{};
    crypto_box_keypair(ephemeral_public.data(), ephemeral_secret.data());
    std::vector<std::uint8_t> signed_key(ephemeral_public.size() + crypto_sign_BYTES);
    unsigned long long length = 0;
    crypto_sign(signed_key.data(), &length, ephemeral_public.data(), ephemeral_public.size(), key_.secret_key.data());
    rv::KeyExchange offer;
    offer.add_keys(signed_key);
    offer.set_version(0);
    if (!co_await stream.send(rv::RendezvousMessage(std::move(offer)))) co_return false;
    auto frame = co_await stream.next(soon());
    if (!frame || !*frame) co_return false;
    auto reply = rv::rendezvous_message_parse((**frame).bytes());
    if (!reply || !reply->get<rv::KeyExchange>()) co_return false;
    const auto& keys = reply->get<rv::KeyExchange>()->keys();
    if (keys.size() != 2 || keys[0].size() != 32 || keys[1].size() != 48) co_return false;
    qvb_common::stream::StreamKey stream_key{};
    const std::array<std::uint8_t, crypto_box_NONCEBYTES> nonce{};
    if (crypto_box_open_easy(stream_key.data(), reinterpret_cast<const std::uint8_t*>(keys[1].data()), 48, nonce.data(),
                             reinterpret_cast<const std::uint8_t*>(keys[0].data()), ephemeral_secret.data()) != 0)
      co_return false;
    qvb_common::stream::KeyExchangeParams params{
        std::vector<std::uint8_t>(keys[0].begin(), keys[0].end()),
        std::vector<std::uint8_t>(ephemeral_public.begin(), ephemeral_public.end()), 0, 0};
    co_return stream.set_stream_key(stream_key, false, params).has_value();
  }

  Mode mode_;
  ServerThread threads_;
  RendezvousKey key_;
  std::optional<tcp::acceptor> acceptor_;
  std::uint16_t port_ = 0;
  std::mutex mutex_;
  int status_ = 200;
  std::string body_ = "{}";
  std::string error_;
  Answer answer_ = Answer::Response;
  std::vector<SeenProxyRequest> requests_;
  std::atomic<int> connections_{0};
};

FakeRendezvousServer::FakeRendezvousServer(Mode mode) : state_(std::make_unique<State>(mode)) {}
FakeRendezvousServer::~FakeRendezvousServer() = default;

std::string FakeRendezvousServer::address() const { return "127.0.0.1:" + std::to_string(state_->port_); }
const RendezvousKey& FakeRendezvousServer::key() const { return state_->key_; }

void FakeRendezvousServer::set_response(int status, std::string body, std::string error) {
  std::lock_guard lock(state_->mutex_);
  state_->status_ = status;
  state_->body_ = std::move(body);
  state_->error_ = std::move(error);
}
void FakeRendezvousServer::set_answer(Answer answer) {
  std::lock_guard lock(state_->mutex_);
  state_->answer_ = answer;
}
int FakeRendezvousServer::connections() const { return state_->connections_; }
std::vector<SeenProxyRequest> FakeRendezvousServer::requests() {
  std::lock_guard lock(state_->mutex_);
  return state_->requests_;
}

}  // namespace kestrine_test
