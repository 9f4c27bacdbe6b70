#include "utils/launch.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QLoggingCategory>
#include <QRegularExpression>

#include <algorithm>

namespace kestrine::ui {

Q_LOGGING_CATEGORY(lcLaunch, "kestrine.ui.launch")

namespace {

const QString kRedacted = QStringLiteral("***");

struct SessionKind {
  WindowType type;
  DesktopType role;
  const char* appType;
};

std::optional<SessionKind> sessionKind(WindowType type) {
  switch (type) {
    case WindowType::RemoteDesktop: return SessionKind{type, DesktopType::remote, "remote"};
    case WindowType::FileTransfer: return SessionKind{type, DesktopType::fileTransfer, "file transfer"};
    case WindowType::ViewCamera: return SessionKind{type, DesktopType::viewCamera, "view camera"};
    case WindowType::PortForward: return SessionKind{type, DesktopType::portForward, "port forward"};
    case WindowType::Terminal: return SessionKind{type, DesktopType::terminal, "terminal"};
    default: return std::nullopt;
  }
}

// Connection tokens and switch-sides tokens open a session as a password does.
bool isSecretName(const QString& name) {
  const QString n = name.toLower();
  return n == QLatin1String("password") || n == QLatin1String("key") || n.contains(QLatin1String("token")) ||
         n == QLatin1String("switch_uuid");
}

QJsonValue redactValue(const QJsonValue& v) {
  if (v.isObject()) {
    QJsonObject o = v.toObject();
    for (auto it = o.begin(); it != o.end(); ++it) {
      // A member present but empty or null hides nothing, and the log says what was sent.
      const bool hidesSomething = !it.value().isNull() && it.value() != QJsonValue(QString());
      if (isSecretName(it.key())) {
        if (hidesSomething) it.value() = kRedacted;
      } else {
        it.value() = redactValue(it.value());
      }
    }
    return o;
  }
  if (v.isArray()) {
    QJsonArray a;
    for (const QJsonValue& item : v.toArray()) a.append(redactValue(item));
    return a;
  }
  return v;
}

}  // namespace

LaunchPlan parseLaunch(const QStringList& args) {
  LaunchPlan plan;
  if (!args.isEmpty() && args.first() == QLatin1String("multi_window")) {
    plan.kind = LaunchKind::MultiWindow;
    bool ok = false;
    const int id = args.value(1).toInt(&ok);
    if (ok) plan.windowId = id;
    const QString json = args.value(2);
    QJsonParseError parseError{};
    const QJsonDocument doc = QJsonDocument::fromJson(json.toUtf8(), &parseError);
    QJsonObject object = doc.object();  // empty or bad text: {}
    const QJsonValue type = object.value(QStringLiteral("type"));
    plan.windowType = windowTypeFromIndex(type.isDouble() ? type.toInt(-1) : -1);
    if (plan.windowId) object.insert(QStringLiteral("windowId"), *plan.windowId);
    plan.windowArgs = object;
    if (const auto kind = sessionKind(plan.windowType)) {
      plan.role = kind->role;
      plan.appType = QString::fromLatin1(kind->appType);
    }
    // Said in the order a user fixes them: the shape of the line, the JSON, then its "type".
    if (args.size() < 3) {
      plan.error = QStringLiteral("multi_window needs a window id and a JSON object of window arguments, "
                                  "for example: multi_window 1 '{\"type\":1,\"id\":\"123456789\"}'");
    } else if (!ok) {
      plan.error = QStringLiteral("the window id \"%1\" is not a whole number").arg(args.value(1));
    } else if (id < 1) {
      // 0 is the main window's own id; no window has a negative one.
      plan.error = QStringLiteral("the window id %1 is not a session window's: it must be 1 or more").arg(id);
    } else if (json.trimmed().isEmpty()) {
      plan.error = QStringLiteral("the window arguments are empty; a JSON object with a \"type\" is needed");
    } else if (parseError.error != QJsonParseError::NoError) {
      plan.error = QStringLiteral("the window arguments are not valid JSON: %1 at offset %2")
                       .arg(parseError.errorString())
                       .arg(parseError.offset);
    } else if (!doc.isObject()) {
      plan.error = QStringLiteral("the window arguments must be a JSON object, not an array");
    } else if (type.isUndefined()) {
      plan.error = QStringLiteral("the window arguments have no \"type\"");
    } else if (!type.isDouble() || type.toDouble() != static_cast<double>(type.toInt())) {
      plan.error = QStringLiteral("the window \"type\" must be a whole number from 1 to 5, not %1")
                       .arg(QString::fromUtf8(QJsonDocument(QJsonArray{type}).toJson(QJsonDocument::Compact)).mid(1).chopped(1));
    } else if (!plan.startsRunner()) {
      plan.error = QStringLiteral("unknown window type %1; the types are 1 remote desktop, 2 file transfer, "
                                  "3 camera view, 4 port forward, 5 terminal")
                       .arg(type.toInt());
    } else if (const QJsonValue peer = object.value(QStringLiteral("id")); peer.isUndefined()) {
      plan.error = QStringLiteral("the window arguments have no peer \"id\"");
    } else if (!peer.isString() || peer.toString().isEmpty()) {
      plan.error = QStringLiteral("the peer \"id\" must be a non-empty text, not %1")
                       .arg(QString::fromUtf8(QJsonDocument(QJsonArray{peer}).toJson(QJsonDocument::Compact)).mid(1).chopped(1));
    } else if (const QString id = peer.toString();
               std::any_of(id.cbegin(), id.cend(), [](QChar c) { return c.category() == QChar::Other_Control; })) {
      // The core takes the id as a C string: a NUL would cut it to another peer's id; no control
      // character (C0, DEL or C1) belongs in an id or in the title it is shown in.
      plan.error = QStringLiteral("the peer \"id\" must not hold control characters, not %1")
                       .arg(QString::fromUtf8(QJsonDocument(QJsonArray{peer}).toJson(QJsonDocument::Compact)).mid(1).chopped(1));
    }
    if (!plan.error.isEmpty()) {
      // A session window without its id cannot be placed, saved or reached by the other windows.
      plan.appType.clear();
      plan.role.reset();
    }
    return plan;
  }
  if (!args.isEmpty() && args.first() == QLatin1String("--cm")) {
    plan.kind = LaunchKind::ConnectionManager;
    plan.role = DesktopType::cm;
    plan.appType = QStringLiteral("cm");
    return plan;
  }
  if (args.contains(QStringLiteral("--install"))) {
    plan.kind = LaunchKind::Install;
    plan.appType = QStringLiteral("main");
    return plan;
  }
  plan.windowType = WindowType::Main;
  plan.role = DesktopType::main;
  plan.appType = QStringLiteral("main");
  return plan;
}

QString redactLink(const QString& link) {
  // name=value pairs after '?' or '&'; the value runs to the next '&' or '#'.
  static const QRegularExpression secret(QStringLiteral("([?&](?:password|key)=)[^&#]*"),
                                         QRegularExpression::CaseInsensitiveOption);
  QString out = link;
  out.replace(secret, QStringLiteral("\\1") + kRedacted);
  return out;
}

QString redactJsonArgs(const QString& json) {
  QJsonParseError error;
  const QJsonDocument doc = QJsonDocument::fromJson(json.toUtf8(), &error);
  if (error.error != QJsonParseError::NoError) return redactLink(json);
  const QJsonValue v = redactValue(doc.isObject() ? QJsonValue(doc.object()) : QJsonValue(doc.array()));
  return QString::fromUtf8(v.isObject() ? QJsonDocument(v.toObject()).toJson(QJsonDocument::Compact)
                                        : QJsonDocument(v.toArray()).toJson(QJsonDocument::Compact));
}

QStringList redactLaunchArgs(const QStringList& args) {
  QStringList out;
  bool nextIsSecret = false;
  for (const QString& a : args) {
    if (nextIsSecret) {
      out << kRedacted;
      nextIsSecret = false;
      continue;
    }
    if (a == QLatin1String("--password")) {
      nextIsSecret = true;
      out << a;
    } else if (a.startsWith(QLatin1String("--password="))) {
      out << QStringLiteral("--password=") + kRedacted;
    } else if (a.startsWith(QLatin1Char('{')) || a.startsWith(QLatin1Char('['))) {
      out << redactJsonArgs(a);
    } else {
      out << redactLink(a);
    }
  }
  return out;
}

QString windowName(WindowType type, const QString& appName) {
  switch (type) {
    case WindowType::RemoteDesktop: return QStringLiteral("Remote Desktop - ") + appName;
    case WindowType::FileTransfer: return QStringLiteral("File Transfer - ") + appName;
    case WindowType::ViewCamera: return QStringLiteral("View Camera - ") + appName;
    case WindowType::PortForward: return QStringLiteral("Port Forward - ") + appName;
    default: return appName;
  }
}

QString desktopTabLabel(const QString& peerId, const QString& alias, const QString& peerJson) {
  QString label = alias.isEmpty() ? peerId : alias;
  QJsonParseError error;
  const QJsonDocument doc = QJsonDocument::fromJson(peerJson.toUtf8(), &error);
  if (error.error != QJsonParseError::NoError || !doc.isObject()) {
    qCWarning(lcLaunch).noquote() << QStringLiteral("Failed to get hostname:") +
                                         (error.error != QJsonParseError::NoError ? error.errorString()
                                                                                  : QStringLiteral("not an object"));
    return label;
  }
  const QString host = doc.object().value(QStringLiteral("info")).toObject().value(QStringLiteral("hostname")).toString();
  if (!host.isEmpty() && !label.toLower().contains(host.toLower())) label += QLatin1Char('@') + host;
  return label;
}

}  // namespace kestrine::ui
