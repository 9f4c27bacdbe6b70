#include "utils/window_state.h"

#include <QJsonDocument>
#include <QJsonValue>
#include <QLoggingCategory>
#include <QPointer>

#include <qcoro/qcorotimer.h>

#include <array>
#include <charconv>
#include <cmath>

namespace kestrine::ui {

Q_LOGGING_CATEGORY(lcWindowState, "kestrine.ui.window")

namespace {

constexpr std::array kTypeNames{"Main", "RemoteDesktop", "FileTransfer", "ViewCamera", "PortForward", "Terminal"};

constexpr double kMaxSide = 6480;
constexpr double kMinVisible = 10, kScreenlessLimit = 3840;

QString jsonOpt(const std::optional<double>& v) { return v ? jsonReal(*v) : QStringLiteral("null"); }
QString jsonOpt(const std::optional<bool>& v) {
  return v ? (*v ? QStringLiteral("true") : QStringLiteral("false")) : QStringLiteral("null");
}
QString text(const std::optional<double>& v) { return v ? jsonReal(*v) : QStringLiteral("null"); }
QString text(const std::optional<bool>& v) { return jsonOpt(v); }

bool intersectsEnough(const Rect& a, const Rect& b) {
  const double w = std::min(a.right, b.right) - std::max(a.left, b.left);
  const double h = std::min(a.bottom, b.bottom) - std::max(a.top, b.top);
  return w >= kMinVisible && h >= kMinVisible;
}

}  // namespace

WindowType windowTypeFromIndex(int index) {
  return index >= 0 && index < static_cast<int>(kTypeNames.size()) ? static_cast<WindowType>(index)
                                                                     : WindowType::Unknown;
}
int windowTypeIndex(WindowType type) { return static_cast<int>(type); }  // Unknown is 6, after the known kinds
QString windowTypeName(WindowType type) {
  return type == WindowType::Unknown ? QStringLiteral("Unknown") : QString::fromLatin1(kTypeNames[static_cast<int>(type)]);
}
bool isSessionWindow(WindowType type) { return type != WindowType::Main && type != WindowType::Unknown; }
bool keepsPeerPosition(WindowType type) { return type == WindowType::RemoteDesktop || type == WindowType::ViewCamera; }

QString windowFrameKey(WindowType type, bool incomingOnly, bool outgoingOnly) {
  const QString prefix = QStringLiteral("wm_") + (incomingOnly   ? QStringLiteral("incoming_")
                                                  : outgoingOnly ? QStringLiteral("outgoing_")
                                                                 : QString());
  return prefix + windowTypeName(type);
}

QString jsonReal(double value) {
  if (!std::isfinite(value)) return QStringLiteral("null");  // JSON has no infinities
  std::array<char, 64> buf{};
  const auto [end, ec] = std::to_chars(buf.data(), buf.data() + buf.size(), value);
  std::string s(buf.data(), ec == std::errc() ? end : buf.data());
  if (s.find_first_of(".eE") == std::string::npos) s += ".0";
  return QString::fromStdString(s);
}

QString LastWindowPosition::toJsonText() const {
  return QStringLiteral("{\"width\":%1,\"height\":%2,\"offsetWidth\":%3,\"offsetHeight\":%4,"
                        "\"isMaximized\":%5,\"isFullscreen\":%6}")
      .arg(jsonOpt(width), jsonOpt(height), jsonOpt(offsetWidth), jsonOpt(offsetHeight), jsonOpt(isMaximized),
           jsonOpt(isFullscreen));
}

std::optional<LastWindowPosition> LastWindowPosition::loadFromString(const QString& text, QString* error) {
  auto fail = [error](const QString& why) -> std::optional<LastWindowPosition> {
    if (error) *error = why;
    return std::nullopt;
  };
  if (text.isEmpty()) return fail(QStringLiteral("empty"));
  QJsonParseError parseError;
  const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8(), &parseError);
  if (parseError.error != QJsonParseError::NoError) return fail(parseError.errorString());
  if (!doc.isObject()) return fail(QStringLiteral("not an object"));
  const QJsonObject o = doc.object();
  LastWindowPosition p;
  for (auto [key, field] : {std::pair{"width", &p.width}, std::pair{"height", &p.height},
                            std::pair{"offsetWidth", &p.offsetWidth}, std::pair{"offsetHeight", &p.offsetHeight}}) {
    const QJsonValue v = o.value(QLatin1String(key));
    if (v.isDouble()) {
      *field = v.toDouble();
    } else if (!v.isNull() && !v.isUndefined()) {
      return fail(QStringLiteral("\"%1\" is not a number").arg(QLatin1String(key)));
    }
  }
  for (auto [key, field] : {std::pair{"isMaximized", &p.isMaximized}, std::pair{"isFullscreen", &p.isFullscreen}}) {
    const QJsonValue v = o.value(QLatin1String(key));
    if (v.isBool()) {
      *field = v.toBool();
    } else if (!v.isNull() && !v.isUndefined()) {
      return fail(QStringLiteral("\"%1\" is not a boolean").arg(QLatin1String(key)));
    }
  }
  return p;
}

