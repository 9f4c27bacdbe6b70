/*
 * Settles which of several starts on one display keeps running, and carries the arguments of the
 * others to it. A key built from the display variables names a socket and a lock file inside a
 * folder whose type, owner and mode are checked first. The start that gets the lock listens; one
 * that finds it held sends its arguments as a single JSON line and waits for a fixed answer. The
 * lock must be taken before the server is constructed, because the server deletes the socket file
 * at its path.
 */
#include "link_delivery.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLocalSocket>
#include <QLoggingCategory>
#include <QThread>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace kestrine::host {

Q_LOGGING_CATEGORY(lcLinks, "kestrine.host.links")

namespace {

constexpr qint64 kMaxLine = kMaxLinkMessage;  // a start's arguments longer than this are not a start's
// Compared byte for byte by passArgsToOwner, so both ends must change together.
const QByteArray kTaken = "ok\n";

// Call it straight after the failing call, before anything else can overwrite errno.
QString errnoText() { return QString::fromLocal8Bit(std::strerror(errno)); }

// Letters, digits and "-" stand as they are; anything else as "_" and its hex code.
QString fileNamePart(const QString& text) {
  QString out;
  for (const char c : text.toUtf8()) {
    // std::isalnum is undefined for negative values, which bytes above 0x7f are where char is
    // signed.
    const unsigned char u = static_cast<unsigned char>(c);
    if (std::isalnum(u) || c == '-') {
      out += QLatin1Char(c);
    } else {
      // "_" is itself escaped, as "_5f", so two different texts cannot end up with the same name.
      out += QStringLiteral("_%1").arg(u, 2, 16, QLatin1Char('0'));
    }
  }
  return out;
}

// Returns an empty text when the folder may be used, else the reason it may not.
QString privateFolderError(const QString& folder) {
  const QByteArray path = QFile::encodeName(folder);
  struct stat st {};
  // lstat looks at the entry itself; stat would follow a symbolic link and hide it from the check
  // below.
  if (::lstat(path.constData(), &st) != 0) {
    if (errno != ENOENT) return QStringLiteral("%1: %2").arg(folder, errnoText());
    // EEXIST means another start made the folder in between; the second lstat then examines
    // whatever is there now.
    if (::mkdir(path.constData(), 0700) != 0 && errno != EEXIST) return QStringLiteral("%1: %2").arg(folder, errnoText());
    if (::lstat(path.constData(), &st) != 0) return QStringLiteral("%1: %2").arg(folder, errnoText());
  }
  if (S_ISLNK(st.st_mode)) return QStringLiteral("%1 is a symbolic link").arg(folder);
  if (!S_ISDIR(st.st_mode)) return QStringLiteral("%1 is not a folder").arg(folder);
  if (st.st_uid != ::getuid()) return QStringLiteral("%1 belongs to another user").arg(folder);
  // Any group or other bit refuses the folder: 0755 & 077 leaves 055, reported as mode 0755.
  if ((st.st_mode & 077) != 0) {
    return QStringLiteral("%1 is open to other users (mode %2)").arg(folder).arg(st.st_mode & 0777, 4, 8, QLatin1Char('0'));
  }
  return {};
}

}  // namespace

QString displayKey(const QString& x11Display, const QString& waylandDisplay) {
  if (!x11Display.isEmpty()) {
    // ":1", ":1.0" and "unix:1.0" are one display; the screen number after the dot is not.
    QString display = x11Display;
    const qsizetype colon = display.lastIndexOf(QLatin1Char(':'));
    const qsizetype dot = display.indexOf(QLatin1Char('.'), colon + 1);
    // "unix:1.0" has its colon at 4 and its dot at 6, becomes "unix:1", then ":1", and ends as the
    // key "x_3a1".
    if (colon >= 0 && dot > colon) display.truncate(dot);
    if (display.startsWith(QLatin1String("unix:"))) display.remove(0, 4);
    return QStringLiteral("x") + fileNamePart(display);
  }
  if (!waylandDisplay.isEmpty()) return QStringLiteral("wayland-") + fileNamePart(waylandDisplay);
  return QStringLiteral("none");
}

QString currentDisplayKey() {
  return displayKey(qEnvironmentVariable("DISPLAY"), qEnvironmentVariable("WAYLAND_DISPLAY"));
}

LinkEndpoint linkEndpoint(const QString& key) {
  LinkEndpoint e;
  const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
  // A relative runtime path is ignored, since it would depend on each start's working directory.
  e.folder = !runtime.isEmpty() && runtime.startsWith(QLatin1Char('/'))
                 ? runtime + QStringLiteral("/kestrine")
                 : QStringLiteral("/tmp/kestrine-%1").arg(::getuid());
  e.socketPath = e.folder + QStringLiteral("/links-") + key;
  e.lockPath = e.socketPath + QStringLiteral(".lock");
  e.error = privateFolderError(e.folder);
  return e;
}

