// One life of a program over the stand-in core, for the test of its state file: "write" stores a
// window position, "clear" stores the empty text, "read" prints what is stored, "many <prefix> <n>"
// stores n positions for the peers <prefix>-0 .. <prefix>-(n-1), one write each; "set-option <key>
// <value>" writes an option (exit 3 when the core refuses it), "option <key>" prints one. Each run is a new
// process, so what "read" finds came through the file named by KESTRINE_STANDIN_STATE.
#include <QCoreApplication>
#include <QTimer>

#include <qcoro/qcorotask.h>

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "generated_bridge/kestrine_impl.h"

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  if (argc != 3 && argc != 4) {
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
