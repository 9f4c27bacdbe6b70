#include "models/model/cursor_model.h"

#include "models/input_window_coords.h"

#include <QPainter>
#include <QPixmap>
#include <QTimer>

#include <cmath>
#include <atomic>
#include <stdexcept>

#include "models/shared_state.h"
#include "models/model/canvas_model.h"
#include "models/model/ffi.h"
#include "models/model/ffi_model.h"
#include "models/model/image_model.h"
#include "models/input_model.h"
#include "utils/ui_clock.h"

namespace kestrine::ui::model {

namespace {
constexpr qint64 kInitialPeerMoveAgeMs = 3000LL * 1000;
constexpr qint64 kPeerControlProtectionMs = 1000;

double decimal(const QJsonObject& e, const char* key) {
  bool ok = false;
  const double v = e.value(QLatin1String(key)).toString().toDouble(&ok);
  if (!e.value(QLatin1String(key)).isString() || !ok)
    throw std::invalid_argument(std::string("cursor_position without a decimal \"") + key + "\"");
  return v;
}

int nextSerial() {
  static std::atomic<int> counter{0};
  return ++counter;
}

std::shared_ptr<CursorData> makeRecord(const QString& peerId, const QString& id, const QImage& source, double hotx,
                                       double hoty) {
  auto r = std::make_shared<CursorData>();
  r->peerId = peerId;
  r->id = id;
  r->image = source.convertToFormat(QImage::Format_RGBA8888);
  r->data = encodePng(*r->image);
  if (!r->data) return nullptr;
  r->hotxOrigin = r->hotx = hotx;
  r->hotyOrigin = r->hoty = hoty;
  r->widthOrigin = r->width = source.width();
  r->heightOrigin = r->height = source.height();
  return r;
}

QImage forbiddenSign() {
  QImage image(32, 32, QImage::Format_RGBA8888);
  image.fill(Qt::transparent);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(QColor(200, 30, 30), 4));
  p.drawEllipse(QRectF(4, 4, 24, 24));
  p.drawLine(QPointF(8.5, 8.5), QPointF(23.5, 23.5));
  return image;
}
}  // namespace

CursorData& CursorModel::defaultCursor() {
  static const std::shared_ptr<CursorData> r = makeRecord(
      QString(), QStringLiteral("-1"), defaultCursorImage(), defaultCursorImage().width() / 2,
      defaultCursorImage().height() / 2);
  return *r;
}

CursorData& CursorModel::forbiddenCursor() {
  static const std::shared_ptr<CursorData> r = makeRecord(QString(), QStringLiteral("-2"), forbiddenSign(), 0, 0);
  return *r;
}

CursorModel::CursorModel(QPointer<FFI> parent) : serial(nextSerial()), parent_(std::move(parent)) {
  lastPeerMoveTimeMs = nowMs() - kInitialPeerMoveAgeMs;
  defaultCursor();
  forbiddenCursor();
}

qint64 CursorModel::nowMs() const { return parent_ ? parent_->clock().nowMs() : utils::UiClock::system().nowMs(); }

std::optional<QRectF> CursorModel::displayRect() const {
  return parent_ ? parent_->ffiModel().rect : std::nullopt;
}

CursorFrame CursorModel::frame() const {
  CursorFrame f;
  f.origin = QPointF(displayOriginX, displayOriginY);
  if (!parent_) return f;  // scale 1 at the canvas origin, an empty canvas
  const CanvasModel& canvas = parent_->canvasModel();
  f.scale = canvas.scale();
  // Vertically the cursor follows the image as drawn, stretched included.
  f.vScale = canvas.scale() * canvas.yRatio();
  f.canvas = QPointF(canvas.x(), canvas.y());
  f.size = canvas.getSize();
  return f;
}

QRectF CursorModel::getVisibleRect() const { return frame().visibleRect(); }

std::optional<QPointF> CursorModel::getRemotePosInRect(QPointF p) const {
  const CursorFrame f = frame();
  const double adjust = parent_ ? parent_->canvasModel().getAdjustY() : 0;
  const QPointF q = f.toRemote(p, adjust);
  if (!containsInclusive(getVisibleRect(), q)) return std::nullopt;
  if (const auto rect = displayRect(); rect && !containsInclusive(*rect, q)) return std::nullopt;
  return q;
}

bool CursorModel::shouldBlock(double px, double py) const {
  if (blockAll) return true;
  for (const QRectF& r : blockedRects)
    if (containsInclusive(r, QPointF(px, py))) return true;
  const bool touch = parent_ && parent_->ffiModel().touchMode;
  return touch && keyboardRect && containsInclusive(*keyboardRect, QPointF(px, py));
}

