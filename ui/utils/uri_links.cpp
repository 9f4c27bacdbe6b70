#include "utils/uri_links.h"

#include <QHash>
#include <QLoggingCategory>
#include <QRegularExpression>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <exception>

#include "utils/launch.h"
#include "utils/native_model.h"

namespace kestrine::ui {

Q_LOGGING_CATEGORY(lcLinks, "kestrine.ui.links")

namespace {

const QString kRequestApproval = QStringLiteral("request-approval");

QString decodeQueryPart(QString part) {
  part.replace(QLatin1Char('+'), QLatin1Char(' '));
  return QUrl::fromPercentEncoding(part.toUtf8());
}

std::optional<UriLinkType> sessionSwitch(const QString& a) {
  if (a == QLatin1String("--connect") || a == QLatin1String("--play")) return UriLinkType::remoteDesktop;
  if (a == QLatin1String("--file-transfer")) return UriLinkType::fileTransfer;
  if (a == QLatin1String("--view-camera")) return UriLinkType::viewCamera;
  if (a == QLatin1String("--port-forward")) return UriLinkType::portForward;
  if (a == QLatin1String("--rdp")) return UriLinkType::rdp;
  if (a == QLatin1String("--terminal") || a == QLatin1String("--terminal-admin")) return UriLinkType::terminal;
  return std::nullopt;
}

const char* typeName(UriLinkType t) {
  switch (t) {
    case UriLinkType::remoteDesktop: return "remote desktop";
    case UriLinkType::fileTransfer: return "file transfer";
    case UriLinkType::viewCamera: return "view camera";
    case UriLinkType::portForward: return "port forward";
    case UriLinkType::rdp: return "rdp";
    case UriLinkType::terminal: return "terminal";
  }
  return "";
}

}  // namespace

std::optional<ParsedLink> parseLink(const QString& text) {
  static const QRegularExpression form(QStringLiteral("^([A-Za-z][A-Za-z0-9+.-]*)://([^/?#]*)([^?#]*)(?:\\?([^#]*))?(?:#.*)?$"));
  const QRegularExpressionMatch m = form.match(text);
  if (!m.hasMatch()) return std::nullopt;
  ParsedLink link;
  link.scheme = m.captured(1).toLower();
  link.authority = QUrl::fromPercentEncoding(m.captured(2).toUtf8()).toLower();
  link.path = m.captured(3);
  const QString query = m.captured(4);
  if (!query.isEmpty()) {
    for (const QString& pair : query.split(QLatin1Char('&'), Qt::SkipEmptyParts)) {
      const qsizetype eq = pair.indexOf(QLatin1Char('='));
      link.query.emplace_back(decodeQueryPart(eq < 0 ? pair : pair.left(eq)),
                              eq < 0 ? QString() : decodeQueryPart(pair.mid(eq + 1)));
    }
  }
  return link;
}

std::optional<QStringList> urlLinkToCmdArgs(const ParsedLink& url) {
  static const QStringList kinds{"connect",      "play", "file-transfer", "view-camera",
                                 "port-forward", "rdp",  "terminal",      "terminal-admin"};
  const QString& a = url.authority;
  const QString& p = url.path;
  std::optional<QString> command;
  std::optional<QString> id;
  if (a.isEmpty() && std::all_of(p.begin(), p.end(), [](QChar c) { return c == QLatin1Char('/'); })) {
    return QStringList();
  }
  if (a == QLatin1String("connection") && p.startsWith(QLatin1String("/new/"))) {
    id = p.mid(5);
    command = QStringLiteral("--connect");
  } else if (a == QLatin1String("config") || a == QLatin1String("password")) {
    return std::nullopt;  // mobile systems only
  } else if (kinds.contains(a)) {
    command = QStringLiteral("--") + a;
    if (p.size() >= 2) id = p.mid(1);
  } else if (a.size() < 3) {
    return std::nullopt;
  } else if (p.size() < 2 || p == QLatin1String("/r") || p.startsWith(QLatin1String("/r@"))) {
    command = QStringLiteral("--connect");
    id = p.size() >= 2 ? a + p : a;
  } else {
    return std::nullopt;
  }

  // Names in lower case, values as given; a later duplicate wins.
  QHash<QString, QString> q;
  for (const auto& [name, value] : url.query) q.insert(name.toLower(), value);
  const bool requestApproval = q.value(QStringLiteral("request-approval")) == QLatin1String("true");
  if (requestApproval) q.remove(QStringLiteral("password"));
  if (q.contains(QStringLiteral("key")) && id) *id += QStringLiteral("?key=") + q.value(QStringLiteral("key"));
  if (!command || !id) return std::nullopt;

  QStringList args{*command, *id};
  if (q.contains(QStringLiteral("password"))) args << QStringLiteral("--password") << q.value(QStringLiteral("password"));
  if (requestApproval) args << QStringLiteral("--request-approval");
  if (q.contains(QStringLiteral("switch_uuid"))) {
    args << QStringLiteral("--switch_uuid") << q.value(QStringLiteral("switch_uuid"));
  }
  if (q.contains(QStringLiteral("relay"))) args << QStringLiteral("--relay");
  return args;
}

std::optional<LinkRequest> walkSwitches(const QStringList& args) {
  std::optional<UriLinkType> type;
  std::optional<QString> id;
  LinkRequest r;
  bool admin = false;
  for (qsizetype i = 0; i < args.size();) {
    const QString& a = args[i];
    const bool takesValue = sessionSwitch(a).has_value() || a == QLatin1String("--password") ||
                            a == QLatin1String("--switch_uuid");
    if (!takesValue) {
      if (a == QLatin1String("--request-approval")) r.session.loginMethod = kRequestApproval;
      if (a == QLatin1String("--relay")) r.session.forceRelay = true;
      i += 1;
      continue;
    }
    if (i + 1 >= args.size()) break;  // no value: ignored
    const QString& v = args[i + 1];
    if (const auto kind = sessionSwitch(a)) {
      type = kind;
      id = v;
      // Only the terminal request of this switch runs as administrator.
      admin = a == QLatin1String("--terminal-admin");
    } else if (a == QLatin1String("--password")) {
      r.session.password = v;
    } else {
      r.session.switchUuid = v;
    }
    i += 2;
  }
  if (r.session.loginMethod == kRequestApproval) r.session.password.reset();
  if (!type || !id || id->isEmpty()) return std::nullopt;
  r.type = *type;
  r.session.id = *id;
  r.session.forceRelay = r.session.forceRelay.value_or(false);
  r.session.isRDP = *type == UriLinkType::rdp;
  r.session.isTerminalAdmin = *type == UriLinkType::terminal && admin;
  if (*type != UriLinkType::remoteDesktop) r.session.switchUuid.reset();
  return r;
}

QString commandLineError(const QStringList& args) {
  if (args.isEmpty() || args.first() == QLatin1String("multi_window")) return {};
  // "--cm" counts only first, "--install" anywhere; what else is given is checked all the same.
  qsizetype i = args.first() == QLatin1String("--cm") || parseLink(args.first()) ? 1 : 0;
  while (i < args.size()) {
    const QString& a = args[i];
    if (a == QLatin1String("--install")) {
      i += 1;
      continue;
    }
    const bool takesValue = sessionSwitch(a).has_value() || a == QLatin1String("--password") ||
                            a == QLatin1String("--switch_uuid");
    if (takesValue) {
      if (i + 1 >= args.size() || args[i + 1].isEmpty()) {
        return QStringLiteral("%1 needs %2").arg(a, a == QLatin1String("--password")      ? QStringLiteral("a password")
                                                    : a == QLatin1String("--switch_uuid") ? QStringLiteral("a UUID")
                                                                                          : QStringLiteral("a peer id"));
      }
      i += 2;
    } else if (a == QLatin1String("--request-approval") || a == QLatin1String("--relay")) {
      i += 1;
    } else {
      return QStringLiteral("unknown argument \"%1\"; the switches are --connect, --play, --file-transfer, "
                            "--view-camera, --port-forward, --rdp, --terminal, --terminal-admin (each with a "
                            "peer id), --password, --switch_uuid, --request-approval, --relay, --cm and --install")
          .arg(a);
    }
  }
  return {};
}

void setEnvTerminalAdmin(PlatformFFI& ffi) {
  if (ffi.isBound()) ffi.bind().mainSetEnv();
}

UriLinks::UriLinks(PlatformFFI& ffi, SessionWindowRequests* windows, std::function<void()> windowOnTop, QObject* parent)
    : QObject(parent), ffi_(ffi), windows_(windows), windowOnTop_(std::move(windowOnTop)) {}

bool UriLinks::handleCmdArgs(const QStringList& cmdArgs) {
  if (cmdArgs.isEmpty()) return false;
  QString prefix;
  try {
    if (ffi_.isBound()) prefix = ffi_.bind().mainUriPrefixSync();
  } catch (const std::exception& e) {
    qCWarning(lcLinks) << "uri prefix:" << e.what();
  }
  if (!prefix.isEmpty() && cmdArgs.first().startsWith(prefix)) {
    if (const auto link = parseLink(cmdArgs.first())) return handle(urlLinkToCmdArgs(*link));
  }
  return handle(cmdArgs);
}

bool UriLinks::handleUri(const ParsedLink& uri) { return handle(urlLinkToCmdArgs(uri)); }

bool UriLinks::handleUriString(const QString& uriString) {
  const auto link = parseLink(uriString);
  return link ? handleUri(*link) : false;
}

bool UriLinks::handle(std::optional<QStringList> args) {
  if (!args) return false;
  if (args->isEmpty()) {
    if (windowOnTop_) windowOnTop_();
    return true;
  }
  const std::optional<LinkRequest> r = walkSwitches(*args);
  if (!r) return false;
  qCInfo(lcLinks).noquote() << QStringLiteral("link request: %1 %2").arg(QLatin1String(typeName(r->type)), redactLink(r->session.id));
  // After the caller (a window's ready step, say) has finished.
  QTimer::singleShot(0, this, [this, request = *r]() { this->request(request); });
  return true;
}

QCoro::Task<void> UriLinks::request(LinkRequest r) {
  if (!windows_) {
    qCWarning(lcLinks) << "no session windows to open the link's session";
    co_return;
  }
  try {
    switch (r.type) {
      case UriLinkType::remoteDesktop: {
        auto open = windows_->newRemoteDesktop(r.session);
        co_await std::move(open);
        break;
      }
      case UriLinkType::fileTransfer: {
        auto open = windows_->newFileTransfer(r.session);
        co_await std::move(open);
        break;
      }
      case UriLinkType::viewCamera: {
        auto open = windows_->newViewCamera(r.session);
        co_await std::move(open);
        break;
      }
      case UriLinkType::portForward:
      case UriLinkType::rdp: {
        auto open = windows_->newPortForward(r.session);
        co_await std::move(open);
        break;
      }
      case UriLinkType::terminal: {
        if (r.session.isTerminalAdmin) setEnvTerminalAdmin(ffi_);
        auto open = windows_->newTerminal(r.session);
        co_await std::move(open);
        break;
      }
    }
  } catch (const std::exception& e) {
    qCWarning(lcLinks) << "opening the link's session failed:" << e.what();
  }
}

bool UriLinks::initUniLinks(const std::optional<QString>& initialLink) {
  qCInfo(lcLinks).noquote() << QStringLiteral("initialLink: ") + (initialLink ? redactLink(*initialLink) : QStringLiteral("null"));
  if (!initialLink || initialLink->isEmpty()) return false;
  try {
    return handleUriString(*initialLink);
  } catch (const std::exception& e) {
    qCWarning(lcLinks) << "initUniLinks failed:" << e.what();
    return false;
  }
}

bool UriLinks::onUrlSchemeReceived(const QString& url) {
  const QString text = url.trimmed();
  QString prefix;
  try {
    if (ffi_.isBound()) prefix = ffi_.bind().mainUriPrefixSync();
  } catch (const std::exception& e) {
    qCWarning(lcLinks) << "uri prefix:" << e.what();
  }
  return !prefix.isEmpty() && text.startsWith(prefix) && handleUriString(text);
}

}  // namespace kestrine::ui
