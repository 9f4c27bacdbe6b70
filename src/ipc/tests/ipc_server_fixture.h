#pragma once
// A server on a temp socket and a client talking to it: the IPC server's fixture, and on top of
// it the request handler's, with one connection to the user's main channel.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/write.hpp>

#include "ipc/handler.h"
#include "ipc/send_frame.h"
#include "ipc/server.h"
#include "ipc_test_env.h"
#include "qvb_common/config/settings_file.h"
#include "qvb_common/log.h"

namespace libkestrine::ipc::testing {

namespace config = qvb_common::config;
using qvb_common::IoResult;

using Reply = IoResult<std::optional<Data>>;

inline Data config_read(std::string name) { return kind::Config{{std::move(name), std::nullopt}}; }
inline Data config_write(std::string name, std::string value) { return kind::Config{{std::move(name), std::move(value)}}; }

// The Config answer's value, or a failure naming what came instead.
inline std::optional<std::string> config_value_of(const Reply& reply, std::string_view name) {
  if (!reply || !*reply) {
    ADD_FAILURE() << "no answer: " << (reply ? std::string("no message") : reply.error().text);
    return std::nullopt;
  }
  auto* answer = std::get_if<kind::Config>(&**reply);
  if (!answer) {
    ADD_FAILURE() << "answer of kind " << data_kind_name(**reply);
    return std::nullopt;
  }
  EXPECT_EQ(answer->c.first, name);
  return answer->c.second;
}

class IpcServerTest : public IpcTest {
 protected:
  void SetUp() override {
    IpcTest::SetUp();
    qvb_common::log::set_filter("trace");
  }

  // Starts the server of `postfix` on the test's io_context.
  void serve(std::string postfix) { spawn(accept_loop(std::move(postfix))); }
  net::awaitable<void> accept_loop(std::string postfix) {
    auto op = run_ipc_accept_loop(std::move(postfix));
    failure_ = co_await std::move(op);
  }

  // Waits for the server (of this process or of a forked child) to listen. The limit is a
  // failure bound far above a loaded machine's start-up, not a timing check.
  IpcConnection connect(std::string_view postfix) {
    const std::string path = config::ipc_socket_path(postfix);
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < give_up) {
      auto connection = run(connect_ipc_with_timeout(path, 1000));
      if (connection) return std::move(*connection);
      io_.restart();
      io_.run_for(std::chrono::milliseconds(10));
    }
    ADD_FAILURE() << "server of '" << postfix << "' never listened";
    std::abort();
  }

  void send(IpcConnection& connection, const Data& message) {
    auto sent = run(ipc_send(connection, message));
    ASSERT_TRUE(sent) << sent.error().text;
  }
  Reply next(IpcConnection& connection, std::uint64_t timeout_ms = 5000) {
    return run(ipc_next_timeout(connection, timeout_ms));
  }
  Reply ask(IpcConnection& connection, const Data& message) {
    send(connection, message);
    return next(connection);
  }
  void send_raw_frame(IpcConnection& connection, std::string_view payload) {
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(frame_encode(std::span(reinterpret_cast<const uint8_t*>(payload.data()), payload.size()), bytes));
    boost::system::error_code ec;
    net::write(connection.socket(), net::buffer(bytes), ec);
    ASSERT_FALSE(ec) << ec.message();
  }
  static bool closed(const Reply& reply) { return !reply && reply.error().text == kResetByPeer; }

  std::optional<qvb_common::IoError> failure_;
};

// ---- the request handler on a user's main channel -------------------------------------------

class IpcHandlerTest : public IpcServerTest {
 protected:
  void SetUp() override {
    IpcServerTest::SetUp();
    serve("");
    connection_.emplace(connect(""));
  }
  void TearDown() override {
    connection_.reset();
    IpcServerTest::TearDown();
  }
  Reply ask(const Data& message) { return IpcServerTest::ask(*connection_, message); }
  std::optional<std::string> read(const std::string& name) { return config_value_of(ask(config_read(name)), name); }
  // Sends a message that must not be answered: the next answer is that of a read sent after it.
  void expect_no_answer(const Data& message) {
    send(*connection_, message);
    EXPECT_EQ(read("probe"), std::nullopt);
  }

  std::optional<IpcConnection> connection_;
};

}  // namespace libkestrine::ipc::testing