std::optional<Rect> parseParamScreenRect(const QJsonObject& windowArgs) {
  const QJsonValue v = windowArgs.value(QStringLiteral("screen_rect"));
  if (!v.isObject()) return std::nullopt;
  const QJsonObject r = v.toObject();
  for (const char* k : {"l", "t", "r", "b"}) {
    if (!r.value(QLatin1String(k)).isDouble()) return std::nullopt;
  }
  return Rect{r.value(QStringLiteral("l")).toDouble(), r.value(QStringLiteral("t")).toDouble(),
              r.value(QStringLiteral("r")).toDouble(), r.value(QStringLiteral("b")).toDouble()};
}

Rect fullscreenTargetFrame(const Rect& s) {
  return {s.left + kNewWindowOffset, s.top + kNewWindowOffset, s.left + kNewWindowOffset + 600,
          s.top + kNewWindowOffset + 400};
}

bool coversTargetFrame(const Rect& current, const Rect& target) {
  return current.left <= target.left && current.top <= target.top && current.width() >= target.width() &&
         current.height() >= target.height();
}

std::pair<bool, std::optional<RestorePlan>> planRestore(const RestoreRequest& req, PositionStore& store,
                                                        const std::vector<Rect>& screens) {
  if (!store.restoreSwitch().isEmpty()) return {false, std::nullopt};
  const bool session = isSessionWindow(req.type);
  if (session && !req.windowId) {
    qCWarning(lcWindowState) << "Error: windowId cannot be null when restoring positions for sub window";
    return {false, std::nullopt};
  }
  const QString key = windowFrameKey(req.type, req.incomingOnly, req.outgoingOnly);
  QString stored;
  bool fromPeer = false;
  if (keepsPeerPosition(req.type) && req.windowId && !req.peerId.isEmpty()) {
    stored = store.peer(req.peerId, key);
    fromPeer = !stored.isEmpty();
  }
  if (!fromPeer) stored = store.local(key);

  QString error;
  std::optional<LastWindowPosition> pos = LastWindowPosition::loadFromString(stored, &error);
  if (!pos) {
    if (!stored.isEmpty()) {
      qCWarning(lcWindowState).noquote() << QStringLiteral("Failed to load LastWindowPosition \"%1\" %2").arg(stored, error);
    }
    qCInfo(lcWindowState) << "No window position saved, trying to center the window.";
    return {true, std::nullopt};
  }

  if (keepsPeerPosition(req.type)) {
    auto shift = [&pos](double by) {
      if (pos->offsetWidth) *pos->offsetWidth += by;
      if (pos->offsetHeight) *pos->offsetHeight += by;
    };
    if (!fromPeer && req.windowId) shift(*req.windowId * kNewWindowOffset);
    if (req.display) shift(*req.display * kNewWindowOffset);
  }

  RestorePlan plan;
  auto side = [](const std::optional<double>& v, double fallback) {
    return !v || *v < 1 || *v > kMaxSide ? fallback : *v;
  };
  plan.width = side(pos->width, kDefaultWindowWidth);
  plan.height = side(pos->height, kDefaultWindowHeight);
  if (pos->offsetWidth && pos->offsetHeight) {
    const double x = *pos->offsetWidth, y = *pos->offsetHeight;
    bool keep;
    if (!screens.empty()) {
      const Rect window{x, y, x + plan.width, y + plan.height};
      keep = std::any_of(screens.begin(), screens.end(), [&](const Rect& s) { return intersectsEnough(window, s); });
    } else {
      keep = !(x + kMinVisible > kScreenlessLimit || y + kMinVisible > kScreenlessLimit ||
               x + plan.width - kMinVisible < 0 || y < 0);
    }
    if (keep) plan.offset = QPointF(x, y);
  }
  plan.maximized = pos->isMaximized.value_or(false);
  plan.fullscreen = pos->isFullscreen.value_or(false);
  qCInfo(lcWindowState).noquote() << QStringLiteral("restore lpos: %1/%2, offset:%3/%4, isMaximized: %5, isFullscreen: %6")
                                         .arg(jsonReal(plan.width), jsonReal(plan.height),
                                              plan.offset ? jsonReal(plan.offset->x()) : QStringLiteral("null"),
                                              plan.offset ? jsonReal(plan.offset->y()) : QStringLiteral("null"),
                                              text(pos->isMaximized), text(pos->isFullscreen));
  return {!session, plan};
}

