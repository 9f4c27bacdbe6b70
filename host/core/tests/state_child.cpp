// One life of a program over the stand-in core, for the test of its state file: "write" stores a
// window position, "clear" stores the empty text, "read" prints what is stored, "many <prefix> <n>"
// stores n positions for the peers <prefix>-0 .. <prefix>-(n-1), one write each; "set-option <key>
// <value>" writes an option (exit 3 when the core refuses it), "option <key>" prints one. The kept values
// each have a writer and a reader: "set-socks <proxy> <user> <password>" / "socks" (fields joined by
// '|'), "set-permanent <password>" / "common <key>", "connect <peer>" / "last-remote-id",
// "set-peer-option <peer> <name> <value>" / "peer-option <peer> <name>" (each through a session of
// the peer), "remove-peer <id>" / "rename-peer <id> <alias>" / "recent" (the loaded list), "otp".
// Each run is a new process, so what a reader finds came through the file named by KESTRINE_STANDIN_STATE.
#include <QCoreApplication>
#include <QEventLoop>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimer>

#include <qcoro/qcorotask.h>

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

#include "generated_bridge/kestrine_impl.h"

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  if (argc < 2 || argc > 5) {
    std::fprintf(stderr, "usage: %s write|clear|read|option|options <value> | set-option <key> <value> | many <prefix> <count>\n", argv[0]);
    return 2;
  }
  if (dlopen(KESTRINE_STANDIN_CORE_PATH, RTLD_NOW | RTLD_GLOBAL) == nullptr) {
    std::fprintf(stderr, "%s\n", dlerror());
    return 2;
  }
  using namespace kestrine::bridge;
  BindingRecord record;
  const auto impl = KestrineImpl::create(record);
  const QString peer = QStringLiteral("123456789");
  const QString key = QStringLiteral("wm_RemoteDesktop");
  auto arg = [&](int i) { return i < argc ? QString::fromUtf8(argv[i]) : QString(); };
  auto out = [](const QString& text) { std::printf("%s", text.toUtf8().constData()); };
  // Runs one awaited step on the event loop; 3 when it failed.
  auto run = [&](std::function<QCoro::Task<void>()> body) {
    int rc = 0;
    auto task = [&]() -> QCoro::Task<void> {
      try {
        co_await body();
      } catch (...) {
        rc = 3;
      }
      app.quit();
    };
    QTimer::singleShot(0, &app, [&] { task(); });
    app.exec();
    return rc;
  };
  // A session of the peer for the body's length.
  auto withSession = [&](const QString& peerId, std::function<QCoro::Task<void>(const SessionId&)> body) {
    return run([&, peerId, body]() -> QCoro::Task<void> {
      const SessionId sid = SessionId::generate();
      impl->sessionAddSync(sid, peerId, false, false, false, false, false, {}, false, {}, false, std::nullopt, {});
      co_await body(sid);
      co_await impl->sessionClose(sid);
    });
  };
  const std::string mode = argv[1];
  if (mode == "set-socks") return run([&]() -> QCoro::Task<void> { co_await impl->mainSetSocks(arg(2), arg(3), arg(4)); });
  if (mode == "socks") return run([&]() -> QCoro::Task<void> { out((co_await impl->mainGetSocks()).join('|')); });
  if (mode == "set-permanent") {
    return run([&]() -> QCoro::Task<void> {
      out((co_await impl->mainSetPermanentPasswordWithResult(arg(2))) ? QStringLiteral("true") : QStringLiteral("false"));
    });
  }
  if (mode == "common") return run([&]() -> QCoro::Task<void> { out(co_await impl->mainGetCommon(arg(2))); });
  if (mode == "connect") return withSession(arg(2), [](const SessionId&) -> QCoro::Task<void> { co_return; });
  if (mode == "last-remote-id") return run([&]() -> QCoro::Task<void> { out(co_await impl->mainGetLastRemoteId()); });
  if (mode == "set-peer-option") {
    return withSession(arg(2), [&](const SessionId& sid) -> QCoro::Task<void> {
      co_await impl->sessionPeerOption(sid, arg(3), arg(4));
    });
  }
  if (mode == "peer-option") {
    return withSession(arg(2), [&](const SessionId& sid) -> QCoro::Task<void> {
      out(co_await impl->sessionGetPeerOption(sid, arg(3)));
    });
  }
  if (mode == "remove-peer") return run([&]() -> QCoro::Task<void> { co_await impl->mainRemovePeer(arg(2)); });
  if (mode == "rename-peer") return run([&]() -> QCoro::Task<void> { co_await impl->mainSetPeerAlias(arg(2), arg(3)); });
  if (mode == "otp") return run([&]() -> QCoro::Task<void> { out(co_await impl->mainGetTemporaryPassword()); });
  if (mode == "recent") {
    QString peers;
    bool loaded = false;
    auto events = impl->startGlobalEventStream(QStringLiteral("main")).listen([&](const QString& text) {
      const QJsonObject event = QJsonDocument::fromJson(text.toUtf8()).object();
      if (event.value(QStringLiteral("name")).toString() != QLatin1String("load_recent_peers")) return;
      peers = event.value(QStringLiteral("peers")).toString();
      loaded = true;
      app.quit();
    });
    QTimer::singleShot(0, &app, [&] { [&]() -> QCoro::Task<void> { co_await impl->mainLoadRecentPeers(); }(); });
    QTimer::singleShot(60000, &app, [&] { app.quit(); });  // never hangs the test
    app.exec();
    events.cancel();
    out(peers);
    return loaded ? 0 : 3;
  }
  if (argc < 3) return 2;
  if (std::strcmp(argv[1], "write") == 0) {
    impl->mainSetPeerOvrinOptionSync(peer, key, QString::fromUtf8(argv[2]));
  } else if (std::strcmp(argv[1], "clear") == 0) {
    impl->mainSetPeerOvrinOptionSync(peer, key, QString());
  } else if (std::strcmp(argv[1], "many") == 0 && argc == 4) {
    const int count = std::atoi(argv[3]);
    for (int i = 0; i < count; ++i) {
      const QString name = QStringLiteral("%1-%2").arg(QString::fromUtf8(argv[2])).arg(i);
      impl->mainSetPeerOvrinOptionSync(name, key, name);
    }
  } else if (std::strcmp(argv[1], "set-option") == 0 && argc == 4) {
    int rc = 0;
    auto write = [&]() -> QCoro::Task<void> {
      try {
        co_await impl->mainSetOption(QString::fromUtf8(argv[2]), QString::fromUtf8(argv[3]));
      } catch (...) {
        rc = 3;
      }
      app.quit();
    };
    QTimer::singleShot(0, &app, [&] { write(); });
    app.exec();
    return rc;
  } else if (std::strcmp(argv[1], "options") == 0) {
    int rc = 0;
    auto read = [&]() -> QCoro::Task<void> {
      try {
        const QString all = co_await impl->mainGetOptions();
        std::printf("%s", all.toUtf8().constData());
      } catch (...) {
        rc = 3;
      }
      app.quit();
    };
    QTimer::singleShot(0, &app, [&] { read(); });
    app.exec();
    return rc;
  } else if (std::strcmp(argv[1], "option") == 0) {
    std::printf("%s", impl->mainGetOptionSync(QString::fromUtf8(argv[2])).toUtf8().constData());
  } else if (std::strcmp(argv[1], "read") == 0) {
    std::printf("%s", impl->mainGetPeerOvrinOptionSync(peer, key).toUtf8().constData());
  } else {
    return 2;
  }
  return 0;
}
