// One life of a program over the stand-in core, for the test of its state file: "write" stores a
// window position, "clear" stores the empty text, "read" prints what is stored, "many <prefix> <n>"
// stores n positions for the peers <prefix>-0 .. <prefix>-(n-1), one write each; "set-option <key>
// <value>" writes an option (exit 3 when the core refuses it), "option <key>" prints one. The kept values
// each have a writer and a reader: "set-socks <proxy> <user> <password>" / "socks" (fields joined by
// '|'), "set-permanent <password>" / "common <key>", "set-unlock-pin <pin>" / "unlock-pin", "connect <peer>" / "last-remote-id",
// "set-peer-option <peer> <name> <value>" / "peer-option <peer> <name>" (each through a session of
// the peer), "remove-peer <id>" / "rename-peer <id> <alias>" / "recent" (the loaded list), "otp", and
// "transfer ..." (below); "set-local-option <key> <value>" / "local-option <key>", and "add-fav <id>" /
// "favs" (exit 3 when a read fails; a refused store is said on standard error).
// Each run is a new process, so what a reader finds came through the file named by KESTRINE_STANDIN_STATE.
#include <QCoreApplication>
#include <QEventLoop>
#include <QJsonDocument>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTimer>

#include <qcoro/qcorotask.h>

#include <dlfcn.h>
#include <sys/resource.h>

#include <csignal>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

#include "generated_bridge/kestrine_impl.h"
#include "totp.h"

namespace {

using kestrine::bridge::KestrineImpl;
using kestrine::bridge::SessionId;

// Coroutines that outlive the expression starting them take what they use as parameters: a
// lambda's captures would be gone by the time they resume.
QCoro::Task<void> loadRecent(KestrineImpl* impl) {
  auto loading = impl->mainLoadRecentPeers();
  co_await std::move(loading);
}
QCoro::Task<void> closeThenQuit(KestrineImpl* impl, SessionId sid) {
  auto closing = impl->sessionClose(sid);
  co_await std::move(closing);
  QCoreApplication::quit();
}
QCoro::Task<void> download(KestrineImpl* impl, SessionId sid, QString from, QString to) {
  auto sending = impl->sessionSendFiles(sid, 1, from, to, false, true, false);
  co_await std::move(sending);
}
QCoro::Task<void> readRoot(KestrineImpl* impl, SessionId sid) {
  auto rootRead = impl->sessionReadRemoteDir(sid, QStringLiteral("/"), false);
  co_await std::move(rootRead);
}
// Takes up the offered job again, then resumes or cancels it.
QCoro::Task<void> takeUp(KestrineImpl* impl, SessionId sid, QJsonObject job, bool cancel,
                         std::function<void(const QString&)> finish) {
  const bool downloading = job.value(QStringLiteral("is_remote")).toBool();
  auto jobAdd = impl->sessionAddJob(sid, 7, job.value(QStringLiteral("remote")).toString(),
                                     job.value(QStringLiteral("to")).toString(), job.value(QStringLiteral("file_num")).toInt(),
                                     job.value(QStringLiteral("show_hidden")).toBool(), downloading);
  co_await std::move(jobAdd);
  if (cancel) {
    auto jobCancel = impl->sessionCancelJob(sid, 7);
    co_await std::move(jobCancel);
    finish(QStringLiteral("cancelled"));
  } else {
    auto jobResume = impl->sessionResumeJob(sid, 7, downloading);
    co_await std::move(jobResume);
  }
}

}  // namespace

