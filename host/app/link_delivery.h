// Link delivery of the stand-in host: one program per user and display owns a local socket; a
// later start on the same display hands its link or arguments to it and ends. The socket sits in a
// folder only its user can enter.
#pragma once

#include <QLocalServer>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

namespace kestrine::host {

// The display this process shows its windows on ("DISPLAY" without its screen number, else the
// Wayland display), as the part of a file name that tells displays apart.
QString displayKey(const QString& x11Display, const QString& waylandDisplay);
QString currentDisplayKey();

// Where the owner of one user's display listens.
struct LinkEndpoint {
  QString folder;      // private to the user
  QString socketPath;  // "<folder>/links-<display>"
  QString lockPath;    // held by the owner for as long as it runs
  QString error;       // why links cannot be passed here; empty when they can
  bool ok() const { return error.isEmpty(); }
};
// Makes the folder (0700) when missing; refuses one that is a symbolic link, belongs to another
// user or is open to others, since a socket there could take another's links and passwords.
// $XDG_RUNTIME_DIR/kestrine, else /tmp/kestrine-<uid>.
LinkEndpoint linkEndpoint(const QString& displayKey);

// The lock of an endpoint's owner; the kernel lets it go when the owner dies, so a socket file
// left by a dead owner is told apart from a live one.
class LinkOwnership {
 public:
  // None when another program holds it.
  static std::unique_ptr<LinkOwnership> claim(const LinkEndpoint& endpoint, QString* error = nullptr);
  ~LinkOwnership();

 private:
  explicit LinkOwnership(int fd) : fd_(fd) {}
  int fd_;
};

// The longest line an owner takes from a later start, its newline included.
inline constexpr qint64 kMaxLinkMessage = 64 * 1024;
// One start's arguments as the line the owner reads.
QByteArray encodeLinkMessage(const QStringList& args);

// Hands a start's arguments to the owner and waits until it has taken them; false when no owner
// answered within the time. Arguments whose line exceeds kMaxLinkMessage are for the caller to
// refuse before.
bool passArgsToOwner(const QString& socketPath, const QStringList& args, int timeoutMs = 20000);

// One start's message as the owner reads it: a JSON list of texts on one line of at most 64 KiB.
// None for anything else.
std::optional<QStringList> decodeLinkMessage(const QByteArray& line);

// The owner's socket. Construct it only while holding the ownership: it replaces any socket file
// left at the path.
class LinkServer : public QObject {
 public:
  LinkServer(const QString& socketPath, std::function<void(const QStringList&)> onArgs, QObject* parent = nullptr);
  bool listening() const { return server_.isListening(); }
  QString errorString() const { return server_.errorString(); }

 private:
  QLocalServer server_;
  std::function<void(const QStringList&)> onArgs_;
};

}  // namespace kestrine::host
