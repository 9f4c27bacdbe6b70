// Opening a WebSocket connection with its chain of TLS attempts, and the frame send and
// receive over it. Beast does the WebSocket protocol over our byte streams.
#include <utility>

#include "qvb_common/websocket/websocket_transport.h"

#include <algorithm>
#include <limits>

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/http/field.hpp>
#include <boost/beast/websocket.hpp>

#include "qvb_common/log.h"
#include "qvb_common/proxy/proxy_tunnel.h"
#include "qvb_common/stream/net_io_error.h"
#include "qvb_common/tcp/deadline.h"
#include "qvb_common/tcp/transport_settings.h"
#include "qvb_common/tls/tls_cache.h"
#include "qvb_common/tls/tls_stacks.h"
#include "qvb_common/url_host.h"
#include "qvb_common/websocket/flush_before_read_stream.h"
#include "websocket/byte_stream_adapter.h"

namespace qvb_common::websocket {

namespace beast = boost::beast;
namespace ws = beast::websocket;
namespace http = beast::http;
using detail::ByteStreamAdapter;
using qvb_common::tcp::error_code;
using Endpoint = net::ip::tcp::endpoint;
using tls::TlsType;
using WsStream = ws::stream<ByteStreamAdapter>;
using Clock = std::chrono::steady_clock;

namespace detail {

net::awaitable<std::size_t> TunnelTlsStream::read_some(net::mutable_buffer buffer, error_code& ec) {
  ec = {};
  co_return co_await stream_.async_read_some(buffer, net::redirect_error(net::use_awaitable, ec));
}

net::awaitable<std::size_t> TunnelTlsStream::write_some(net::const_buffer buffer, error_code& ec) {
  ec = {};
  co_return co_await stream_.async_write_some(buffer, net::redirect_error(net::use_awaitable, ec));
}

}  // namespace detail

namespace {

// Largest message a receive accepts; frames of the stream are far smaller in practice.
constexpr std::size_t kMaxMessageSize = 64u << 20;

// The receive waiting without a deadline for the read in flight. The read's completion owns it
// and resumes the receive at once, without a timer or another pass through the I/O loop; a
// read dropped with its I/O service drops the waiting receive with it.
struct ReadWaiter {
  explicit ReadWaiter(net::any_io_executor executor) : executor(std::move(executor)) {}
  net::any_io_executor executor;
  std::optional<net::any_completion_handler<void(error_code)>> handler;

  std::optional<net::any_completion_handler<void(error_code)>> take() {
    auto h = std::move(handler);
    handler.reset();
    return h;
  }
};

// The message being received, as the dynamic buffer Beast reads into: its payload lands in
// the frame handed to the caller, without a copy from a buffer of Beast's.
class FrameBuffer {
 public:
  using const_buffers_type = net::const_buffer;
  using mutable_buffers_type = net::mutable_buffer;

  std::size_t size() const noexcept { return frame_.size(); }
  std::size_t max_size() const noexcept { return std::numeric_limits<std::size_t>::max(); }
  std::size_t capacity() const noexcept { return frame_.capacity(); }
  const_buffers_type data() const noexcept { return {frame_.data(), frame_.size()}; }
  mutable_buffers_type prepare(std::size_t n) {
    frame_.reserve(n);
    return {frame_.data() + frame_.size(), n};
  }
  void commit(std::size_t n) { frame_.commit(std::min(n, frame_.spare_capacity())); }
  void consume(std::size_t n) { frame_.advance(std::min(n, frame_.size())); }
  // The message received so far; the buffer starts the next one empty.
  BytesMut take() noexcept { return std::move(frame_); }

