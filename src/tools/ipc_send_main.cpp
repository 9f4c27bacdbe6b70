// ipc-send: sends one message, given as its JSON text, to an IPC socket and prints the answer
// as JSON text on one line.
//
// Exit status: 0 answer printed (or sent, with --no-reply); 1 connect, send or read failure, or
// a reply that is no message; 2 usage or a text that is no message; 3 the server closed the
// connection without an answer; 4 no answer in time.
#include <utility>

#include <charconv>
#include <cstdint>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "ipc/connection.h"
#include "ipc/read_json.h"
#include "ipc/write_json.h"

namespace {

namespace net = boost::asio;
namespace ipc = libkestrine::ipc;

constexpr std::string_view kUsage =
    "usage: ipc-send [--timeout-ms N] [--no-reply] <socket-path> <message-json>\n"
    "Sends one message and prints the one answer, e.g.\n"
    "  ipc-send /tmp/Kestrine-service/ipc_service '{\"t\":\"SyncConfig\"}'\n";

int usage(std::string_view problem) {
  std::cerr << problem << "\n" << kUsage;
  return 2;
}

bool closed_by_peer(const qvb_common::IoError& error) {
  return error.text == ipc::kResetByPeer || error.kind == qvb_common::IoErrorKind::ConnectionReset ||
         error.kind == qvb_common::IoErrorKind::BrokenPipe;
}

net::awaitable<int> exchange(std::string path, ipc::Data message, std::uint64_t timeout_ms, bool reply) {
  auto connect = ipc::connect_ipc_with_timeout(path, timeout_ms);
  auto connection = co_await std::move(connect);
  if (!connection) {
    std::cerr << "ipc-send: cannot connect to " << path << ": " << connection.error().text << "\n";
    co_return 1;
  }
  auto send = ipc::ipc_send(*connection, message);
  if (auto sent = co_await std::move(send); !sent) {
    std::cerr << "ipc-send: send failed: " << sent.error().text << "\n";
    // A server that refuses the peer may close before the message is out.
    co_return closed_by_peer(sent.error()) ? 3 : 1;
  }
  if (!reply) co_return 0;
  auto read = ipc::ipc_next_timeout(*connection, timeout_ms);
  auto answer = co_await std::move(read);
  if (!answer) {
    if (answer.error().kind == qvb_common::IoErrorKind::TimedOut) {
      std::cerr << "ipc-send: no answer within " << timeout_ms << " ms\n";
      co_return 4;
    }
    std::cerr << "ipc-send: connection closed without an answer: " << answer.error().text << "\n";
    co_return closed_by_peer(answer.error()) ? 3 : 1;
  }
  if (!*answer) {
    std::cerr << "ipc-send: the answer is no message\n";
    co_return 1;
  }
  std::cout << ipc::data_to_json(**answer) << std::endl;
  co_return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::uint64_t timeout_ms = 5000;
  bool reply = true;
  int i = 1;
  for (; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--no-reply") {
      reply = false;
    } else if (arg == "--timeout-ms" && i + 1 < argc) {
      const std::string_view value = argv[++i];
      auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), timeout_ms);
      if (ec != std::errc() || end != value.data() + value.size() || timeout_ms == 0) {
        return usage("ipc-send: --timeout-ms takes a number of milliseconds above 0");
      }
    } else {
      break;
    }
  }
  if (argc - i != 2) return usage("ipc-send: expected a socket path and a message");
  auto message = ipc::read_data_message(argv[i + 1]);
  if (!message) return usage("ipc-send: not a message: " + message.error().display());

  net::io_context io(1);
  int status = 1;
  net::co_spawn(
      io,
      [&]() -> net::awaitable<void> {
        auto op = exchange(argv[i], std::move(*message), timeout_ms, reply);
        status = co_await std::move(op);
      },
      net::detached);
  io.run();
  return status;
}