QCoro::Task<bool> CursorModel::move(double px, double py) {
  if (shouldBlock(px, py)) {
    blocked = true;
    co_return false;
  }
  blocked = false;
  const auto q = getRemotePosInRect(QPointF(px, py));
  if (!q) co_return false;
  x = q->x();
  y = q->y();
  emit changed();
  if (parent_) {
    auto moved = parent_->inputModel().moveMouse(x, y);
    co_await std::move(moved);
  }
  co_return true;
}

void CursorModel::moveLocal() {
  const QPointF q = frame().toRemote(QPointF(0, 0));
  x = q.x();
  y = q.y();
  emit changed();
}

bool CursorModel::isConnIn2Secs() {
  if (!firstPositionTimeMs) {
    firstPositionTimeMs = nowMs();
    return true;
  }
  return (nowMs() - *firstPositionTimeMs) / 1000 <= 1;
}

QCoro::Task<void> CursorModel::updateCursorPosition(QJsonObject e, QString id) {
  // Reports of the first two seconds move the drawn cursor but never take control.
  if (!isConnIn2Secs()) {
    hasLocalControl = false;
    lastPeerMoveTimeMs = nowMs();
  }
  x = decimal(e, "x");
  y = decimal(e, "y");
  if (parent_) {
    if (auto* moved = RemoteCursorMovedState::find(parent_->states(), id)) moved->set(true);
  }
  emit changed();
  co_return;
}

bool CursorModel::isPeerControlProtected() const { return nowMs() - lastPeerMoveTimeMs < kPeerControlProtectionMs; }

void CursorModel::startMoveMouse(double px, double py) {
  if (!parent_) return;
  auto moved = parent_->inputModel().moveMouse(px, py);
  (void)moved;  // not awaited: pan steps may overlap in flight
}

void CursorModel::updateDisplayOrigin(double ox, double oy, bool updateCursorPos) {
  displayOriginX = ox;
  displayOriginY = oy;
  if (updateCursorPos) {
    x = ox + 1;
    y = oy + 1;
    startMoveMouse(ox, oy);
  }
  if (parent_) parent_->canvasModel().resetOffset();
  emit changed();
}

QCoro::Task<void> CursorModel::updatePan(QPointF delta, QPointF localPosition, bool touchMode) {
  if (touchMode) {
    auto step = touchPan(delta, localPosition);
    co_await std::move(step);
  } else {
    auto step = mousePan(delta);
    co_await std::move(step);
  }
}

QCoro::Task<void> CursorModel::touchPan(QPointF delta, QPointF p) {
  QPointer<CursorModel> self(this);
  // Frames, offsets and p are all logical pixels, so the same test serves every window.
  if (!remoteWindowCoords.empty() && windowFrame && !isInWindow(p, *windowFrame)) {
    if (const RemoteWindowCoords* other = findRemoteCoords(p, remoteWindowCoords)) {
      const QPointF target = remotePointInOtherWindow(p, *other);
      if (parent_) {
        auto moved = parent_->inputModel().moveMouse(target.x(), target.y());
        co_await std::move(moved);
      }
      if (self) emit changed();
      co_return;
    }
  }
  const auto rect = displayRect();
  if (!rect) co_return;
  const CursorFrame f = frame();
  const QPointF next(x + delta.x() / f.scale, y + delta.y() / f.vScale);
  const auto inDisplay = slideInto(next, *rect);
  if (!inDisplay) co_return;
  const auto visible = slideInto(*inDisplay, f.visibleRect());
  if (!visible) co_return;
  x = visible->x();
  y = visible->y();
  if (parent_) {
    auto moved = parent_->inputModel().moveMouse(x, y);
    co_await std::move(moved);
  }
  if (self) emit changed();
}

