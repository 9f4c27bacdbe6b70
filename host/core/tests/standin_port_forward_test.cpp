// The stand-in's tunnels: kept per peer in the stored record that main_get_peer_sync answers,
// added and removed by local port, and, in a port-forward session, listening on 127.0.0.1 and
// forwarding each connection to the remote host and port; bad or taken ports refused with a
// message, and an unknown session's calls ignored.
#include <QJsonArray>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <set>
#include <string>
#include <thread>

#include "standin_fixture.h"

namespace kestrine::standin::testing {
namespace {

// A socket on 127.0.0.1; -1 when it could not be made.
class Socket {
 public:
  Socket() : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    // A test never hangs on a tunnel that does not forward.
    timeval limit{30, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    ::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  }
  explicit Socket(int fd) : fd_(fd) {}
  ~Socket() {
    if (fd_ >= 0) ::close(fd_);
  }
  Socket(Socket&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
  Socket(const Socket&) = delete;
  int fd() const { return fd_; }

  // Listens on a port the system picks; its number.
  int listen() {
    sockaddr_in a = loopback(0);
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd_, 8) != 0) return -1;
    socklen_t size = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &size);
    return ntohs(a.sin_port);
  }
  bool connect(int port) {
    const sockaddr_in a = loopback(port);
    return ::connect(fd_, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0;
  }
  Socket accept() {
    Socket s(::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC));
    timeval limit{30, 0};
    ::setsockopt(s.fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    return s;
  }
  bool send(const std::string& text) { return ::send(fd_, text.data(), text.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(text.size()); }
  // Everything until the other end closes its sending side (or the time limit).
  std::string readToEnd() {
    std::string out;
    char buffer[4096];
    ssize_t n;
    while ((n = ::recv(fd_, buffer, sizeof buffer, 0)) > 0) out.append(buffer, static_cast<size_t>(n));
    return out;
  }
  void endSending() { ::shutdown(fd_, SHUT_WR); }

 private:
  static sockaddr_in loopback(int port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
  }
  int fd_;
};

// A port nobody listens on just now, a different one each time.
int freePort() {
  static std::set<int> given;
  while (true) {
    Socket s;
    const int port = s.listen();
    if (port <= 0 || given.insert(port).second) return port;
  }
}

class StandinPortForwardTest : public StandinTest {
 protected:
  void SetUp() override {
    StandinTest::SetUp();
    addSession(session_);
  }
  void TearDown() override {
    for (const QJsonValue& t : tunnels()) remove(t.toArray().at(0).toInt());
    (void)await(impl().sessionClose(session_));
    StandinTest::TearDown();
  }
  void addSession(const SessionId& sid, bool portForward = true) {
    ASSERT_EQ(impl().sessionAddSync(sid, peer_, false, false, portForward, false, false, {}, false, {}, false,
                                    std::nullopt, {}),
              QString());
  }
  QJsonArray tunnels(const QString& peer = {}) {
    const QJsonObject record =
        QJsonDocument::fromJson(impl().mainGetPeerSync(peer.isEmpty() ? peer_ : peer).toUtf8()).object();
    EXPECT_TRUE(record.value(QStringLiteral("port_forwards")).isArray());
    return record.value(QStringLiteral("port_forwards")).toArray();
  }
  // The error's text, or "" when the add went through.
  std::string add(int local, const char* host, int remote, const SessionId* sid = nullptr) {
    auto out = await(impl().sessionAddPortForward(sid ? *sid : session_, local, QString::fromUtf8(host), remote));
    EXPECT_TRUE(out.done) << local;
    if (!out.error) return {};
    try {
      std::rethrow_exception(out.error);
    } catch (const bridge::CoreCallError& e) {
      return e.message().toStdString();
    } catch (const std::exception& e) {
      return e.what();
    }
  }
  void remove(int local) {
    auto out = await(impl().sessionRemovePortForward(session_, local));
    ASSERT_TRUE(out.done && !out.error) << local;
  }
  // A request through the tunnel's port to `server`, answered with its reverse, both ends half-closed.
  static void roundTrip(int tunnelPort, Socket& server, const std::string& request) {
    std::string got;
    std::thread answering([&] {
      Socket peer = server.accept();
      got = peer.readToEnd();
      peer.send(std::string(got.rbegin(), got.rend()));
    });
    Socket client;
    const bool connected = client.connect(tunnelPort);
    if (connected) {
      EXPECT_TRUE(client.send(request));
      client.endSending();
      EXPECT_EQ(client.readToEnd(), std::string(request.rbegin(), request.rend()));
    }
    if (!connected) ::shutdown(server.fd(), SHUT_RDWR);  // the answering thread's accept returns
    answering.join();
    ASSERT_TRUE(connected) << "nothing listens on the tunnel's port " << tunnelPort;
    EXPECT_EQ(got, request);
  }
  bool refusesConnections(int port) {
    Socket client;
    return !client.connect(port);
  }

  const QString peer_ = QStringLiteral("123456789");
  SessionId session_ = SessionId::generate();
};

TEST_F(StandinPortForwardTest, ATunnelForwardsEachConnectionToTheRemotePortOfThisComputer) {
  Socket server;
  const int remote = server.listen();
  ASSERT_GT(remote, 0);
  const int local = freePort();
  ASSERT_EQ(add(local, "127.0.0.1", remote), "");
  roundTrip(local, server, "ping through the tunnel");
  // A second connection, and one larger than a socket's buffer, by name.
  remove(local);
  ASSERT_EQ(add(local, "localhost", remote), "");
  roundTrip(local, server, std::string(3 * 1024 * 1024, 'k') + "end");

  remove(local);
  EXPECT_TRUE(refusesConnections(local)) << "a removed tunnel stops listening";
}

TEST_F(StandinPortForwardTest, TunnelsListenWhileTheirSessionLivesAndAgainInTheNextOne) {
  Socket server;
  const int remote = server.listen();
  const int local = freePort();
  ASSERT_EQ(add(local, "127.0.0.1", remote), "");
  ASSERT_TRUE(await(impl().sessionClose(session_)).done);
  EXPECT_TRUE(refusesConnections(local)) << "the session's end ends its tunnels";
  EXPECT_EQ(tunnels().size(), 1) << "the stored tunnel stays";

  session_ = SessionId::generate();
  addSession(session_);
  roundTrip(local, server, "after a new session");

  // A session not made for port forwarding keeps the list but listens on nothing.
  remove(local);
  const SessionId plain = SessionId::generate();
  addSession(plain, false);
  const int other = freePort();
  ASSERT_EQ(add(other, "127.0.0.1", remote, &plain), "");
  EXPECT_TRUE(refusesConnections(other));
  auto out = await(impl().sessionRemovePortForward(plain, other));
  EXPECT_TRUE(out.done && !out.error);
  (void)await(impl().sessionClose(plain));
}

TEST_F(StandinPortForwardTest, TunnelsAreKeptInThePeerRecordByLocalPort) {
  const int first = freePort();
  const int second = freePort();
  EXPECT_TRUE(tunnels().isEmpty());
  ASSERT_EQ(add(first, "localhost", 80), "");
  ASSERT_EQ(add(second, "10.0.0.5", 22), "");
  const QJsonArray expected{QJsonArray{first, "localhost", 80}, QJsonArray{second, "10.0.0.5", 22}};
  EXPECT_EQ(tunnels(), expected);
  // The record's other members stay as they were.
  const QJsonObject record = QJsonDocument::fromJson(impl().mainGetPeerSync(peer_).toUtf8()).object();
  EXPECT_EQ(record.value(QStringLiteral("info")).toObject().value(QStringLiteral("hostname")).toString(),
            QStringLiteral("stand-in-host"));
  EXPECT_TRUE(tunnels(QStringLiteral("987654321")).isEmpty()) << "another peer has its own list";

  remove(first);
  remove(9);  // no such tunnel: nothing changes
  EXPECT_EQ(tunnels(), (QJsonArray{QJsonArray{second, "10.0.0.5", 22}}));

  QStringList calls;
  for (const QJsonObject& line : newLogLines()) calls << line.value(QStringLiteral("call")).toString();
  EXPECT_TRUE(calls.contains(QStringLiteral("session_add_port_forward")));
  EXPECT_TRUE(calls.contains(QStringLiteral("session_remove_port_forward")));
}

// A refused tunnel is an error whose message the session also shows, each one with its reason;
// nothing is stored.
TEST_F(StandinPortForwardTest, TakenBadOrZeroPortsAreRefusedWithAMessage) {
  QStringList boxes;
  auto sub = impl().sessionStart(session_, peer_).listen([&](EventToUI item) {
    if (const auto* e = item.event()) {
      const QJsonObject event = QJsonDocument::fromJson(e->field0.toUtf8()).object();
      if (event.value("name") == "msgbox") boxes << event.value("type").toString() + ": " + event.value("text").toString();
    }
  });
  Socket busy;
  const int taken = busy.listen();  // another program listens there
  const int tunnelled = freePort();
  ASSERT_EQ(add(tunnelled, "localhost", 80), "");
  struct Case {
    const char* what;
    int local;
    int remote;
    const char* host;
    std::string message;
  };
  const std::string outOfRange = " a port is from 1 to 65535";
  const Case cases[] = {
      {"port used by another program", taken, 80, "localhost", "Local port " + std::to_string(taken) + " is already in use on this computer"},
      {"port already tunnelled", tunnelled, 81, "other", "Local port " + std::to_string(tunnelled) + " is already forwarded"},
      {"local port 0", 0, 80, "localhost", "Local port 0 cannot be listened on:" + outOfRange},
      {"remote port 0", freePort(), 0, "localhost", "Remote port 0 cannot be reached:" + outOfRange},
      {"local port above 65535", 65536, 80, "localhost", "Local port 65536 cannot be listened on:" + outOfRange},
      {"negative remote port", freePort(), -1, "localhost", "Remote port -1 cannot be reached:" + outOfRange},
      {"empty host", freePort(), 80, "", "The remote host is empty"},
  };
  QStringList told;
  for (const Case& c : cases) {
    EXPECT_EQ(add(c.local, c.host, c.remote), c.message) << c.what;
    told << QStringLiteral("custom-error: ") + QString::fromStdString(c.message);
  }
  EXPECT_EQ(tunnels().size(), 1);
  ASSERT_TRUE(processUntil([&] { return boxes.size() >= told.size(); }));
  EXPECT_EQ(boxes, told) << "the session shows why each tunnel was refused";

  // An unknown session's calls change nothing and fail nothing.
  const SessionId unknown = SessionId::generate();
  EXPECT_EQ(add(freePort(), "localhost", 80, &unknown), "");
  auto removed = await(impl().sessionRemovePortForward(unknown, tunnelled));
  EXPECT_TRUE(removed.done && !removed.error);
  EXPECT_EQ(tunnels().size(), 1) << "another session's remove does not touch this peer";
  sub.cancel();
}

// A peer that asks for its password lets no tunnel listen before the right one is given: a stored
// tunnel and one added meanwhile start listening with the login, and end with the session.
TEST_F(StandinPortForwardTest, TunnelsListenOnlyOnceThePeerLetTheSessionIn) {
  Socket server;
  const int remote = server.listen();
  const int stored = freePort();
  ASSERT_EQ(add(stored, "127.0.0.1", remote), "");
  ASSERT_TRUE(await(impl().sessionClose(session_)).done);
  ASSERT_TRUE(hook<KestrineStandinScriptFn>("kestrine_standin_script")(R"({"peer":{"password":"s3cret"}})"));

  session_ = SessionId::generate();
  addSession(session_);
  QStringList boxes;
  auto sub = impl().sessionStart(session_, peer_).listen([&](EventToUI item) {
    if (const auto* e = item.event()) {
      const QJsonObject event = QJsonDocument::fromJson(e->field0.toUtf8()).object();
      if (event.value("name") == "msgbox") boxes << event.value("type").toString();
    }
  });
  ASSERT_TRUE(processUntil([&] { return boxes.contains("input-password"); }));
  const int added = freePort();
  ASSERT_EQ(add(added, "127.0.0.1", remote), "") << "kept for the login";
  EXPECT_EQ(tunnels().size(), 2);
  EXPECT_TRUE(refusesConnections(stored)) << "no password was given yet";
  EXPECT_TRUE(refusesConnections(added));

  auto wrong = await(impl().sessionLogin(session_, QString(), QString(), QStringLiteral("guess"), false));
  ASSERT_TRUE(wrong.done && !wrong.error);
  ASSERT_TRUE(processUntil([&] { return boxes.contains("re-input-password"); }));
  EXPECT_TRUE(refusesConnections(stored)) << "a wrong password lets nothing listen";

  auto right = await(impl().sessionLogin(session_, QString(), QString(), QStringLiteral("s3cret"), false));
  ASSERT_TRUE(right.done && !right.error);
  roundTrip(stored, server, "after the login");
  roundTrip(added, server, "added before the login");
  sub.cancel();
  ASSERT_TRUE(await(impl().sessionClose(session_)).done);
  EXPECT_TRUE(refusesConnections(stored));
  EXPECT_TRUE(refusesConnections(added));
  ASSERT_TRUE(hook<KestrineStandinScriptFn>("kestrine_standin_script")("{}"));
  session_ = SessionId::generate();
  addSession(session_);  // the tear-down removes the tunnels through it
}

TEST_F(StandinPortForwardTest, NewRdpSaysThatNoClientWasStarted) {
  QStringList titles;
  auto sub = impl().sessionStart(session_, peer_).listen([&](EventToUI item) {
    if (const auto* e = item.event()) {
      const QJsonObject event = QJsonDocument::fromJson(e->field0.toUtf8()).object();
      if (event.value("name") == "msgbox") titles << event.value("title").toString() + ": " + event.value("text").toString();
    }
  });
  auto out = await(impl().sessionNewRdp(session_));
  ASSERT_TRUE(out.done && !out.error);
  ASSERT_TRUE(processUntil([&] { return !titles.isEmpty(); }));
  EXPECT_TRUE(titles.first().startsWith("RDP: No RDP client was started")) << titles.first().toStdString();
  sub.cancel();
}

}  // namespace
}  // namespace kestrine::standin::testing
