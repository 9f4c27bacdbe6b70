#include "utils/session_windows.h"

#include <QGuiApplication>
#include <QJsonDocument>
#include <QLoggingCategory>
#include <QScreen>
#include <QTimer>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <exception>

#include "generated_bridge/kestrine_impl.h"
#include "utils/connect.h"
#include "utils/launch.h"
#include "utils/native_model.h"

namespace kestrine::ui {

Q_LOGGING_CATEGORY(lcWindows, "kestrine.ui.windows")

namespace {

using Json = nlohmann::ordered_json;

constexpr std::array kAllWindowTypes{WindowType::Main,       WindowType::RemoteDesktop, WindowType::FileTransfer,
                                     WindowType::ViewCamera, WindowType::PortForward,   WindowType::Terminal,
                                     WindowType::Unknown};

Json jsonText(const QString& s) { return s.toStdString(); }
Json textOrNull(const std::optional<QString>& s) { return s ? jsonText(*s) : Json(nullptr); }
Json flagOrNull(const std::optional<bool>& b) { return b ? Json(*b) : Json(nullptr); }
QString dump(const Json& j) { return QString::fromStdString(j.dump()); }

Json baseArguments(WindowType type, const QString& peerId) {
  Json j = Json::object();
  j["type"] = windowTypeIndex(type);
  j["id"] = jsonText(peerId);
  return j;
}

bool isTrue(const QVariant& v) { return v.typeId() == QMetaType::Bool && v.toBool(); }

bool isNumber(const QVariant& v) {
  switch (v.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Double:
      return true;
    default:
      return false;
  }
}

// A map argument, or a failed call.
QVariantMap mapArgument(const QString& method, const QVariant& argument) {
  if (argument.typeId() != QMetaType::QVariantMap) {
    throw MultiWindowError(method.toStdString() + ": the argument is not a map");
  }
  return argument.toMap();
}

QVariantMap jsonMapArgument(const QString& method, const QVariant& argument) {
  QJsonParseError error;
  const QJsonDocument doc = QJsonDocument::fromJson(argument.toString().toUtf8(), &error);
  if (error.error != QJsonParseError::NoError || !doc.isObject()) {
    throw MultiWindowError(method.toStdString() + ": the argument is not a map");
  }
  return doc.object().toVariantMap();
}

int intMember(const QString& method, const QVariantMap& map, const QString& key) {
  const QVariant v = map.value(key);
  bool ok = false;
  const double d = v.toDouble(&ok);
  if (!isNumber(v) || !ok || !(d >= std::numeric_limits<int>::min() && d <= std::numeric_limits<int>::max()) ||
      d != std::trunc(d)) {
    throw MultiWindowError(QStringLiteral("%1: member %2 is not an integer").arg(method, key).toStdString());
  }
  return static_cast<int>(d);
}

// Absent and null read as false; anything but a boolean fails the call.
bool flagMember(const QString& method, const QVariantMap& map, const QString& key) {
  const QVariant v = map.value(key);
  if (v.isNull()) return false;
  if (v.typeId() != QMetaType::Bool) {
    throw MultiWindowError(QStringLiteral("%1: member %2 is not a boolean").arg(method, key).toStdString());
  }
  return v.toBool();
}

std::optional<bool> optFlagMember(const QString& method, const QVariantMap& map, const QString& key) {
  if (map.value(key).isNull()) return std::nullopt;
  return flagMember(method, map, key);
}

std::optional<QString> optTextMember(const QString& method, const QVariantMap& map, const QString& key) {
  const QVariant v = map.value(key);
  if (v.isNull()) return std::nullopt;
  if (v.typeId() != QMetaType::QString) {
    throw MultiWindowError(QStringLiteral("%1: member %2 is not a text").arg(method, key).toStdString());
  }
  return v.toString();
}

QString argumentText(const QVariant& argument) {
  if (argument.isNull()) return QStringLiteral("null");
  switch (argument.typeId()) {
    case QMetaType::QString: {
      const QString s = argument.toString();
      return s.startsWith(QLatin1Char('{')) || s.startsWith(QLatin1Char('[')) ? redactJsonArgs(s) : redactLink(s);
    }
    case QMetaType::Bool:
      return argument.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    case QMetaType::QVariantMap:
    case QMetaType::QVariantList:
      return redactJsonArgs(QString::fromUtf8(QJsonDocument::fromVariant(argument).toJson(QJsonDocument::Compact)));
    default:
      return argument.toString();
  }
}

}  // namespace

QString newSessionArguments(WindowType type, const QString& peerId, const SessionOptions& o, std::optional<bool> isRDP) {
  Json j = baseArguments(type, peerId);
  j["password"] = textOrNull(o.password);
  j["forceRelay"] = flagOrNull(o.forceRelay);
  if (o.switchUuid) j["switch_uuid"] = jsonText(*o.switchUuid);
  if (isRDP) j["isRDP"] = *isRDP;
  if (o.isSharedPassword) j["isSharedPassword"] = *o.isSharedPassword;
  if (o.connToken) j["connToken"] = jsonText(*o.connToken);
  if (!o.loginMethod.isEmpty()) j["loginMethod"] = jsonText(o.loginMethod);
  return dump(j);
}

QString newTerminalArguments(const QString& peerId, const SessionOptions& o) {
  Json j = baseArguments(WindowType::Terminal, peerId);
  j["password"] = textOrNull(o.password);
  j["forceRelay"] = flagOrNull(o.forceRelay);
  j["isSharedPassword"] = flagOrNull(o.isSharedPassword);
  j["connToken"] = textOrNull(o.connToken);
  if (!o.loginMethod.isEmpty()) j["loginMethod"] = jsonText(o.loginMethod);
  return dump(j);
}

QString methodCallLogLine(const QString& prefix, const QString& method, const QVariant& argument, int fromWindowId,
                          const QString& suffix) {
  return prefix + method + QStringLiteral(" with args ") + argumentText(argument) + QStringLiteral(" from window ") +
         QString::number(fromWindowId) + suffix;
}

void logMethodCall(const QString& prefix, const QString& method, const QVariant& argument, int fromWindowId,
                   const QString& suffix) {
  qCInfo(lcWindows).noquote() << methodCallLogLine(prefix, method, argument, fromWindowId, suffix);
}

void HostWindowOps::setPosition(const QPointF& p) {
  const Rect f = host_.frame(id_).value_or(Rect{0, 0, kDefaultWindowWidth, kDefaultWindowHeight});
  host_.setFrame(id_, Rect{p.x(), p.y(), p.x() + f.width(), p.y() + f.height()});
}

void HostWindowOps::setSize(const QSizeF& size) {
  const Rect f = host_.frame(id_).value_or(Rect{});
  host_.setFrame(id_, Rect{f.left, f.top, f.left + size.width(), f.top + size.height()});
}

std::vector<Rect> HostWindowOps::screens() {
  std::vector<Rect> out;
  for (QScreen* s : QGuiApplication::screens()) {
    const QRect a = s->availableGeometry();
    out.push_back({double(a.x()), double(a.y()), double(a.x() + a.width()), double(a.y() + a.height())});
  }
  return out;
}

// ---------------------------------------------------------------------------------------------
// The manager.

KestrineMultiWindowManager::KestrineMultiWindowManager(IMultiWindowHost& host, Services services, QObject* parent)
    : QObject(parent), host_(host), services_(std::move(services)) {}

QList<int>* KestrineMultiWindowManager::windowsOf(WindowType type) {
  switch (type) {
    case WindowType::RemoteDesktop: return &remoteDesktop_;
    case WindowType::FileTransfer: return &fileTransfer_;
    case WindowType::ViewCamera: return &viewCamera_;
    case WindowType::PortForward: return &portForward_;
    case WindowType::Terminal: return &terminal_;
    default: return nullptr;
  }
}

QList<int> KestrineMultiWindowManager::findWindowsByType(WindowType type) const {
  if (type == WindowType::Main) return {kMainWindowId};
  const QList<int>* list = const_cast<KestrineMultiWindowManager*>(this)->windowsOf(type);
  return list ? *list : QList<int>();
}

void KestrineMultiWindowManager::clearWindowType(WindowType type) {
  if (QList<int>* list = windowsOf(type)) list->clear();
}

QCoro::Task<MultiWindowCallResult> KestrineMultiWindowManager::newRemoteDesktop(QString id, SessionOptions options) {
  options.connToken.reset();
  auto route = newSession(WindowType::RemoteDesktop, QStringLiteral("new_remote_desktop"), id,
                          newSessionArguments(WindowType::RemoteDesktop, id, options, std::nullopt));
  co_return co_await std::move(route);
}

QCoro::Task<MultiWindowCallResult> KestrineMultiWindowManager::newFileTransfer(QString id, SessionOptions options) {
  options.switchUuid.reset();
  auto route = newSession(WindowType::FileTransfer, QStringLiteral("new_file_transfer"), id,
                          newSessionArguments(WindowType::FileTransfer, id, options, std::nullopt));
  co_return co_await std::move(route);
}

QCoro::Task<MultiWindowCallResult> KestrineMultiWindowManager::newViewCamera(QString id, SessionOptions options) {
  options.switchUuid.reset();
  auto route = newSession(WindowType::ViewCamera, QStringLiteral("new_view_camera"), id,
                          newSessionArguments(WindowType::ViewCamera, id, options, std::nullopt));
  co_return co_await std::move(route);
}

QCoro::Task<MultiWindowCallResult> KestrineMultiWindowManager::newPortForward(QString id, bool isRDP,
                                                                              SessionOptions options) {
  options.switchUuid.reset();
  auto route = newSession(WindowType::PortForward, QStringLiteral("new_port_forward"), id,
                          newSessionArguments(WindowType::PortForward, id, options, isRDP));
  co_return co_await std::move(route);
}

QCoro::Task<MultiWindowCallResult> KestrineMultiWindowManager::newTerminal(QString id, SessionOptions options) {
  QList<int> newestFirst = terminal_;
  std::reverse(newestFirst.begin(), newestFirst.end());
  auto ask = askInTurn(newestFirst, QStringLiteral("active_session"), id);
  if (co_await std::move(ask)) co_return MultiWindowCallResult{};
  auto open = newSessionWindow(WindowType::Terminal, id, newTerminalArguments(id, options), false);
  co_await std::move(open);
  co_return MultiWindowCallResult{};
}

QCoro::Task<bool> KestrineMultiWindowManager::askInTurn(QList<int> windows, QString method, QString argument) {
  for (int id : windows) {
    auto ask = host_.invokeMethod(id, method, argument);
    const QVariant answer = co_await std::move(ask);
    if (isTrue(answer)) co_return true;
  }
  co_return false;
}

QCoro::Task<MultiWindowCallResult> KestrineMultiWindowManager::newSession(WindowType type, QString method, QString id,
                                                                          QString arguments) {
  const bool openInTabs = type == WindowType::RemoteDesktop ? services_.openInTabs && services_.openInTabs() : true;
  const QList<int> windows = findWindowsByType(type);
  if (windows.size() > 1 || !openInTabs) {
    auto ask = askInTurn(windows, QStringLiteral("active_session"), id);
    if (co_await std::move(ask)) co_return MultiWindowCallResult{};
  }
  auto place = placeSession(openInTabs, type, method, id, arguments, std::nullopt);
  co_await std::move(place);
  co_return MultiWindowCallResult{};
}

QCoro::Task<MultiWindowCallResult> KestrineMultiWindowManager::placeSession(bool openInTabs, WindowType type,
                                                                            QString method, QString id,
                                                                            QString arguments,
                                                                            std::optional<Rect> screenRect) {
  if (!windowsOf(type)) co_return MultiWindowCallResult{};
  const QList<int> windows = findWindowsByType(type);
  if (openInTabs) {
    if (windows.isEmpty()) {
      auto open = newSessionWindow(type, id, arguments, false);
      co_await std::move(open);
    } else {
      auto add = call(type, method, arguments);
      co_await std::move(add);
    }
    co_return MultiWindowCallResult{};
  }
  // A hidden window of the kind is reused before a new one opens.
  for (int windowId : windows) {
    if (!inactive_.contains(windowId)) continue;
    if (!screenRect && services_.restorePosition) {
      auto restore = services_.restorePosition(type, windowId, id);
      co_await std::move(restore);
    }
    auto send = host_.invokeMethod(windowId, method, arguments);
    co_await std::move(send);
    // A remote-desktop window places and shows itself.
    if (method != QLatin1String("new_remote_desktop")) host_.show(windowId);
    auto reg = registerActiveWindow(windowId);
    co_await std::move(reg);
    co_return MultiWindowCallResult{};
  }
  auto open = newSessionWindow(type, id, arguments, screenRect.has_value());
  co_await std::move(open);
  co_return MultiWindowCallResult{};
}

Rect newSessionWindowFrame(int windowId) { return Rect{0, 0, 1280.0 + 20 * windowId, 720.0 + 20 * windowId}; }

QCoro::Task<int> KestrineMultiWindowManager::newSessionWindow(WindowType type, QString id, QString arguments,
                                                              bool withScreenRect) {
  auto create = host_.createWindow(arguments);
  const int windowId = co_await std::move(create);
  if (!withScreenRect) {
    host_.setFrame(windowId, newSessionWindowFrame(windowId));
    host_.center(windowId);
  }
  if (services_.windowTitle) host_.setTitle(windowId, services_.windowTitle(type, id));
  // Shown only once this step has returned.
  QTimer::singleShot(0, this, [this, windowId] {
    try {
      host_.show(windowId);
    } catch (const MultiWindowError& e) {
      qCWarning(lcWindows) << "show window" << windowId << "failed:" << e.what();
    }
  });
  auto reg = registerActiveWindow(windowId);
  co_await std::move(reg);
  if (QList<int>* list = windowsOf(type)) list->append(windowId);
  co_return windowId;
}

QCoro::Task<MultiWindowCallResult> KestrineMultiWindowManager::call(WindowType type, QString method,
                                                                    QVariant argument) {
  const QList<int> windows = findWindowsByType(type);
  if (windows.isEmpty()) co_return MultiWindowCallResult{};
  int target = windows.first();
  for (int id : windows) {
    if (active_.contains(id)) {
      target = id;
      break;
    }
  }
  auto send = host_.invokeMethod(target, method, argument);
  QVariant answer = co_await std::move(send);
  co_return MultiWindowCallResult{std::move(answer)};
}

QCoro::Task<void> KestrineMultiWindowManager::runListeners() {
  const auto listeners = listeners_;  // a listener may register another
  for (const auto& listener : listeners) {
    auto run = listener();
    co_await std::move(run);
  }
}

QCoro::Task<void> KestrineMultiWindowManager::registerActiveWindow(int windowId) {
  active_.insert(windowId);
  inactive_.remove(windowId);
  auto run = runListeners();
  co_await std::move(run);
}

QCoro::Task<void> KestrineMultiWindowManager::unregisterActiveWindow(int windowId) {
  active_.remove(windowId);
  if (windowId != kMainWindowId) inactive_.insert(windowId);
  auto run = runListeners();
  co_await std::move(run);
}

void KestrineMultiWindowManager::registerActiveWindowListener(std::function<QCoro::Task<void>()> listener) {
  listeners_.push_back(std::move(listener));
}

QCoro::Task<void> KestrineMultiWindowManager::moveTabToNewWindow(int windowId, QString peerId, QString sessionId,
                                                                 WindowType type) {
  if (type != WindowType::RemoteDesktop && type != WindowType::ViewCamera) co_return;
  Json j = baseArguments(type, peerId);
  j["tab_window_id"] = windowId;
  j["session_id"] = jsonText(sessionId);
  const QString method =
      type == WindowType::ViewCamera ? QStringLiteral("new_view_camera") : QStringLiteral("new_remote_desktop");
  auto place = placeSession(false, type, method, peerId, dump(j), std::nullopt);
  co_await std::move(place);
}

QCoro::Task<void> KestrineMultiWindowManager::openMonitorSession(int windowId, QString peerId, int display,
                                                                 int displayCount, std::optional<Rect> screenRect,
                                                                 int type) {
  const bool isCamera = type == windowTypeIndex(WindowType::ViewCamera);
  const WindowType kind = isCamera ? WindowType::ViewCamera : WindowType::RemoteDesktop;
  const QList<int> windows = findWindowsByType(kind);
  if (windows.size() > 1) {
    Json query = Json::object();
    query["id"] = jsonText(peerId);
    query["display"] = display;
    auto ask = askInTurn(windows, QStringLiteral("active_display_session"), dump(query));
    if (co_await std::move(ask)) co_return;
  }
  Json displays = Json::array();
  if (display == -1) {
    for (int i = 0; i < displayCount; ++i) displays.push_back(i);
  } else {
    displays.push_back(display);
  }
  Json j = Json::object();
  j["type"] = type;
  j["id"] = jsonText(peerId);
  j["tab_window_id"] = windowId;
  j["display"] = display;
  j["displays"] = displays;
  if (screenRect) {
    j["screen_rect"] = Json{{"l", screenRect->left}, {"t", screenRect->top}, {"r", screenRect->right}, {"b", screenRect->bottom}};
  }
  const QString method = isCamera ? QStringLiteral("new_view_camera") : QStringLiteral("new_remote_desktop");
  auto place = placeSession(false, kind, method, peerId, dump(j), screenRect);
  co_await std::move(place);
}

QCoro::Task<QStringList> KestrineMultiWindowManager::getOtherRemoteWindowCoords(int askingWindowId) {
  QStringList coords;
  const QList<int> windows = remoteDesktop_;
  for (int id : windows) {
    if (id == askingWindowId || !active_.contains(id)) continue;
    auto ask = host_.invokeMethod(id, QStringLiteral("remote_window_coords"), QString());
    const QVariant answer = co_await std::move(ask);
    if (answer.typeId() == QMetaType::QString) coords << answer.toString();
  }
  co_return coords;
}

QCoro::Task<QStringList> KestrineMultiWindowManager::getOtherRemoteWindowCoordsFromMain() {
  auto ask = host_.invokeMethod(kMainWindowId, QStringLiteral("remote_window_coords"), QString::number(host_.windowId()));
  const QVariant answer = co_await std::move(ask);
  QStringList coords;
  const QJsonDocument list = QJsonDocument::fromJson(answer.toString().toUtf8());
  for (const QJsonValue& item : list.array()) {
    if (item.isString()) {
      coords << item.toString();
    } else {
      qCWarning(lcWindows) << "remote window coordinates that are no text:" << item;
    }
  }
  co_return coords;
}

QCoro::Task<void> KestrineMultiWindowManager::closeWindowsOf(WindowType type) {
  const QList<int> windows = findWindowsByType(type);
  if (type == WindowType::Main || windows.isEmpty()) co_return;
  for (qsizetype i = 0; i < windows.size(); ++i) {
    const int id = windows[i];
    // Terminal windows share one saved position: the last one's.
    if ((type != WindowType::Terminal || i == windows.size() - 1) && services_.savePosition) {
      try {
        auto save = services_.savePosition(type, id);
        co_await std::move(save);
      } catch (const std::exception& e) {
        qCWarning(lcWindows).noquote() << QStringLiteral("Failed to save window position of %1, %2").arg(id).arg(e.what());
      }
    }
    try {
      host_.setPreventClose(id, false);
      host_.close(id);
    } catch (const std::exception& e) {
      qCWarning(lcWindows).noquote() << QStringLiteral("Failed to close window %1 of %2, %3")
                                            .arg(id)
                                            .arg(windowTypeName(type), QString::fromUtf8(e.what()));
      co_return;
    }
    active_.remove(id);
  }
  clearWindowType(type);
}

QCoro::Task<void> KestrineMultiWindowManager::closeAllSubWindows() {
  // One task per kind, all running at once; windows of a kind close one after another.
  std::vector<QCoro::Task<void>> kinds;
  for (WindowType type : kAllWindowTypes) kinds.push_back(closeWindowsOf(type));
  for (auto& kind : kinds) co_await std::move(kind);
}

// ---------------------------------------------------------------------------------------------
// The manager as the session windows of links and the connect helper.

QCoro::Task<void> ManagerSessionRequests::newRemoteDesktop(SessionRequest r) {
  auto open = manager_.newRemoteDesktop(r.id, r);
  co_await std::move(open);
}
QCoro::Task<void> ManagerSessionRequests::newFileTransfer(SessionRequest r) {
  auto open = manager_.newFileTransfer(r.id, r);
  co_await std::move(open);
}
QCoro::Task<void> ManagerSessionRequests::newViewCamera(SessionRequest r) {
  auto open = manager_.newViewCamera(r.id, r);
  co_await std::move(open);
}
QCoro::Task<void> ManagerSessionRequests::newPortForward(SessionRequest r) {
  auto open = manager_.newPortForward(r.id, r.isRDP, r);
  co_await std::move(open);
}
QCoro::Task<void> ManagerSessionRequests::newTerminal(SessionRequest r) {
  auto open = manager_.newTerminal(r.id, r);
  co_await std::move(open);
}

QCoro::Task<QString> ManagerSessionRequests::call(WindowType type, QString method, QString arguments) {
  auto send = manager_.call(type, method, arguments);
  const MultiWindowCallResult result = co_await std::move(send);
  if (result.isEmpty() || result.value->isNull()) co_return QString();
  const QVariant& v = *result.value;
  if (v.typeId() == QMetaType::Bool) co_return v.toBool() ? QStringLiteral("true") : QStringLiteral("false");
  if (v.typeId() == QMetaType::QVariantMap || v.typeId() == QMetaType::QVariantList) {
    co_return QString::fromUtf8(QJsonDocument::fromVariant(v).toJson(QJsonDocument::Compact));
  }
  co_return v.toString();
}

// ---------------------------------------------------------------------------------------------
// The main window's handler.

MainWindowMethodHandler::MainWindowMethodHandler(KestrineMultiWindowManager& manager, Services services)
    : manager_(manager), services_(std::move(services)) {}

void MainWindowMethodHandler::install() {
  manager_.host().setMethodHandler(
      [this](QString method, QVariant argument, int from) { return handle(std::move(method), std::move(argument), from); });
}

QCoro::Task<QVariant> MainWindowMethodHandler::handle(QString method, QVariant argument, int from) {
  if (method != QLatin1String("bump_mouse")) logMethodCall(QStringLiteral("[Main] call "), method, argument, from);

  if (method == QLatin1String("main_window_on_top")) {
    if (services_.windowOnTop) services_.windowOnTop();
  } else if (method == QLatin1String("refresh_current_user")) {
    if (services_.refreshCurrentUser) services_.refreshCurrentUser();
  } else if (method == QLatin1String("get_screen_list")) {
    const QJsonArray screens = services_.screenList ? services_.screenList() : localScreenList();
    co_return QString::fromUtf8(QJsonDocument(screens).toJson(QJsonDocument::Compact));
  } else if (method == QLatin1String("rebuild")) {
    if (services_.rebuild) services_.rebuild();
  } else if (method == QLatin1String("show") || method == QLatin1String("hide")) {
    const int id = intMember(method, mapArgument(method, argument), QStringLiteral("id"));
    if (method == QLatin1String("show")) {
      auto reg = manager_.registerActiveWindow(id);
      co_await std::move(reg);
    } else {
      auto unreg = manager_.unregisterActiveWindow(id);
      co_await std::move(unreg);
    }
  } else if (method == QLatin1String("connect")) {
    // The connect helper of another window sends the map as its JSON text, which keeps its key order.
    const QVariantMap m = argument.typeId() == QMetaType::QString ? jsonMapArgument(method, argument) : mapArgument(method, argument);
    // A member of the wrong kind fails the call instead of reading as a default.
    for (const char* key : {"isFileTransfer", "isViewCamera", "isTerminal", "isTcpTunneling", "isRDP",
                            "isSharedPassword", "forceRelay"}) {
      optFlagMember(method, m, QString::fromLatin1(key));
    }
    for (const char* key : {"id", "password", "connToken", "loginMethod"}) {
      optTextMember(method, m, QString::fromLatin1(key));
    }
    auto open = onConnectCall(requests_, QJsonObject::fromVariantMap(m));
    co_await std::move(open);
  } else if (method == QLatin1String("bump_mouse")) {
    const QVariantMap m = mapArgument(method, argument);
    const int dx = intMember(method, m, QStringLiteral("dx"));
    const int dy = intMember(method, m, QStringLiteral("dy"));
    if (!services_.bumpMouse) co_return QVariant(false);
    auto bump = services_.bumpMouse(dx, dy);
    const bool moved = co_await std::move(bump);
    co_return QVariant(moved);
  } else if (method == QLatin1String("move_tab_to_new_window")) {
    auto move = moveTab(argument.toString());
    co_await std::move(move);
  } else if (method == QLatin1String("open_monitor_session")) {
    auto open = openMonitor(argument);
    co_await std::move(open);
  } else if (method == QLatin1String("remote_window_coords")) {
    bool ok = false;
    const int asker = argument.toString().toInt(&ok);
    if (!ok) co_return QVariant();
    auto collect = manager_.getOtherRemoteWindowCoords(asker);
    const QStringList coords = co_await std::move(collect);
    co_return QString::fromUtf8(QJsonDocument(QJsonArray::fromStringList(coords)).toJson(QJsonDocument::Compact));
  }
  co_return QVariant();
}

QCoro::Task<void> MainWindowMethodHandler::moveTab(QString text) {
  const QStringList parts = text.split(QLatin1Char(','));
  bool ok = false;
  const int windowId = parts.value(0).toInt(&ok);
  if (!ok) {
    qCWarning(lcWindows).noquote() << QStringLiteral("Failed to parse window id '%1': not a decimal integer: '%2'")
                                          .arg(text, parts.value(0));
  }
  std::optional<WindowType> type;
  if (parts.size() > 3) {
    for (WindowType t : kAllWindowTypes) {
      if (windowTypeName(t) == parts[3]) type = t;
    }
  }
  if (!type) {
    qCWarning(lcWindows).noquote() << QStringLiteral("Failed to parse window type '%1': %2")
                                          .arg(text, parts.size() > 3 ? QStringLiteral("no window type named '%1'").arg(parts[3])
                                                                      : QStringLiteral("the window type is missing"));
  }
  if (!ok || !type) co_return;
  auto move = manager_.moveTabToNewWindow(windowId, parts[1], parts[2], *type);
  co_await std::move(move);
}

QCoro::Task<void> MainWindowMethodHandler::openMonitor(QVariant argument) {
  const QString method = QStringLiteral("open_monitor_session");
  QJsonParseError error;
  const QJsonDocument doc = QJsonDocument::fromJson(argument.toString().toUtf8(), &error);
  if (error.error != QJsonParseError::NoError || !doc.isObject()) {
    throw MultiWindowError("open_monitor_session: the argument is not a JSON object");
  }
  const QVariantMap m = doc.object().toVariantMap();
  std::optional<Rect> rect;
  if (!m.value(QStringLiteral("screen_rect")).isNull()) {
    const QJsonObject o = doc.object().value(QStringLiteral("screen_rect")).toObject();
    for (const char* k : {"l", "t", "r", "b"}) {
      if (!o.value(QLatin1String(k)).isDouble()) throw MultiWindowError("open_monitor_session: screen_rect is not a rectangle");
    }
    rect = Rect{o.value(QStringLiteral("l")).toDouble(), o.value(QStringLiteral("t")).toDouble(),
                o.value(QStringLiteral("r")).toDouble(), o.value(QStringLiteral("b")).toDouble()};
  }
  const int windowId = intMember(method, m, QStringLiteral("window_id"));
  const int display = intMember(method, m, QStringLiteral("display"));
  const int displayCount = intMember(method, m, QStringLiteral("display_count"));
  const int type = intMember(method, m, QStringLiteral("window_type"));
  const std::optional<QString> peerId = optTextMember(method, m, QStringLiteral("peer_id"));
  if (!peerId) throw MultiWindowError("open_monitor_session: peer_id is missing");
  auto open = manager_.openMonitorSession(windowId, *peerId, display, displayCount, rect, type);
  co_await std::move(open);
}

namespace {
// main_get_displays' list of {"x","y","w","h"}; what was read before a bad entry stays.
QList<QRect> sessionWindowsDisplayRects(const QString& json, QString* error) {
  QList<QRect> out;
  if (json.isEmpty()) return out;
  QJsonParseError parseError{};
  const QJsonDocument doc = QJsonDocument::fromJson(json.toUtf8(), &parseError);
  if (!doc.isArray()) {
    *error = parseError.error != QJsonParseError::NoError ? parseError.errorString() : QStringLiteral("not a list");
    return out;
  }
  for (const QJsonValue& v : doc.array()) {
    const QJsonObject d = v.toObject();
    bool ok = v.isObject();
    for (const char* k : {"x", "y", "w", "h"}) ok = ok && d.value(QLatin1String(k)).isDouble();
    if (!ok) {
      *error = QStringLiteral("display %1 has no numbers x, y, w and h").arg(out.size());
      return out;
    }
    const auto edge = [&d](const char* k) { return static_cast<int>(std::lround(d.value(QLatin1String(k)).toDouble())); };
    out.append(QRect(QPoint(edge("x"), edge("y")), QSize(edge("w"), edge("h"))));
  }
  return out;
}
}  // namespace

QList<QRect> getScreenRectList(PlatformFFI& ffi) {
  if (!ffi.isBound()) return {};
  auto& core = ffi.bind();
  if (core.mainCurrentIsWayland()) {
    QList<QRect> out;
    for (const QScreen* s : QGuiApplication::screens()) out.append(s->geometry());
    return out;
  }
  QString error;
  QList<QRect> out = sessionWindowsDisplayRects(core.mainGetDisplays(), &error);
  if (!error.isEmpty()) qCWarning(lcWindows).noquote() << QStringLiteral("Failed to parse displays: ") + error;
  return out;
}

QJsonArray localScreenList() {
  auto ltrb = [](const QRect& r) {
    return QJsonObject{{QStringLiteral("l"), double(r.left())},
                       {QStringLiteral("t"), double(r.top())},
                       {QStringLiteral("r"), double(r.left() + r.width())},
                       {QStringLiteral("b"), double(r.top() + r.height())}};
  };
  QJsonArray out;
  for (QScreen* s : QGuiApplication::screens()) {
    out.append(QJsonObject{{QStringLiteral("frame"), ltrb(s->geometry())},
                           {QStringLiteral("visibleFrame"), ltrb(s->availableGeometry())},
                           {QStringLiteral("scaleFactor"), s->devicePixelRatio()}});
  }
  return out;
}

}  // namespace kestrine::ui