QCoro::Task<void> CursorModel::mousePan(QPointF delta) {
  if (!parent_ || !parent_->imageModel().image()) co_return;
  const CursorFrame f = frame();
  const QRectF v = getVisibleRect();
  const QPointF c = v.center();
  const auto rect = displayRect();
  // One axis: whether the canvas scrolls under the cursor, and how far the cursor goes.
  auto axis = [](double d, double pos, double origin, double extent, double lo, double hi, double centre) {
    struct Step {
      bool pan = false;
      double step = 0;
    } s;
    if (d > 0) {
      const double room = origin + extent - std::round(hi);
      s.pan = pos + d > centre && room > 0;
      s.step = s.pan ? std::min(d, room) : std::min(d, hi - pos);
    } else if (d < 0) {
      const double room = origin - std::round(lo);
      s.pan = pos + d < centre && room < 0;
      s.step = s.pan ? std::max(d, room) : std::max(d, lo - pos);
    }
    return s;
  };
  const auto sx = axis(delta.x() / f.scale, x, displayOriginX, rect ? rect->width() : 1280, v.left(), v.right(), c.x());
  const auto sy =
      axis(delta.y() / f.vScale, y, displayOriginY, rect ? rect->height() : 720, v.top(), v.bottom(), c.y());
  if ((sx.step == 0 && sy.step == 0) || !rect) co_return;
  // The pointer mapping keeps a remote point inside the display.
  const QPointF q(std::clamp(x + sx.step, rect->left(), rect->right()),
                  std::clamp(y + sy.step, rect->top(), rect->bottom()));
  const QPointF old(x, y);
  x = q.x();
  y = q.y();
  CanvasModel& canvas = parent_->canvasModel();
  if (sx.pan && x != old.x()) canvas.panX(-(x - old.x()) * f.scale);
  if (sy.pan && y != old.y()) canvas.panY(-(y - old.y()) * f.vScale);
  startMoveMouse(x, y);
  emit changed();
}

void CursorModel::clearRemoteWindowCoords() {
  windowFrame.reset();
  remoteWindowCoords.clear();
}

QCoro::Task<void> CursorModel::trySetRemoteWindowCoords() {
  QPointer<CursorModel> self(this);
  if (parent_) {
    auto slept = parent_->clock().sleep(std::chrono::milliseconds(0));
    co_await std::move(slept);
  }
  if (!self || !remoteWindowsSource) co_return;
  auto read = remoteWindowsSource();
  RemoteWindowsSnapshot snapshot = placeRelativeToFrame(co_await std::move(read));
  if (!self) co_return;
  windowFrame = snapshot.frame;
  for (RemoteWindowCoords& other : snapshot.others) remoteWindowCoords.push_back(std::move(other));
}

void CursorModel::clear() {
  x = -10000;
  firstPositionTimeMs.reset();
  hasLocalControl = true;

  image.reset();
  disposeImages();
  for (const auto& [key, native] : cacheKeys) qCInfo(lcSession).noquote() << "deleting cursor with key " + key;
  cacheKeys.clear();
  lastShownKey.reset();
  cache.reset();
  dataCache.clear();
  registeredIds.clear();
  pendingRelease.clear();
  unavailableId.reset();
  ++generation;  // decodes and fetches still in flight are dropped
}

void CursorModel::setId(const QString& id) {
  if (id != id_) unavailableId.reset();
  id_ = id;
}

void CursorModel::updateCursorId(const QJsonObject& e) {
  const QJsonValue v = e.value(QLatin1String("id"));
  setId(v.isString() ? v.toString() : QString::number(v.toInteger()));
  if (!updateCurData()) restorePixels(id_);
}

QCoro::Task<void> CursorModel::updateCursorData(bridge::EventToUI::Cursor c) {
  const int g = generation;
  if (unavailableId == c.id) unavailableId.reset();
  const auto bytes = c.colors.bytes();
  const qsizetype needed = qsizetype(c.width) * c.height * 4;
  if (c.width <= 0 || c.height <= 0 || qsizetype(bytes.size()) < needed) {
    markUnavailable(g, c.id);
    co_return;
  }
  // A copy: the stream item's buffer does not outlive the item.
  const QImage decoded =
      QImage(bytes.data(), c.width, c.height, c.width * 4, QImage::Format_RGBA8888).copy();
  std::shared_ptr<CursorData> record = makeRecord(peerId, c.id, decoded, c.hotx, c.hoty);
  if (!record) {
    markUnavailable(g, c.id);
    co_return;
  }
  if (generation != g) co_return;
  dataCache[c.id] = record;
  for (auto it = imageCache.begin(); it != imageCache.end(); ++it) {
    if (it->id != c.id) continue;
    imageCache.erase(it);
    break;
  }
  imageCache.push_back(CachedImage{c.id, decoded, double(c.hotx), double(c.hoty)});
  if (c.id == id_) image = decoded;
  updateCurData();
  if (c.id != id_) switchedAway(record);
}

void CursorModel::markUnavailable(int g, const QString& id) {
  if (g != generation || id != id_) return;
  unavailableId = id;
  updateCurData();
}