 private:
  BytesMut frame_;
};

// One receive in progress. It outlives a receive that gave up at its deadline, so the message it
// brings is kept for the next receive.
struct PendingRead {
  explicit PendingRead(const net::any_io_executor& executor) : wake(executor) {}
  FrameBuffer buffer;
  bool in_flight = false;
  bool done = false;
  // The stream has ended: every later receive gives the end without reading again.
  bool ended = false;
  error_code ec;
  // For a receive with a deadline.
  net::steady_timer wake;
  // For one without; set while a read is in flight.
  std::weak_ptr<ReadWaiter> waiter;
};

// Suspends until the read in flight completes or the wait is cancelled (operation_aborted).
template <class Token>
auto async_wait_for_read(std::weak_ptr<ReadWaiter> waiter, Token&& token) {
  return net::async_initiate<Token, void(error_code)>(
      [](auto handler, std::weak_ptr<ReadWaiter> weak) {
        auto owner = weak.lock();
        if (!owner) {
          // The read already finished: nothing to wait for.
          auto executor = net::get_associated_executor(handler);
          net::post(executor, [h = std::move(handler)]() mutable { std::move(h)(error_code{}); });
          return;
        }
        auto slot = net::get_associated_cancellation_slot(handler);
        if (slot.is_connected()) {
          slot.assign([weak](net::cancellation_type) {
            auto waiting = weak.lock();
            if (!waiting) return;
            auto h = waiting->take();
            if (!h) return;
            // Never resumed from inside the cancellation itself.
            net::post(waiting->executor,
                      [h = std::move(*h)]() mutable { std::move(h)(net::error::operation_aborted); });
          });
        }
        owner->handler.emplace(std::move(handler));
      },
      token, std::move(waiter));
}

}  // namespace

struct WebSocketTransport::Connection : std::enable_shared_from_this<Connection> {
  Connection(net::any_io_executor executor, std::unique_ptr<tcp::ByteStream> stream)
      : ws(ByteStreamAdapter(executor, std::move(stream))),
        pending(std::make_shared<PendingRead>(executor)),
        send_watch(executor) {}

  // Bounds the send in progress by its deadline. One timer serves every send: it is armed when
  // none is waiting and, when it fires before the current deadline, waits again until then, so
  // a stream of quick sends does not arm and cancel a timer (and reprogram the kernel's) each.
  void watch_send(Clock::duration limit) {
    send_deadline = Clock::now() + limit;
    sending = true;
    send_expired = false;
    if (!send_watch_armed) arm_send_watch();
  }
  void arm_send_watch() {
    send_watch_armed = true;
    send_watch.expires_at(send_deadline);
    send_watch.async_wait([weak = weak_from_this()](error_code ec) {
      auto self = weak.lock();
      if (!self) return;
      self->send_watch_armed = false;
      if (ec || !self->sending) return;
      if (Clock::now() < self->send_deadline) return self->arm_send_watch();
      // The message is left half sent: the connection is closed, which ends the write.
      self->send_expired = true;
      self->ws.next_layer().close();
    });
  }