void applyRestore(const RestorePlan& plan, bool sessionWindow, bool incomingOnly, bool outgoingOnly,
                  WindowOps& window, std::chrono::milliseconds settle) {
  // The delayed steps must not outlive the window; callers hand a QObject-backed window in the
  // product, tests keep theirs alive while the event loop runs.
  auto later = [settle](std::function<void()> step) { QTimer::singleShot(settle, std::move(step)); };
  if (sessionWindow) {
    if (plan.fullscreen) {
      later([&window] { window.setFullscreen(true); });
      return;
    }
    if (plan.offset) {
      window.setFrame({plan.offset->x(), plan.offset->y(), plan.offset->x() + plan.width, plan.offset->y() + plan.height});
    } else {
      window.center();
    }
    if (plan.maximized) later([&window] { window.maximize(); });
    return;
  }
  if (plan.maximized) {
    plan.offset ? window.setPosition(*plan.offset) : window.center();
    if (!incomingOnly && !outgoingOnly) window.maximize();
    return;
  }
  if (!(incomingOnly && !outgoingOnly)) window.setSize({plan.width, plan.height});
  plan.offset ? window.setPosition(*plan.offset) : window.center();
}

bool restoreWindowPosition(const RestoreRequest& request, PositionStore& store, WindowOps& window,
                           std::chrono::milliseconds settle) {
  const auto [result, plan] = planRestore(request, store, window.screens());
  if (plan) applyRestore(*plan, isSessionWindow(request.type), request.incomingOnly, request.outgoingOnly, window, settle);
  return result;
}

LastWindowPosition mergePeerPosition(const std::optional<LastWindowPosition>& stored, const LastWindowPosition& current) {
  LastWindowPosition p;
  auto pick = [&](std::optional<double> LastWindowPosition::*field) {
    return stored && (*stored).*field ? (*stored).*field : current.*field;
  };
  p.width = pick(&LastWindowPosition::width);
  p.height = pick(&LastWindowPosition::height);
  p.offsetWidth = pick(&LastWindowPosition::offsetWidth);
  p.offsetHeight = pick(&LastWindowPosition::offsetHeight);
  p.isMaximized = current.isMaximized.value_or(false);
  p.isFullscreen = current.isFullscreen.value_or(false);
  return p;
}

PositionSaver::PositionSaver(PositionStore& store, std::chrono::milliseconds debounce, QObject* parent)
    : QObject(parent), store_(store) {
  timer_.setSingleShot(true);
  timer_.setInterval(debounce);
  connect(&timer_, &QTimer::timeout, this, [this] { write(); });
}

QCoro::Task<void> PositionSaver::save(Window w, bool flush) {
  const bool session = isSessionWindow(w.type);
  if (session && !w.windowId) {
    qCWarning(lcWindowState) << "Error: windowId cannot be null when saving positions for sub window";
    co_return;
  }
  const bool maximized = w.ops->isMaximized() && !(w.type == WindowType::Main && w.incomingOnly);
  std::optional<double> width, height, x, y;
  if (w.fullscreen || maximized) {
    // The frame the window had before: the stored one.
    const auto before = LastWindowPosition::loadFromString(store_.local(windowFrameKey(w.type, w.incomingOnly, w.outgoingOnly)));
    if (before && before->width && before->height) width = before->width, height = before->height;
    if (before && before->offsetWidth && before->offsetHeight) x = before->offsetWidth, y = before->offsetHeight;
  } else {
    const std::optional<Rect> frame = w.ops->frame();
    if (!frame) {
      qCWarning(lcWindowState).noquote() << QStringLiteral("Failed to get frame of window %1, it may be hidden")
                                                .arg(w.windowId.value_or(0));
      co_return;
    }
    width = frame->width(), height = frame->height(), x = frame->left, y = frame->top;
  }
  const LastWindowPosition pos{width, height, x, y, maximized, w.fullscreen};
  const bool changed = !last_ || *last_ != pos;
  if (!changed && !timer_.isActive()) co_return;
  last_ = pos;
  target_ = w;
  if (flush) {
    timer_.stop();
    auto writing = write();
    co_await std::move(writing);
  } else if (changed) {
    timer_.start();
  }
}

QCoro::Task<void> PositionSaver::write() {
  if (!last_) co_return;
  const LastWindowPosition pos = *last_;
  const Window w = target_;
  qCInfo(lcWindowState).noquote() << QStringLiteral("Saving frame: %1: %2/%3, offset:%4/%5, isMaximized:%6, isFullscreen:%7")
                                         .arg(w.windowId.value_or(0))
                                         .arg(text(pos.width), text(pos.height), text(pos.offsetWidth),
                                              text(pos.offsetHeight), text(pos.isMaximized), text(pos.isFullscreen));
  const QString key = windowFrameKey(w.type, w.incomingOnly, w.outgoingOnly);
  auto store = store_.setLocal(key, pos.toJsonText());
  co_await std::move(store);
  if (keepsPeerPosition(w.type) && w.windowId && w.ops) {
    const bool plain = !pos.isMaximized.value_or(false) && !pos.isFullscreen.value_or(false);
    for (const QString& peerId : w.ops->remotePeers()) {
      if (peerId.isEmpty()) continue;
      const LastWindowPosition perPeer =
          plain ? pos : mergePeerPosition(LastWindowPosition::loadFromString(store_.peer(peerId, key)), pos);
      store_.setPeer(peerId, key, perPeer.toJsonText());
    }
  }
}

}  // namespace kestrine::ui
