#include "desktop/widgets/remote_toolbar/toolbar_dock.h"

#include <QLocale>
#include <QPointer>

#include <algorithm>
#include <array>
#include <cmath>

namespace kestrine::ui::desktop {
namespace {
const QString kEdgeKey = QStringLiteral("remote-menubar-edge");
const QString kFracKey = QStringLiteral("remote-menubar-frac");
const QString kDragXKey = QStringLiteral("remote-menubar-drag-x");
const QString kDragLeftKey = QStringLiteral("remote-menubar-drag-left");
const QString kDragRightKey = QStringLiteral("remote-menubar-drag-right");
}  // namespace

QString edgeText(ToolbarEdge edge) {
  switch (edge) {
    case ToolbarEdge::right: return QStringLiteral("right");
    case ToolbarEdge::bottom: return QStringLiteral("bottom");
    case ToolbarEdge::left: return QStringLiteral("left");
    case ToolbarEdge::top: break;
  }
  return QStringLiteral("top");
}

ToolbarEdge parseEdge(const QString& text) {
  if (text == QLatin1String("right")) return ToolbarEdge::right;
  if (text == QLatin1String("bottom")) return ToolbarEdge::bottom;
  if (text == QLatin1String("left")) return ToolbarEdge::left;
  return ToolbarEdge::top;
}

std::optional<DockingOptions> DockingCache::find(const QString& session) const {
  const auto it = places_.find(session);
  if (it == places_.end()) return std::nullopt;
  return it->second;
}

QString fractionText(double fraction) { return QString::number(fraction, 'g', QLocale::FloatingPointShortest); }

double parseNumber(const QString& text, double fallback) {
  bool ok = false;
  const double v = text.trimmed().toDouble(&ok);
  return ok && std::isfinite(v) ? v : fallback;
}

double clampFraction(double value, double lo, double hi) {
  if (!(lo <= hi)) {
    lo = 0;
    hi = 1;
  }
  if (!std::isfinite(value)) value = 0.5;
  return std::min(std::max(value, lo), hi);
}

std::pair<double, double> fractionBoundsForEdge(ToolbarEdge edge, double dragLeft, double dragRight) {
  if (isHorizontal(edge)) return {dragLeft, dragRight};
  return {0.0, 1.0};
}

QString toolbarRawFraction(bool multiEdge, ToolbarEdge edge, const QString& frac, const QString& dragX) {
  const QString half = QStringLiteral("0.5");
  if (!multiEdge) return dragX.isEmpty() ? half : dragX;
  if (!frac.isEmpty()) return frac;
  if (edge == ToolbarEdge::top && !dragX.isEmpty()) return dragX;
  return half;
}

QSizeF toolbarSizeForEdge(ToolbarEdge edge, std::optional<QSizeF> size) {
  const QSizeF base = size.value_or(isHorizontal(edge) ? QSizeF(360, 40) : QSizeF(40, 360));
  const double longer = std::max(base.width(), base.height());
  const double shorter = std::min(base.width(), base.height());
  return isHorizontal(edge) ? QSizeF(longer, shorter) : QSizeF(shorter, longer);
}

QPointF toolbarOffsetForEdge(ToolbarEdge edge, QSizeF window, QSizeF toolbar, double f) {
  const double w = window.width(), h = window.height();
  switch (edge) {
    case ToolbarEdge::right: return {w - toolbar.width(), f * (h - toolbar.height())};
    case ToolbarEdge::bottom: return {f * (w - toolbar.width()), h - toolbar.height()};
    case ToolbarEdge::left: return {0, f * (h - toolbar.height())};
    case ToolbarEdge::top: break;
  }
  return {f * (w - toolbar.width()), 0};
}

double fractionForAlignedDrag(double p, double g, double lo, double length, double hi, double toolbarLength) {
  const double room = length - toolbarLength;
  if (room > 0) return clampFraction((p - g) / room, lo, hi);
  return clampFraction(0.5, lo, hi);
}

double dragGrabOffsetForEdge(ToolbarEdge edge, std::optional<double> grabAlong, QSizeF startSize) {
  const double limit = isHorizontal(edge) ? startSize.width() : startSize.height();
  return std::min(std::max(grabAlong.value_or(0.0), 0.0), std::max(limit, 0.0));
}

ToolbarEdge nearestToolbarEdge(QPointF p, QSizeF window, ToolbarEdge previewEdge, bool multiEdge,
                               ToolbarEdge appliedEdge) {
  if (!multiEdge) return appliedEdge;
  std::array<double, 4> distance{p.y(), window.width() - p.x(), window.height() - p.y(), p.x()};
  distance[static_cast<size_t>(previewEdge)] -= 50;
  size_t best = 0;
  for (size_t i = 1; i < distance.size(); ++i)
    if (distance[i] < distance[best]) best = i;
  return static_cast<ToolbarEdge>(best);
}

ToolbarDockModel::ToolbarDockModel(DockEnv& env, DockingCache& cache, QString sessionKey, QObject* parent)
    : QObject(parent), env_(env), cache_(cache), sessionKey_(std::move(sessionKey)) {}

ToolbarDockModel::~ToolbarDockModel() { dispose(); }

void ToolbarDockModel::apply(ToolbarEdge edge, double fraction, bool multiEdge) {
  edge_ = edge;
  fraction_ = fraction;
  allowMultiEdge_ = multiEdge;
  dockingReady_ = true;
  emit changed();
}

bool ToolbarDockModel::start() {
  const std::optional<DockingOptions> cached = cache_.find(sessionKey_);
  const bool multi = env_.multiEdge();
  // A place made on any edge is not shown once only the top edge is allowed.
  const bool stale = cached && cached->allowMultiEdge && !multi;
  if (cached && !stale) apply(cached->edge, cached->fraction, multi);
  return !cached || stale;
}

void ToolbarDockModel::loadDragBounds() {
  const auto read = [this](const QString& key, double start, const char* startText) {
    bool ok = false;
    const double v = env_.localOption(key).trimmed().toDouble(&ok);
    if (ok && std::isfinite(v)) return v;
    env_.setLocalOption(key, QString::fromLatin1(startText));
    return start;
  };
  dragLeft_ = read(kDragLeftKey, 0.0, "0.0");
  dragRight_ = read(kDragRightKey, 1.0, "1.0");
}

void ToolbarDockModel::dispose() {
  disposed_ = true;
  ++syncEpoch_;
}

QCoro::Task<void> ToolbarDockModel::syncDockingOptions(bool force) { return syncWork(QPointer(this), force); }

QCoro::Task<void> ToolbarDockModel::syncWork(QPointer<ToolbarDockModel> self, bool force) {
  if (!self || self->disposed_) co_return;
  const quint64 epoch = ++self->syncEpoch_;
  if (self->dragging_) {
    self->deferDockingOptionsSync();
    co_return;
  }
  const quint64 dragEpoch = self->dragEpoch_;
  DockEnv& env = self->env_;
  const bool multi = env.multiEdge();
  const std::optional<DockingOptions> cached = self->cache_.find(self->sessionKey_);
  if (!cached && !env.peerInfoReceived()) co_return;  // a later sync does the work
  const bool cachedMulti = cached ? cached->allowMultiEdge : self->allowMultiEdge_;
  if (!force && cached && multi == cachedMulti) {
    self->syncPending_ = false;
    co_return;
  }
  const auto overtaken = [&] { return !self || self->disposed_ || self->syncEpoch_ != epoch; };
  auto fracRead = env.sessionOption(kFracKey);
  QString frac = (co_await std::move(fracRead)).value_or(QString());
  if (overtaken()) co_return;
  auto dragXRead = env.sessionOption(kDragXKey);
  const QString dragX = (co_await std::move(dragXRead)).value_or(QString());
  if (overtaken()) co_return;

  ToolbarEdge edge = ToolbarEdge::top;
  bool writeBack = true;
  if (!multi) {
    edge = ToolbarEdge::top;
  } else if (force || cachedMulti || !cached) {
    auto edgeOptionRead = env.sessionOption(kEdgeKey);
    const QString edgeRead = (co_await std::move(edgeOptionRead)).value_or(QString());
    if (overtaken()) co_return;
    edge = parseEdge(edgeRead);
    writeBack = false;
  } else {
    edge = cached->edge;
    frac = fractionText(cached->fraction);
  }
  const QString raw = toolbarRawFraction(multi, edge, frac, dragX);
  const double lo = parseNumber(env.localOption(kDragLeftKey), 0.0);
  const double hi = parseNumber(env.localOption(kDragRightKey), 1.0);
  const auto [blo, bhi] = fractionBoundsForEdge(edge, lo, hi);
  const double f = clampFraction(parseNumber(raw, 0.5), blo, bhi);
  if (overtaken()) co_return;
  if (self->dragging_ || self->dragEpoch_ != dragEpoch) {
    self->deferDockingOptionsSync();
    co_return;
  }
  self->cache_.put(self->sessionKey_, {edge, f, multi});
  self->syncPending_ = false;
  self->apply(edge, f, multi);
  if (writeBack) {
    env.setSessionOption(kEdgeKey, edgeText(edge));
    env.setSessionOption(kFracKey, fractionText(f));
  }
}

void ToolbarDockModel::deferDockingOptionsSync() {
  syncPending_ = true;
  if (!dragging_) syncDockingOptionsAfterDragIfNeeded();
}

void ToolbarDockModel::syncDockingOptionsAfterDragIfNeeded() {
  if (!syncPending_) return;
  env_.afterNextRedraw([self = QPointer(this)] {
    if (self && !self->disposed_) self->syncDockingOptions(false);
  });
}

bool ToolbarDockModel::setToolbarSize(QSizeF size) {
  if (toolbarSize_ == size) return false;
  toolbarSize_ = size;
  return true;
}

void ToolbarDockModel::ensureDragGrabOffset(QPointF p, QSizeF window) {
  if (grabOffset_) return;
  startSize_ = toolbarSizeForEdge(edge_, toolbarSize_);
  grabOffset_ = p - toolbarOffsetForEdge(edge_, window, *startSize_, fraction_);
  grabAlong_ = isHorizontal(edge_) ? grabOffset_->x() : grabOffset_->y();
}

void ToolbarDockModel::dragStart(QSizeF window) {
  markToolbarDragEpoch();
  if (pointerDown_) ensureDragGrabOffset(*pointerDown_, window);
  dragging_ = true;
  previewEdge_ = edge_;
  previewFraction_ = fraction_;
  emit changed();
}

void ToolbarDockModel::dragUpdate(QPointF p, QSizeF window) {
  ensureDragGrabOffset(p, window);
  const ToolbarEdge e = nearestToolbarEdge(p, window, previewEdge_.value_or(edge_), allowMultiEdge_, edge_);
  previewEdge_ = e;
  const QSizeF s = toolbarSizeForEdge(e, startSize_);
  const double g = dragGrabOffsetForEdge(e, grabAlong_, s);
  previewFraction_ = isHorizontal(e)
                         ? fractionForAlignedDrag(p.x(), g, dragLeft_, window.width(), dragRight_, s.width())
                         : fractionForAlignedDrag(p.y(), g, 0, window.height(), 1, s.height());
  emit changed();
}

void ToolbarDockModel::resetDragTracking() {
  pointerDown_.reset();
  grabOffset_.reset();
  grabAlong_.reset();
  startSize_.reset();
}

void ToolbarDockModel::dragEnd() {
  const std::optional<ToolbarEdge> e = previewEdge_;
  const std::optional<double> f = previewFraction_;
  previewEdge_.reset();
  previewFraction_.reset();
  dragging_ = false;
  markToolbarDragEpoch();
  resetDragTracking();
  syncDockingOptionsAfterDragIfNeeded();
  if (!e || !f) {
    emit changed();
    return;
  }
  cache_.put(sessionKey_, {*e, *f, allowMultiEdge_});
  apply(*e, *f, allowMultiEdge_);
  env_.setSessionOption(kEdgeKey, edgeText(*e));
  env_.setSessionOption(kFracKey, fractionText(*f));
  if (!allowMultiEdge_) env_.setSessionOption(kDragXKey, fractionText(*f));
}

}  // namespace kestrine::ui::desktop