bool CursorModel::updateCurData() {
  const std::shared_ptr<CursorData> previous = cache;
  const auto found = dataCache.find(id_);
  const std::shared_ptr<CursorData> d = found == dataCache.end() ? nullptr : found->second;
  if (d || unavailableId == id_) cache = d;
  if (previous && previous != cache) switchedAway(previous);
  bool hadImage = false;
  for (auto it = imageCache.begin(); it != imageCache.end(); ++it) {
    if (it->id != id_) continue;
    imageCache.splice(imageCache.end(), imageCache, it);
    image = imageCache.back().image;
    hotx = imageCache.back().hotx;
    hoty = imageCache.back().hoty;
    hadImage = true;
    break;
  }
  if (!hadImage && unavailableId == id_) image.reset();  // the overlay falls back to the default arrow
  evictImages();
  emit changed();
  return hadImage || d;
}

int CursorModel::imageLimit() const {
  const auto* shown = parent_ ? ShowRemoteCursorState::find(parent_->states(), peerId) : nullptr;
  return shown && shown->value() ? kMaxImagesShown : 1;
}

void CursorModel::evictImages() {
  auto excess = static_cast<qsizetype>(imageCache.size()) - imageLimit();
  for (auto it = imageCache.begin(); it != imageCache.end() && excess > 0;) {
    if (it->id != id_) {
      it = imageCache.erase(it);
      --excess;
    } else {
      ++it;
    }
  }
}

void CursorModel::switchedAway(const std::shared_ptr<CursorData>& r) {
  pendingRelease.remove(r->id);
  if (registeredIds.contains(r->id)) {
    r->releasePixels();
    return;
  }
  pendingRelease.push_back(r->id);
  while (static_cast<int>(pendingRelease.size()) > kMaxPendingRelease) {
    const QString oldest = pendingRelease.front();
    pendingRelease.pop_front();
    if (oldest == id_) continue;
    if (auto it = dataCache.find(oldest); it != dataCache.end()) it->second->releasePixels();
  }
}

void CursorModel::registered(CursorData& r) {
  registeredIds.insert(r.id);
  pendingRelease.remove(r.id);
  const auto it = dataCache.find(r.id);
  if (r.id != id_ && it != dataCache.end() && it->second.get() == &r) r.releasePixels();
}

void CursorModel::restorePixels(const QString& id) {
  if (id != id_ || unavailableId == id || fetching.contains(id)) return;
  fetching.insert(id);
  auto fetch = fetchAndUpdate(id);
  (void)fetch;  // runs on; the generation guards what it finds
}

QCoro::Task<void> CursorModel::fetchAndUpdate(QString id) {
  QPointer<CursorModel> self(this);
  const int g = generation;
  std::optional<Shape> shape;
  try {
    if (fetchCursorShape) {
      auto fetched = fetchCursorShape(id);
      shape = co_await std::move(fetched);
    }
    if (!self) co_return;
    if (generation == g) {
      if (!shape) {
        markUnavailable(g, id);
        qCInfo(lcSession).noquote() << QStringLiteral("Cursor %1 is not kept by the core").arg(id);
      } else {
        auto updated = updateCursorData(
            bridge::EventToUI::Cursor{id, shape->hotx, shape->hoty, shape->width, shape->height, shape->colors});
        co_await std::move(updated);
      }
    }
  } catch (const std::exception& e) {
    if (!self) co_return;
    markUnavailable(g, id);
    qCInfo(lcSession).noquote() << QStringLiteral("Failed to fetch cursor %1: %2").arg(id, QString::fromUtf8(e.what()));
  }
  if (self) fetching.erase(id);
}

QString CursorModel::nativeKey(CursorData& r, double s) {
  const QString key = QString::number(serial) + QLatin1Char('_') + r.updateGetKey(s);
  if (!cacheKeys.contains(key)) registeredIds.erase(r.id);
  return key;
}

QCursor CursorModel::shownCursor() const {
  if (lastShownKey) {
    if (auto it = cacheKeys.find(*lastShownKey); it != cacheKeys.end()) return it->second;
  }
  return QCursor();  // leaves the choice to what lies below
}

QCursor CursorModel::buildCursorOfCache(CursorData* r, double s) {
  if (r == nullptr) return shownCursor();
  const QString key = nativeKey(*r, s);
  if (!cacheKeys.contains(key)) {
    if (!r->data) {
      restorePixels(r->id);
      return shownCursor();
    }
    qCInfo(lcSession).noquote() << QStringLiteral("Register custom cursor with key %1 (%2,%3)").arg(key).arg(r->hotx).arg(r->hoty);
    QPixmap pixmap;
    pixmap.loadFromData(*r->data, "PNG");
    cacheKeys.emplace(key, QCursor(pixmap, static_cast<int>(r->hotx), static_cast<int>(r->hoty)));
    registered(*r);
  }
  if (r->id != QLatin1String("-2")) lastShownKey = key;
  return cacheKeys.at(key);
}

}  // namespace kestrine::ui::model