int main(int argc, char** argv) {
  // A file the user cannot grow, as a full disk or a quota leaves it: what a read-only folder does
  // to a user who is not root, for a test run as root.
  if (const char* limit = std::getenv("KESTRINE_STATE_CHILD_FILE_LIMIT"); limit != nullptr && *limit != '\0') {
    std::signal(SIGXFSZ, SIG_IGN);
    const rlimit bytes{static_cast<rlim_t>(std::atoll(limit)), static_cast<rlim_t>(std::atoll(limit))};
    if (::setrlimit(RLIMIT_FSIZE, &bytes) != 0) return 2;
  }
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
        auto running = body();
        co_await std::move(running);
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
      auto running = body(sid);
      co_await std::move(running);
      auto closing = impl->sessionClose(sid);
      co_await std::move(closing);
    });
  };
  const std::string mode = argv[1];
  if (mode == "set-socks") {
    return run([&]() -> QCoro::Task<void> {
      auto socksWrite = impl->mainSetSocks(arg(2), arg(3), arg(4));
      co_await std::move(socksWrite);
    });
  }
  if (mode == "socks") {
    return run([&]() -> QCoro::Task<void> {
      auto socksRead = impl->mainGetSocks();
      out((co_await std::move(socksRead)).join('|'));
    });
  }
  if (mode == "set-permanent") {
    return run([&]() -> QCoro::Task<void> {
      auto passwordWrite = impl->mainSetPermanentPasswordWithResult(arg(2));
      out((co_await std::move(passwordWrite)) ? QStringLiteral("true") : QStringLiteral("false"));
    });
  }
  if (mode == "common") {
    return run([&]() -> QCoro::Task<void> {
      auto commonRead = impl->mainGetCommon(arg(2));
      out(co_await std::move(commonRead));
    });
  }
  if (mode == "set-unlock-pin") {
    out(impl->mainSetUnlockPin(arg(2)));
    return 0;
  }
  if (mode == "unlock-pin") {
    out(impl->mainGetUnlockPin());
    return 0;
  }
  if (mode == "set-local-option") {
    return run([&]() -> QCoro::Task<void> {
      try {
        auto localWrite = impl->mainSetLocalOption(arg(2), arg(3));
        co_await std::move(localWrite);
      } catch (const std::exception& e) {
        std::fprintf(stderr, "refused: %s\n", e.what());
        throw;
      }
    });
  }
  if (mode == "local-option") {
    try {
      out(impl->mainGetLocalOption(arg(2)));
    } catch (const std::exception& e) {
      std::fprintf(stderr, "failed: %s\n", e.what());
      return 3;
    }
    return 0;
  }
  // "add-fav <id>" stores the favourites with the id added, then prints what this process then
  // holds ("favs" prints what a later one reads), joined by ','.
  if (mode == "add-fav" || mode == "favs") {
    return run([&]() -> QCoro::Task<void> {
      if (mode == "add-fav") {
        auto favRead = impl->mainGetFav();
        QStringList favs = co_await std::move(favRead);
        favs.append(arg(2));
        try {
          auto favWrite = impl->mainStoreFav(favs);
          co_await std::move(favWrite);
        } catch (const std::exception& e) {
          std::fprintf(stderr, "refused: %s\n", e.what());
        }
      }
      auto favReadBack = impl->mainGetFav();
      out((co_await std::move(favReadBack)).join(QLatin1Char(',')));
    });
  }
  if (mode == "connect") return withSession(arg(2), [](const SessionId&) -> QCoro::Task<void> { co_return; });
  if (mode == "last-remote-id") {
    return run([&]() -> QCoro::Task<void> {
      auto idRead = impl->mainGetLastRemoteId();
      out(co_await std::move(idRead));
    });
  }
  if (mode == "set-peer-option") {
    return withSession(arg(2), [&](const SessionId& sid) -> QCoro::Task<void> {
      auto optionWrite = impl->sessionPeerOption(sid, arg(3), arg(4));
      co_await std::move(optionWrite);
    });
  }
  if (mode == "peer-option") {
    return withSession(arg(2), [&](const SessionId& sid) -> QCoro::Task<void> {
      auto optionRead = impl->sessionGetPeerOption(sid, arg(3));
      out(co_await std::move(optionRead));
    });
  }
  if (mode == "remove-peer") {
    return run([&]() -> QCoro::Task<void> {
      auto removal = impl->mainRemovePeer(arg(2));
      co_await std::move(removal);
    });
  }
  if (mode == "rename-peer") {
    return run([&]() -> QCoro::Task<void> {
      auto aliasWrite = impl->mainSetPeerAlias(arg(2), arg(3));
      co_await std::move(aliasWrite);
    });
  }
  if (mode == "otp") {
    return run([&]() -> QCoro::Task<void> {
      auto passwordRead = impl->mainGetTemporaryPassword();
      out(co_await std::move(passwordRead));
    });
  }
  // The "try-" modes store, then print what this same process then holds, as the matching reader
  // prints it in a later process; a refused store is said on standard error ("refused: ...").
  // "try-remove-peer <id>" / "recent"; "save ab|group <text>", "try-clear ab|group" / "load ab|group";
  // "try-tunnel add|remove <local port>" / "tunnels" (the local ports of the peer 555000111, joined
  // by ','); "try-2fa on|off" / "2fa"; "try-connect <peer>" / "last-remote-id" (a toast the session
  // shows is said on standard error as "told: ...").
  auto said = [](const std::exception& e) { std::fprintf(stderr, "refused: %s\n", e.what()); };
  if (mode == "save" || mode == "load" || mode == "try-clear") {
    const bool ab = arg(2) == QLatin1String("ab");
    return run([&]() -> QCoro::Task<void> {
      if (mode == "save") {
        auto saving = ab ? impl->mainSaveAb(arg(3)) : impl->mainSaveGroup(arg(3));
        co_await std::move(saving);
        co_return;
      }
      if (mode == "try-clear") {
        try {
          auto clearing = ab ? impl->mainClearAb() : impl->mainClearGroup();
          co_await std::move(clearing);
        } catch (const std::exception& e) {
          said(e);
        }
      }
      auto loading = ab ? impl->mainLoadAb() : impl->mainLoadGroup();
      out(co_await std::move(loading));
    });
  }
  const QString tunnelPeer = QStringLiteral("555000111");
  auto tunnelPorts = [&] {
    const QJsonObject record = QJsonDocument::fromJson(impl->mainGetPeerSync(tunnelPeer).toUtf8()).object();
    QStringList ports;
    for (const QJsonValue& t : record.value(QStringLiteral("port_forwards")).toArray())
      ports << QString::number(t.toArray().at(0).toInt());
    return ports.join(QLatin1Char(','));
  };
  if (mode == "tunnels") {
    out(tunnelPorts());
    return 0;
  }
  if (mode == "try-tunnel") {
    return run([&]() -> QCoro::Task<void> {
      const SessionId sid = SessionId::generate();
      impl->sessionAddSync(sid, tunnelPeer, false, false, true, false, false, {}, false, {}, false, std::nullopt, {});
      try {
        const int port = arg(3).toInt();
        auto change = arg(2) == QLatin1String("add")
                          ? impl->sessionAddPortForward(sid, port, QStringLiteral("127.0.0.1"), 22)
                          : impl->sessionRemovePortForward(sid, port);
        co_await std::move(change);
      } catch (const std::exception& e) {
        said(e);
      }
      out(tunnelPorts());
      auto closing = impl->sessionClose(sid);
      co_await std::move(closing);
    });
  }
  if (mode == "2fa") {
    out(impl->mainHasValid2FaSync() ? QStringLiteral("true") : QStringLiteral("false"));
    return 0;
  }
  if (mode == "try-2fa") {
    return run([&]() -> QCoro::Task<void> {
      try {
        if (arg(2) == QLatin1String("on")) {
          auto enrolling = impl->mainGenerate2Fa();
          const QString url = co_await std::move(enrolling);
          const QString secret = QRegularExpression(QStringLiteral("secret=([^&]+)")).match(url).captured(1);
          const auto key = kestrine::standin::base32Decode(secret.toStdString());
          const int64_t now = QDateTime::currentSecsSinceEpoch();
          auto verifying = impl->mainVerify2Fa(
              QString::fromStdString(kestrine::standin::totpCode(key.value_or(std::vector<uint8_t>{}), now)));
          if (!co_await std::move(verifying)) std::fprintf(stderr, "the code was not taken\n");
        } else {
          auto off = impl->mainSetOption(QStringLiteral("2fa"), QString());
          co_await std::move(off);
        }
      } catch (const std::exception& e) {
        said(e);
      }
      out(impl->mainHasValid2FaSync() ? QStringLiteral("true") : QStringLiteral("false"));
    });
  }
  if (mode == "try-connect") {
    const SessionId sid = SessionId::generate();
    impl->sessionAddSync(sid, arg(2), false, false, false, false, false, {}, false, {}, false, std::nullopt, {});
    // What the core queued at the add follows the peer information; a mark queued then comes last.
    using Emit = bool (*)(const char*, const char*);
    const auto emitEvent = reinterpret_cast<Emit>(dlsym(RTLD_DEFAULT, "kestrine_standin_emit_session_event"));
    if (emitEvent == nullptr) return 2;
    auto events = impl->sessionStart(sid, arg(2)).listen([&](EventToUI item) {
      const auto* e = item.event();
      if (e == nullptr) return;
      const QJsonObject event = QJsonDocument::fromJson(e->field0.toUtf8()).object();
      const QString name = event.value(QStringLiteral("name")).toString();
      if (name == QLatin1String("toast"))
        std::fprintf(stderr, "told: %s\n", event.value(QStringLiteral("text")).toString().toUtf8().constData());
      if (name == QLatin1String("peer_info")) emitEvent(sid.text().toUtf8().constData(), R"({"name":"child-mark"})");
      if (name == QLatin1String("child-mark")) app.quit();
    });
    QTimer::singleShot(60000, &app, [&] { app.quit(); });  // never hangs the test
    app.exec();
    events.cancel();
    return run([&]() -> QCoro::Task<void> {
      auto closing = impl->sessionClose(sid);
      co_await std::move(closing);
      auto idRead = impl->mainGetLastRemoteId();
      out(co_await std::move(idRead));
    });
  }
  if (mode == "recent" || mode == "try-remove-peer") {
    if (mode == "try-remove-peer") {
      run([&]() -> QCoro::Task<void> {
        try {
          auto removal = impl->mainRemovePeer(arg(2));
          co_await std::move(removal);
        } catch (const std::exception& e) {
          said(e);
        }
      });
    }
    QString peers;
    bool loaded = false;
    auto events = impl->startGlobalEventStream(QStringLiteral("main")).listen([&](const QString& text) {
      const QJsonObject event = QJsonDocument::fromJson(text.toUtf8()).object();
      if (event.value(QStringLiteral("name")).toString() != QLatin1String("load_recent_peers")) return;
      peers = event.value(QStringLiteral("peers")).toString();
      loaded = true;
      app.quit();
    });
    QTimer::singleShot(0, &app, [&] { loadRecent(impl.get()); });
    QTimer::singleShot(60000, &app, [&] { app.quit(); });  // never hangs the test
    app.exec();
    events.cancel();
    out(peers);
    return loaded ? 0 : 3;
  }
  // "transfer cut|resume|cancel <peer> <remote file> <local file>": a download cut off by the end of
  // its session; the job offered back to the peer's next file-transfer session resumed to its end,
  // or cancelled. Prints "cut", "done", "cancelled", or "none" when nothing was offered.
  if (mode == "transfer" && argc == 5) {
    const std::string step = argv[2];
    const SessionId sid = SessionId::generate();
    impl->sessionAddSync(sid, QStringLiteral("555666777"), true, false, false, false, false, {}, false, {}, false,
                         std::nullopt, {});
    QString result;
    bool offered = false;
    auto finish = [&](const QString& r) {
      if (!result.isEmpty()) return;
      result = r;
      closeThenQuit(impl.get(), sid);
    };
    auto events = impl->sessionStart(sid, QStringLiteral("555666777")).listen([&](EventToUI item) {
      const auto* e = item.event();
      if (e == nullptr) return;
      const QJsonObject event = QJsonDocument::fromJson(e->field0.toUtf8()).object();
      const QString name = event.value(QStringLiteral("name")).toString();
      // A file-transfer session gets no frames: a folder read's answer, which the peer queues
      // after any offer made at the start, tells that nothing was offered.
      if (name == QLatin1String("peer_info") && step != "cut") readRoot(impl.get(), sid);
      if (name == QLatin1String("file_dir") && step != "cut" && !offered) finish(QStringLiteral("none"));
      if (step == "cut" && name == QLatin1String("job_progress")) finish(QStringLiteral("cut"));
      if (name == QLatin1String("job_done")) finish(QStringLiteral("done"));
      if (name == QLatin1String("job_error")) finish(QStringLiteral("error: ") + event.value(QStringLiteral("err")).toString());
      if (name != QLatin1String("load_last_job") || step == "cut") return;
      offered = true;
      const QJsonObject job = QJsonDocument::fromJson(event.value(QStringLiteral("value")).toString().toUtf8()).object();
      takeUp(impl.get(), sid, job, step == "cancel", finish);
    });
    if (step == "cut") {
      QTimer::singleShot(0, &app, [&] { download(impl.get(), sid, arg(3), arg(4)); });
    }
    QTimer::singleShot(120000, &app, [&] { app.quit(); });  // never hangs the test
    app.exec();
    events.cancel();
    out(result);
    return result.isEmpty() ? 3 : 0;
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
        auto optionWrite = impl->mainSetOption(QString::fromUtf8(argv[2]), QString::fromUtf8(argv[3]));
        co_await std::move(optionWrite);
      } catch (const std::exception& e) {
        std::fprintf(stderr, "refused: %s\n", e.what());
        rc = 3;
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
        auto optionsRead = impl->mainGetOptions();
        const QString all = co_await std::move(optionsRead);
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