  WsStream ws;
  std::shared_ptr<PendingRead> pending;
  net::steady_timer send_watch;
  bool send_watch_armed = false;
  bool sending = false;
  bool send_expired = false;
  Clock::time_point send_deadline;
};

WebSocketTransport::WebSocketTransport(std::unique_ptr<Connection> connection, Endpoint local_address,
                                       std::uint64_t send_timeout_ms)
    : send_timeout_ms(send_timeout_ms), connection_(std::move(connection)), local_address_(local_address) {}
WebSocketTransport::WebSocketTransport(WebSocketTransport&&) noexcept = default;
WebSocketTransport::~WebSocketTransport() { release(); }

void WebSocketTransport::release() {
  // A read in flight owns the connection too: closing it makes the read complete, and the
  // connection goes when the read has.
  if (connection_ && connection_->pending->in_flight) connection_->ws.next_layer().close();
  connection_.reset();
}

namespace {

// Runs `step` under a deadline; when it passes, `abort` ends the step and the result is nothing.
template <class T>
net::awaitable<std::optional<T>> within(std::uint64_t timeout_ms, net::awaitable<T> step,
                                        std::function<void()> abort) {
  using namespace net::experimental::awaitable_operators;
  net::steady_timer timer(co_await net::this_coro::executor);
  timer.expires_after(tcp::deadline_length(timeout_ms));
  bool done = false, expired = false;
  auto mark = [](net::awaitable<T> s, bool& d) -> net::awaitable<T> {
    T out = co_await std::move(s);
    d = true;
    co_return out;
  };
  auto outcome = co_await (mark(std::move(step), done) || tcp::detail::watchdog(timer, done, expired, abort));
  if (expired || outcome.index() == 1) co_return std::nullopt;
  co_return std::move(std::get<0>(outcome));
}

// --- connecting ---

struct Target {
  std::string url;
  bool secure = false;
  std::string host;         // as the URL writes it (IPv6 in brackets)
  std::string bare_host;    // for name lookup and TLS
  std::uint16_t port = 0;
  std::string host_header;  // host and port as written
  std::string path;         // path and query
};

IoError invalid_input(std::string_view text) { return IoError{IoErrorKind::InvalidInput, std::string(text), {}}; }

Result<Target, IoError> read_target(const std::string& text) {
  auto parsed = url::parse_url(text);
  if (!parsed) return fail(invalid_input("URL error: " + parsed.error()));
  Target t;
  t.url = text;
  if (parsed->scheme != "ws" && parsed->scheme != "wss") return fail(invalid_input(kBadScheme));
  if (!parsed->host || parsed->host->empty()) return fail(invalid_input(kNoHost));
  t.secure = parsed->scheme == "wss";
  t.host = *parsed->host;
  t.bare_host = t.host.size() > 2 && t.host.front() == '[' ? t.host.substr(1, t.host.size() - 2) : t.host;
  t.port = parsed->port.value_or(t.secure ? 443 : 80);
  t.host_header = t.host + (parsed->port ? ":" + std::to_string(*parsed->port) : "");
  t.path = parsed->rest.substr(0, parsed->rest.find('#'));
  if (t.path.empty() || t.path.front() != '/') t.path = "/" + t.path;
  return t;
}

struct Attempt {
  TlsType stack = TlsType::Plain;
  bool remembered = false;
  std::optional<bool> checks_off;
  std::optional<bool> first_answer;
};

// Why an attempt failed: a handshake error lets the next TLS choice try; anything else ends
// the connection.
struct AttemptFailure {
  bool handshake = false;
  IoError error;
  unsigned http_status = 0;
  // The TLS handshake failed on the certificate checks.
  bool certificate = false;
};

struct Opened {
  std::unique_ptr<WebSocketTransport::Connection> connection;
  Endpoint local_address;
  // The server's public key, taken on a connection without certificate checks.
  std::optional<std::string> server_key;
};

using AttemptResult = Result<Opened, AttemptFailure>;

AttemptFailure fatal(IoError e) { return AttemptFailure{false, std::move(e), 0}; }
AttemptFailure handshake_failure(const error_code& ec, unsigned status = 0) {
  return AttemptFailure{true, IoError::from_system(ec), status, false};
}

AttemptFailure tls_handshake_failure(const error_code& ec, const SSL* tls) {
  auto failure = handshake_failure(ec);
  failure.certificate = tls::certificate_verification_failed(tls);
  return failure;
}

// The stream that a passed deadline closes, as it changes during the attempt.
struct Abort {
  std::function<void()> close;
  void operator()() const {
    if (close) close();
  }
};

// Without certificate checks, the server must present the key it presented on its first such
// connection; the refusal comes before the upgrade request, and no other attempt follows it.
Result<std::optional<std::string>, AttemptFailure> unchecked_server_key(const Target& target, bool unchecked,
                                                                         const SSL* tls) {
  if (!unchecked) return std::optional<std::string>();
  auto key = tls::peer_public_key_sha256(tls);
  const auto pinned = tls::pinned_public_key(target.url);
  if (!key || (pinned && *pinned != *key)) {
    QVB_ERROR(kLogTarget, "{}: {}", kKeyChanged, tls::tls_cache_key(target.url));
    return fail(fatal(IoError{IoErrorKind::PermissionDenied, std::string(kErrorPrefix) + std::string(kKeyChanged), {}}));
  }
  return key;
}

Result<tls::TlsContext, IoError> tls_setup(const Attempt& attempt) {
  const bool unchecked = attempt.checks_off.value_or(false);
  if (attempt.stack == TlsType::PlatformTls) {
    auto config = tls::platform_tls_config(unchecked);
    if (!config) return fail(IoError{IoErrorKind::Other, config.error(), {}});
    return *config;
  }
  auto config = tls::portable_tls_config(unchecked);
  if (config) return *config;
  QVB_WARN(kLogTarget, "Failed to get client config: {}, fallback to default connector", config.error());
  auto fallback = tls::platform_tls_config(false);
  if (!fallback) return fail(IoError{IoErrorKind::Other, fallback.error(), {}});
  return *fallback;
}

net::awaitable<AttemptResult> websocket_handshake(std::unique_ptr<tcp::ByteStream> stream, const Target& target,
                                                  Abort& abort) {
  auto connection =
      std::make_unique<WebSocketTransport::Connection>(co_await net::this_coro::executor, std::move(stream));
  auto& socket = connection->ws;
  abort.close = [&socket] { socket.next_layer().close(); };
  // The opening request carries the RFC 6455 headers only.
  socket.set_option(ws::stream_base::decorator([](ws::request_type& request) { request.erase(http::field::user_agent); }));
  socket.read_message_max(kMaxMessageSize);
  socket.auto_fragment(false);
  ws::response_type response;
  error_code ec;
  co_await socket.async_handshake(response, target.host_header, target.path, net::redirect_error(net::use_awaitable, ec));
  if (ec) co_return fail(handshake_failure(ec, response.result_int()));
  co_return Opened{std::move(connection), {}, {}};
}

net::awaitable<AttemptResult> tls_then_websocket(std::unique_ptr<tcp::ByteStream> stream, const Target& target,
                                                 const tls::TlsContext& context, bool unchecked, Abort& abort) {
  auto tls_stream = std::make_unique<detail::TunnelTlsStream>(
      context, ByteStreamAdapter(co_await net::this_coro::executor, std::move(stream)));
  auto* raw = tls_stream.get();
  abort.close = [raw] { raw->close(); };
  if (auto named = tls::set_server_name(raw->tls().native_handle(), target.bare_host); !named)
    co_return fail(fatal(IoError{IoErrorKind::InvalidInput, named.error(), {}}));
  error_code ec;
  co_await raw->tls().async_handshake(net::ssl::stream_base::client, net::redirect_error(net::use_awaitable, ec));
  if (ec) co_return fail(tls_handshake_failure(ec, raw->tls().native_handle()));
  auto key = unchecked_server_key(target, unchecked, raw->tls().native_handle());
  if (!key) co_return fail(key.error());
  auto opened = co_await websocket_handshake(std::move(tls_stream), target, abort);
  if (opened) opened->server_key = std::move(*key);
  co_return opened;
}

bool proxy_is_http(const tcp::Socks5Server& settings) {
  auto parsed = url::parse_url(settings.proxy);
  return parsed && (parsed->scheme == "http" || parsed->scheme == "https");
}

net::awaitable<AttemptResult> via_proxy(const tcp::Socks5Server& settings, const Target& target,
                                        const Attempt& attempt, const std::optional<tls::TlsContext>& context,
                                        std::uint64_t timeout_ms, Abort& abort) {
  auto tunnel = co_await proxy::open_proxy_tunnel(settings, target.host + ":" + std::to_string(target.port),
                                                  std::nullopt, timeout_ms);
  if (!tunnel) co_return fail(fatal(stream::io_error_from(tunnel.error())));
  std::unique_ptr<tcp::ByteStream> stream = std::move(tunnel->stream);
  if (target.secure && attempt.stack == TlsType::PlatformTls && proxy_is_http(settings))
    stream = std::make_unique<FlushBeforeReadStream>(std::move(stream));
  // (No co_await inside a conditional expression: GCC 12 destroys its result too early.)
  AttemptResult opened = fail(AttemptFailure{});
  if (target.secure)
    opened = co_await tls_then_websocket(std::move(stream), target, *context, attempt.checks_off.value_or(false), abort);
  else opened = co_await websocket_handshake(std::move(stream), target, abort);
  if (opened) opened->local_address = tunnel->local_address;
  co_return opened;
}

net::awaitable<AttemptResult> direct(const Target& target, const std::optional<tls::TlsContext>& context,
                                     bool unchecked, Abort& abort) {
  auto executor = co_await net::this_coro::executor;
  net::ip::tcp::resolver resolver(executor);
  error_code ec;
  auto addresses = co_await resolver.async_resolve(target.bare_host, std::to_string(target.port),
                                                   net::redirect_error(net::use_awaitable, ec));
  if (ec) co_return fail(handshake_failure(ec));
  if (addresses.empty()) co_return fail(handshake_failure(net::error::host_not_found));
  net::ip::tcp::socket socket(executor);
  abort.close = [&socket] {
    error_code ignored;
    socket.close(ignored);
  };
  for (const auto& entry : addresses) {
    socket.close(ec);
    co_await socket.async_connect(entry.endpoint(), net::redirect_error(net::use_awaitable, ec));
    if (!ec) break;
  }
  if (ec) co_return fail(handshake_failure(ec));
  // As on the TCP transport and through a proxy: a message that leaves in more than one write
  // must not wait for the acknowledgement of its first part.
  socket.set_option(net::ip::tcp::no_delay(true), ec);
  auto local = socket.local_endpoint(ec);
  if (ec) co_return fail(fatal(IoError::from_system(ec)));

  std::unique_ptr<tcp::ByteStream> stream;
  std::optional<std::string> server_key;
  if (target.secure) {
    auto tls_stream = std::make_unique<qvb_common::tcp::TlsStream>(*context, std::move(socket));
    auto* raw = tls_stream.get();
    abort.close = [raw] { raw->close(); };
    if (auto named = tls::set_server_name(raw->tls().native_handle(), target.bare_host); !named)
      co_return fail(fatal(IoError{IoErrorKind::InvalidInput, named.error(), {}}));
    co_await raw->tls().async_handshake(net::ssl::stream_base::client, net::redirect_error(net::use_awaitable, ec));
    if (ec) co_return fail(tls_handshake_failure(ec, raw->tls().native_handle()));
    auto key = unchecked_server_key(target, unchecked, raw->tls().native_handle());
    if (!key) co_return fail(key.error());
    server_key = std::move(*key);
    stream = std::move(tls_stream);
  } else {
    stream = std::make_unique<tcp::SocketStream>(std::move(socket));
  }
  auto opened = co_await websocket_handshake(std::move(stream), target, abort);
  if (opened) {
    opened->local_address = local;
    opened->server_key = std::move(server_key);
  }
  co_return opened;
}

net::awaitable<AttemptResult> websocket_connect_attempt(const Target& target,
                                                        const std::optional<tcp::Socks5Server>& proxy,
                                                        std::uint64_t timeout_ms, const Attempt& attempt) {
  std::optional<tls::TlsContext> context;
  if (target.secure) {
    auto setup = tls_setup(attempt);
    if (!setup) co_return fail(fatal(setup.error()));
    context = *setup;
    if (attempt.checks_off.value_or(false))
      QVB_WARN(kLogTarget, "TLS certificate checks are off for the WebSocket server {} ({} stack)",
               tls::tls_cache_key(target.url), attempt.stack == TlsType::PlatformTls ? "platform" : "portable");
  }
  Abort abort;
  auto step = proxy ? via_proxy(*proxy, target, attempt, context, timeout_ms, abort)
                    : direct(target, context, attempt.checks_off.value_or(false), abort);
  auto outcome = co_await within<AttemptResult>(timeout_ms, std::move(step), [&abort] { abort(); });
  if (!outcome) co_return fail(fatal(stream::timed_out_error()));
  co_return std::move(*outcome);
}

// The next attempt after a handshake failure, or nothing when the chain ends here. Checks go
// off only after the certificate checks failed: a server that does not speak TLS, or refuses
// the upgrade, is not tried again without them.
std::optional<Attempt> next_attempt(const Attempt& failed, const std::string& url, const AttemptFailure& failure) {
  const IoError& error = failure.error;
  const bool uncheck = !failed.checks_off && failure.certificate;
  if (failed.stack == TlsType::PlatformTls && uncheck) {
    QVB_WARN(kLogTarget, "Platform TLS failed, retrying with certificate checks off: {}, {}", url, error.text);
    return Attempt{TlsType::PlatformTls, failed.remembered, true, failed.first_answer};
  }
  if (failed.stack == TlsType::PortableTls && uncheck) {
    QVB_WARN(kLogTarget, "Portable TLS failed, retrying with certificate checks off: {}, {}", url, error.text);
    return Attempt{TlsType::PortableTls, failed.remembered, true, failed.first_answer};
  }
  if (failed.stack == TlsType::PortableTls && !failed.remembered) {
    QVB_WARN(kLogTarget, "Portable TLS failed, trying platform TLS: {}, {}", url, error.text);
    return Attempt{TlsType::PlatformTls, false, failed.first_answer, failed.first_answer};
  }
  return std::nullopt;
}

IoError final_error(const Attempt& attempt, const std::string& url, const AttemptFailure& failure) {
  QVB_ERROR(kLogTarget, "WebSocket connection failed with tls_type {}: {}, {}", tls::to_string(attempt.stack), url,
            failure.error.text);
  IoError out = failure.error;
  if (failure.http_status >= 300 && failure.http_status <= 399)
    out.text = "WebSocket connection failed (" + failure.error.text + "). The server may not support WebSocket.";
  else
    out.text = std::string(kErrorPrefix) + failure.error.text;
  return out;
}

// --- receiving ---

bool is_end_of_connection(const error_code& ec) {
  return ec == ws::error::closed || ec == net::error::eof || ec == net::ssl::error::stream_truncated;
}

IoResult<std::optional<BytesMut>> take_message(WebSocketTransport& transport, PendingRead& read) {
  read.done = false;
  const error_code ec = read.ec;
  if (ec) {
    if (is_end_of_connection(ec)) {
      read.ended = true;
      return std::optional<BytesMut>();
    }
    QVB_ERROR(kLogTarget, "{}", ec.message());
    IoError error = IoError::from_system(ec);
    error.text = std::string(kProtocolErrorPrefix) + ec.message();
    return fail(std::move(error));
  }
  BytesMut frame = read.buffer.take();
  if (!transport.connection().ws.got_binary() && transport.cipher)
    return fail(IoError{IoErrorKind::InvalidData, std::string(kTextAfterEncryption), {}});
  if (transport.connection().ws.got_binary() && transport.cipher) {
    if (auto opened = stream::decrypt_frame(*transport.cipher, frame); !opened) return fail(opened.error());
  }
  return std::optional<BytesMut>(std::move(frame));
}

// `timed_out`, when given, tells whether the receive gave up at its deadline.
net::awaitable<IoResult<std::optional<BytesMut>>> next_message(WebSocketTransport& transport,
                                                               std::optional<Clock::time_point> deadline,
                                                               bool* timed_out) {
  if (timed_out) *timed_out = false;
  auto& connection = transport.connection();
  auto read = connection.pending;
  if (read->ended) co_return std::optional<BytesMut>();
  if (!deadline && !read->in_flight && !read->done &&
      !(co_await net::this_coro::cancellation_state).slot().is_connected()) {
    // Nothing can give this receive up, so no message can be left to a later one: it waits for
    // the read itself, without a waiter between them.
    auto keep = connection.shared_from_this();
    read->in_flight = true;
    if (transport.cipher) transport.cipher->prepare_ahead();
    error_code ec;
    co_await connection.ws.async_read(read->buffer, net::redirect_error(net::use_awaitable, ec));
    read->ec = ec;
    read->in_flight = false;
    read->done = true;
    co_return take_message(transport, *read);
  }
  if (!read->in_flight && !read->done) {
    read->in_flight = true;
    auto waiter = std::make_shared<ReadWaiter>(connection.ws.get_executor());
    read->waiter = waiter;
    connection.ws.async_read(read->buffer, [read, keep = connection.shared_from_this(), waiter](error_code ec,
                                                                                              std::size_t) {
      read->ec = ec;
      read->in_flight = false;
      read->done = true;
      read->wake.cancel();
      if (auto h = waiter->take()) std::move(*h)(error_code{});
    });
  }
  // The peer is about to be waited for: the time to compute key streams.
  if (!read->done && transport.cipher) transport.cipher->prepare_ahead();
  // A caller that goes on after an earlier cancellation keeps its state cancelled; only a
  // cancellation that comes while this receive waits gives the receive up.
  const auto cancelled_before = read->done ? net::cancellation_type::none
                                           : (co_await net::this_coro::cancellation_state).cancelled();
  while (!read->done) {
    error_code ec;
    if (deadline) {
      read->wake.expires_at(*deadline);
      co_await read->wake.async_wait(net::redirect_error(net::use_awaitable, ec));
    } else {
      co_await async_wait_for_read(read->waiter, net::redirect_error(net::use_awaitable, ec));
    }
    // A receive its caller gave up takes nothing, even when the message came in meanwhile:
    // the caller would drop it, and it is the next receive's.
    auto cancelled = (co_await net::this_coro::cancellation_state).cancelled();
    const bool given_up = cancelled_before == net::cancellation_type::none || !read->done;
    if (cancelled != net::cancellation_type::none && given_up) {
      if (timed_out) *timed_out = true;
      co_return std::optional<BytesMut>();
    }
    if (read->done) break;
    if (deadline && Clock::now() >= *deadline) {
      if (timed_out) *timed_out = true;
      co_return std::optional<BytesMut>();
    }
  }
  co_return take_message(transport, *read);
}

}  // namespace

net::awaitable<IoResult<WebSocketTransport>> websocket_connect(std::string url, std::uint64_t timeout_ms) {
  const auto proxy = tcp::current_socks();
  const auto remembered = url.starts_with("ws://") ? std::optional(TlsType::Plain) : tls::cached_tls_type(url);
  const auto answer = tls::cached_tls_accept_invalid(url);
  Attempt attempt{remembered.value_or(TlsType::PortableTls), remembered.has_value(), answer, answer};

  auto target = read_target(url);
  if (!target) co_return fail(target.error());
  while (true) {
    auto outcome = co_await websocket_connect_attempt(*target, proxy, timeout_ms, attempt);
    if (outcome) {
      tls::upsert_tls_cache(url, attempt.stack, attempt.checks_off.value_or(false));
      if (outcome->server_key) tls::pin_public_key(url, std::move(*outcome->server_key));
      co_return WebSocketTransport(std::move(outcome->connection), outcome->local_address, timeout_ms);
    }
    if (!outcome.error().handshake) co_return fail(outcome.error().error);
    auto next = next_attempt(attempt, url, outcome.error());
    if (!next) co_return fail(final_error(attempt, url, outcome.error()));
    attempt = *next;
  }
}

// These hand out the receive itself rather than wait for it in a coroutine frame of their own.
net::awaitable<IoResult<std::optional<BytesMut>>> websocket_stream_next(WebSocketTransport& transport) {
  return next_message(transport, std::nullopt, nullptr);
}

net::awaitable<IoResult<std::optional<BytesMut>>> websocket_stream_next_until(WebSocketTransport& transport,
                                                                              Clock::time_point deadline,
                                                                              bool& timed_out) {
  return next_message(transport, deadline, &timed_out);
}

net::awaitable<IoResult<void>> websocket_stream_send(WebSocketTransport& transport,
                                                     std::span<const std::uint8_t> bytes) {
  BytesMut sealed;
  if (transport.cipher) {
    sealed = stream::encrypt_frame(*transport.cipher, bytes);
    bytes = sealed.bytes();
  }
  auto& connection = transport.connection();
  auto& socket = connection.ws;
  socket.binary(true);
  if (transport.send_timeout_ms != 0) connection.watch_send(tcp::deadline_length(transport.send_timeout_ms));
  // However the send ends (a cancelled one included), the watch no longer bounds it.
  struct SendEnded {
    bool& sending;
    ~SendEnded() { sending = false; }
  } ended{connection.sending};
  error_code ec;
  co_await socket.async_write(net::buffer(bytes.data(), bytes.size()), net::redirect_error(net::use_awaitable, ec));
  if (connection.send_expired) co_return fail(stream::timed_out_error());
  if (ec) co_return fail(IoError::from_system(ec));
  co_return IoResult<void>{};
}

}  // namespace qvb_common::websocket