std::unique_ptr<LinkOwnership> LinkOwnership::claim(const LinkEndpoint& endpoint, QString* error) {
  auto fail = [&](QString why) -> std::unique_ptr<LinkOwnership> {
    if (error) *error = std::move(why);
    return nullptr;
  };
  if (!endpoint.ok()) return fail(endpoint.error);
  const QByteArray path = QFile::encodeName(endpoint.lockPath);
  // O_CLOEXEC keeps the descriptor out of programs started later, which would otherwise hold the
  // lock after the owner has ended.
  const int fd = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return fail(QStringLiteral("%1: %2").arg(endpoint.lockPath, errnoText()));
  struct stat st {};
  if (::fstat(fd, &st) != 0 || st.st_uid != ::getuid() || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return fail(QStringLiteral("%1 is not this user's lock file").arg(endpoint.lockPath));
  }
  int rc;
  do {
    rc = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    const bool held = errno == EWOULDBLOCK;
    // The text is built before close, which may change errno.
    const QString why = held ? QString() : QStringLiteral("%1: %2").arg(endpoint.lockPath, errnoText());
    ::close(fd);
    return fail(why);  // empty: another program owns it
  }
  return std::unique_ptr<LinkOwnership>(new LinkOwnership(fd));
}

// Closing the descriptor releases the lock; the file stays for the next claim to open.
LinkOwnership::~LinkOwnership() { ::close(fd_); }

QByteArray encodeLinkMessage(const QStringList& args) {
  // Compact JSON escapes line breaks inside the arguments, so the final newline is the only one.
  return QJsonDocument(QJsonArray::fromStringList(args)).toJson(QJsonDocument::Compact) + '\n';
}

bool passArgsToOwner(const QString& socketPath, const QStringList& args, int timeoutMs) {
  const QDeadlineTimer deadline(timeoutMs);
  const QByteArray line = encodeLinkMessage(args);
  // The owner takes its lock a moment before it listens: keep trying until the time is up.
  while (true) {
    QLocalSocket socket;
    socket.connectToServer(socketPath);
    // At least 1 ms, so even a zero timeout makes one attempt.
    if (socket.waitForConnected(static_cast<int>(std::max<qint64>(deadline.remainingTime(), 1)))) {
      socket.write(line);
      QByteArray answer;
      // Waits in slices of 50 ms so that the deadline and a closed connection are noticed.
      while (!answer.endsWith('\n') && !deadline.hasExpired()) {
        if (socket.bytesToWrite() > 0) socket.waitForBytesWritten(50);
        if (socket.waitForReadyRead(50)) answer += socket.readAll();
        if (socket.state() != QLocalSocket::ConnectedState && socket.bytesAvailable() == 0) break;
      }
      answer += socket.readAll();
      if (answer == kTaken) return true;
      // No retry once connected: the owner may already have acted on the line, and a second one
      // could run it twice.
      return false;
    }
    if (deadline.hasExpired()) return false;
    QThread::msleep(50);
  }
}

std::optional<QStringList> decodeLinkMessage(const QByteArray& line) {
  // A whole line may arrive at once, so the limit holds here too, not only for what is buffered.
  if (line.size() > kMaxLine) return std::nullopt;
  QJsonParseError error{};
  const QJsonDocument doc = QJsonDocument::fromJson(line, &error);
  if (error.error != QJsonParseError::NoError || !doc.isArray()) return std::nullopt;
  QStringList args;
  for (const QJsonValue& v : doc.array()) {
    if (!v.isString()) return std::nullopt;
    args << v.toString();
  }
  return args;
}

LinkServer::LinkServer(const QString& socketPath, std::function<void(const QStringList&)> onArgs, QObject* parent)
    : QObject(parent), onArgs_(std::move(onArgs)) {
  // Must come before listen, which applies the access option to the socket it creates.
  server_.setSocketOptions(QLocalServer::UserAccessOption);
  // The caller owns the lock, so a socket file here was left by an owner that died.
  QLocalServer::removeServer(socketPath);
  if (!server_.listen(socketPath)) {
    qCWarning(lcLinks) << "later starts cannot reach this program:" << server_.errorString();
    return;
  }
  connect(&server_, &QLocalServer::newConnection, this, [this] {
    // One signal may stand for several waiting connections.
    while (QLocalSocket* socket = server_.nextPendingConnection()) {
      connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
      connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
        // readyRead can come with part of a line; the rest stays buffered until its newline
        // arrives.
        while (socket->canReadLine()) {
          const QByteArray line = socket->readLine();
          const std::optional<QStringList> args = decodeLinkMessage(line);
          if (!args) {
            qCWarning(lcLinks).noquote() << (line.size() > kMaxLine ? QStringLiteral("dropped a start's message longer than %1 bytes").arg(kMaxLine)
                                                                     : QStringLiteral("dropped a start's message that is not a list of arguments"));
            // The sender sees the connection close without an answer, and passArgsToOwner returns
            // false.
            socket->abort();
            return;
          }
          onArgs_(*args);
          // Sent after the callback returns, so the answer means the arguments were handed over,
          // not that their work is finished.
          socket->write(kTaken);
          socket->flush();
        }
        // What remains here is a line without its newline; the limit stops it from growing without
        // end.
        if (socket->bytesAvailable() > kMaxLine) socket->abort();
      });
    }
  });
}

}  // namespace kestrine::host
