// Link delivery of the stand-in host: a link given to a second start reaches the running main
// window through a local socket only its user can open.
#pragma once

#include <QLocalServer>
#include <QObject>
#include <QString>

#include <functional>

namespace kestrine::host {

QString linkSocketName();

// Hands the link to a running main window; false when none listens.
bool passLinkToRunningWindow(const QString& socketName, const QString& link, int timeoutMs = 500);

class LinkServer : public QObject {
 public:
  LinkServer(const QString& socketName, std::function<void(const QString&)> onLink, QObject* parent = nullptr);
  bool listening() const { return server_.isListening(); }

 private:
  QLocalServer server_;
  std::function<void(const QString&)> onLink_;
};

}  // namespace kestrine::host
