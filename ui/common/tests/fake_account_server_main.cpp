// Serves an account described by a JSON file on 127.0.0.1, for running `kestrine` against it by
// hand or from a demo script: kestrine_fake_account_server <data.json> [port]. Prints
// "port <n>" once it listens (a free port when none is given) and serves until it is killed.
#include <QCoreApplication>
#include <QFile>

#include <cstdio>

#include "fake_account_data.h"
#include "fake_account_server.h"

using kestrine::ui::utils::testing::FakeAccountServer;

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const QStringList args = app.arguments();
  if (args.size() < 2 || args.size() > 3) {
    std::fprintf(stderr, "usage: %s <data.json> [port]\n", argv[0]);
    return 2;
  }
  quint16 port = 0;
  if (args.size() == 3) {
    bool ok = false;
    const uint value = args[2].toUInt(&ok);
    if (!ok || value > 65535) {
      std::fprintf(stderr, "not a port: %s\n", qPrintable(args[2]));
      return 2;
    }
    port = quint16(value);
  }
  QFile file(args[1]);
  if (!file.open(QIODevice::ReadOnly)) {
    std::fprintf(stderr, "cannot read %s: %s\n", qPrintable(args[1]), qPrintable(file.errorString()));
    return 1;
  }
  FakeAccountServer server(port);
  if (!server.listening()) {
    std::fprintf(stderr, "cannot listen on 127.0.0.1:%u: %s\n", unsigned(port), qPrintable(server.listenError()));
    return 1;
  }
  if (const QString error = kestrine::ui::utils::testing::serveAccountData(server, file.readAll()); !error.isEmpty()) {
    std::fprintf(stderr, "%s: %s\n", qPrintable(args[1]), qPrintable(error));
    return 1;
  }
  const QString base = server.base();
  std::printf("port %s\n", qPrintable(base.mid(base.lastIndexOf(QLatin1Char(':')) + 1)));
  std::fflush(stdout);
  return app.exec();
}
