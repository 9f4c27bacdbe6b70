#include "models/model/canvas_model.h"

#include <QWindow>

#include <cmath>

#include "models/shared_state.h"
#include "utils/state_global.h"
#include "utils/text_helpers.h"
#include "models/model/ffi.h"
#include "models/model/ffi_model.h"
#include "models/input_model.h"
#include "models/model/model_log.h"
#include "utils/native_model.h"

namespace kestrine::ui::model {

EdgeScrollFallbackState::EdgeScrollFallbackState(CanvasModel& canvas, QObject* tickerProvider)
    : canvas_(canvas) {
  ticker_.setInterval(16);
  connect(&ticker_, &QTimer::timeout, this, [this] { emitTick(started_.elapsed()); });
  // The canvas owns this state; the page that provides the frames only ends the ticking.
  if (tickerProvider) connect(tickerProvider, &QObject::destroyed, this, [this] { stop(); });
}

void EdgeScrollFallbackState::start() {
  if (ticker_.isActive()) return;
  firstTick = true;
  started_.start();
  ticker_.start();
}

void EdgeScrollFallbackState::stop() { ticker_.stop(); }

void EdgeScrollFallbackState::emitTick(qint64 elapsedMs) {
  if (firstTick) {
    lastElapsed = elapsedMs;
    firstTick = false;
    return;
  }
  canvas_.performEdgeScroll(edgeScrollTickStep(velocity, elapsedMs - lastElapsed));
  lastElapsed = elapsedMs;
}

namespace {
bridge::SessionId sessionOf(const QPointer<FFI>& parent) {
  return parent ? parent->sessionId : bridge::SessionId::generate();
}
}  // namespace

CanvasModel::CanvasModel(QPointer<FFI> parent) : sessionId(sessionOf(parent)), parent_(std::move(parent)) {}

CanvasModel::~CanvasModel() = default;

void CanvasModel::attachWindow(CanvasWindow window, StateGlobal* state) {
  window_ = std::move(window);
  state_ = state;
}

WindowEdges CanvasModel::edges() const {
  if (!state_) return {};
  return WindowEdges{state_->borderWidth(), state_->tabBarHeight()};
}

QSizeF CanvasModel::getSize() const {
  const QSizeF window = window_.owner ? window_.size() : QSizeF(0, 0);
  return canvasSize(window, edges());
}

QSizeF CanvasModel::updateSize() {
  size_ = getSize();
  return size_;
}

int CanvasModel::getDisplayWidth() const {
  const auto& rect = parent_ ? parent_->ffiModel().rect : std::nullopt;
  return rect ? static_cast<int>(rect->width()) : 1080;
}

int CanvasModel::getDisplayHeight() const {
  const auto& rect = parent_ ? parent_->ffiModel().rect : std::nullopt;
  return rect ? static_cast<int>(rect->height()) : 720;
}

double CanvasModel::windowDevicePixelRatio() const { return window_.owner ? window_.devicePixelRatio() : 1.0; }

QCoro::Task<void> CanvasModel::updateViewStyle(bool refreshMousePos) {
  QPointer<CanvasModel> self(this);
  QPointer<FFI> bundle = parent_;
  if (!bundle) co_return;
  auto read = bundle->platform().bind().sessionGetViewStyle(sessionId);
  const std::optional<QString> style = co_await std::move(read);
  if (!self || !style) co_return;
  updateSize();
  const int dw = getDisplayWidth();
  const int dh = getDisplayHeight();
  const ViewStyle v{*style, size_.width(), size_.height(), dw, dh};
  const bool custom = *style == QLatin1String("custom");
  if (v == viewStyle_ && devicePixelRatio_ == windowDevicePixelRatio() && !custom) co_return;
  if (viewStyle_.style != *style) resetScroll();
  viewStyle_ = v;
  double customScale = 1.0;
  if (custom && bundle) {
    try {
      auto percent = getSessionCustomScale(bundle->platform().bind(), sessionId);
      customScale = co_await std::move(percent);
    } catch (const std::exception& error) {
      qCWarning(lcSession).noquote() << QStringLiteral("Error in getSessionCustomScale: ") +
                                            QString::fromUtf8(error.what());
      customScale = 1.0;
    }
    if (!self) co_return;
  }
  devicePixelRatio_ = windowDevicePixelRatio();
  const CanvasPlacement p = placeImage(v, devicePixelRatio_, customScale);
  scale_ = p.scale;
  yRatio_ = p.yRatio;
  resetCanvasOffset(dw, dh);
  imageOverflow.set(x_ < 0 || y_ < 0);
  emit changed();
  if (refreshMousePos && parent_) parent_->inputModel().refreshMousePos();
  auto scroll = tryUpdateScrollStyle(std::chrono::milliseconds(0), *style);
  co_await std::move(scroll);
}

QCoro::Task<void> CanvasModel::tryUpdateScrollStyle(std::chrono::milliseconds delay, std::optional<QString> style) {
  QPointer<CanvasModel> self(this);
  if (scrollStyle_ == ScrollStyle::scrollauto) co_return;
  if (!style) {
    if (!parent_) co_return;
    auto read = parent_->platform().bind().sessionGetViewStyle(sessionId);
    style = co_await std::move(read);
    if (!self) co_return;
  }
  if (style != QStringLiteral("original") && style != QStringLiteral("custom")) co_return;
  resetScroll();
  if (!parent_) co_return;
  auto slept = parent_->clock().sleep(delay);
  co_await std::move(slept);
  if (!self) co_return;
  // The scroll views take their new extents with the next frame.
  QTimer::singleShot(0, this, [this] { updateScrollPercent(); });
}

QCoro::Task<void> CanvasModel::updateScrollStyle() {
  QPointer<CanvasModel> self(this);
  if (!parent_) co_return;
  auto read = parent_->platform().bind().sessionGetScrollStyle(sessionId);
  const std::optional<QString> text = co_await std::move(read);
  if (!self) co_return;
  // An unknown text throws out of here and leaves the style as it was.
  scrollStyle_ = text ? scrollStyleFromString(*text) : ScrollStyle::scrollauto;
  if (scrollStyle_ != ScrollStyle::scrollauto) updateScrollPercent();
  emit changed();
}

void CanvasModel::updateScrollPercent() { setScrollPercent(horizontal.fraction(), vertical.fraction()); }

void CanvasModel::setScrollPercent(double x, double y) {
  scrollX_ = std::isfinite(x) ? x : 0;
  scrollY_ = std::isfinite(y) ? y : 0;
}

void CanvasModel::resetCanvasOffset(int displayWidth, int displayHeight) {
  const QPointF at = centredOffset(size_, displayWidth, displayHeight, scale_, yRatio_);
  x_ = at.x();
  y_ = at.y();
}

void CanvasModel::resetOffset() {
  resetCanvasOffset(getDisplayWidth(), getDisplayHeight());
  emit changed();
}

void CanvasModel::panX(double delta) {
  x_ += delta;
  emit changed();
}

void CanvasModel::panY(double delta) {
  y_ += delta;
  emit changed();
}

void CanvasModel::moveDesktopMouse(double x, double y) {
  if (size_.width() == 0 || size_.height() == 0) return;
  const double dw = getDisplayWidth() * scale_;
  const double dh = getDisplayHeight() * scale_ * yRatio_;
  const auto shift = desktopMouseShift(QPointF(x, y), size_, QPointF(x_, y_), dw, dh);
  if (!shift) {
    qCDebug(lcSession).noquote() << QStringLiteral("(x,y) (%1,%2), (_x,_y) (%3,%4), _scale %5, display size (%6,%7), "
                                                   "size Size(%8, %9), , value is not finite")
                                        .arg(x)
                                        .arg(y)
                                        .arg(x_)
                                        .arg(y_)
                                        .arg(scale_)
                                        .arg(getDisplayWidth())
                                        .arg(getDisplayHeight())
                                        .arg(size_.width())
                                        .arg(size_.height());
    return;
  }
  if (shift->isNull()) return;
  x_ += shift->x();
  y_ += shift->y();
  emit changed();
}

std::pair<QPointF, QPointF> CanvasModel::getScrollInfo() const {
  return {QPointF(horizontal.position(), vertical.position()), QPointF(horizontal.maximum(), vertical.maximum())};
}

QCoro::Task<void> CanvasModel::edgeScrollMouse(double x, double y) {
  QPointer<CanvasModel> self(this);
  if (edgeScrollState_ == EdgeScrollState::inactive || size_.width() == 0 || size_.height() == 0) co_return;
  if (!horizontal.hasClients() && !vertical.hasClients()) co_return;
  const double t = edgeScrollEdgeThickness_;
  if (edgeScrollState_ == EdgeScrollState::armed) {
    // Only a pointer that was once well inside scrolls, not one entering across an edge.
    if (!insideEdgeScrollInner(QPointF(x, y), size_, t)) co_return;
    edgeScrollState_ = EdgeScrollState::active;
  }
  const auto [position, maximum] = getScrollInfo();
  const QPointF vector = clampEdgeScroll(edgeScrollDepth(QPointF(x, y), size_, t), position, maximum);
  if (vector.isNull()) {
    if (fallback_) fallback_->stop();
    co_return;
  }
  const QPoint bump = edgeScrollBump(vector);
  if (bumpMouseAvailable_ && parent_ && parent_->env().callWindow) {
    auto call = parent_->env().callWindow(
        0, QStringLiteral("bump_mouse"), QStringLiteral("{\"dx\":%1,\"dy\":%2}").arg(bump.x()).arg(bump.y()));
    const std::optional<QString> answer = co_await std::move(call);
    if (!self) co_return;
    if (answer == QStringLiteral("true")) {
      performEdgeScroll(vector);
      co_return;
    }
  }
  bumpMouseAvailable_ = false;
  if (!fallback_) co_return;
  fallback_->velocity = vector;
  fallback_->start();
}

void CanvasModel::performEdgeScroll(QPointF vector) {
  const auto [position, maximum] = getScrollInfo();
  const QPointF target = edgeScrollTarget(position, vector, maximum);
  pushScrollPositionToUI(target.x(), target.y());
  updateScrollPercent();
  emit changed();
}

void CanvasModel::pushScrollPositionToUI(double x, double y) {
  if (horizontal.hasClients()) horizontal.jumpTo(x);
  if (vertical.hasClients()) vertical.jumpTo(y);
}

void CanvasModel::initializeEdgeScrollFallback(QObject* tickerProvider) {
  if (!fallback_) fallback_ = std::make_unique<EdgeScrollFallbackState>(*this, tickerProvider);
}

QCoro::Task<void> CanvasModel::initializeEdgeScrollEdgeThickness() {
  QPointer<CanvasModel> self(this);
  if (!parent_) co_return;
  auto read = parent_->platform().bind().sessionGetEdgeScrollEdgeThickness(sessionId);
  const std::optional<int32_t> thickness = co_await std::move(read);
  if (!self || !thickness) co_return;
  updateEdgeScrollEdgeThickness(*thickness);
}

void CanvasModel::updateEdgeScrollEdgeThickness(int thickness) {
  edgeScrollEdgeThickness_ = thickness;
  emit changed();
}

void CanvasModel::cancelEdgeScroll() {
  if (fallback_) fallback_->stop();
}

void CanvasModel::disableEdgeScroll() {
  edgeScrollState_ = EdgeScrollState::inactive;
  cancelEdgeScroll();
}

void CanvasModel::setRemoteCursorMoved(bool value) {
  if (!parent_) return;
  if (auto* moved = RemoteCursorMovedState::find(parent_->states(), id)) moved->set(value);
}

void CanvasModel::updateLocalCursor() {
  if (!parent_ || parent_->ffiModel().viewOnly || !parent_->ffiModel().keyboard()) return;
  setRemoteCursorMoved(false);
}

void CanvasModel::activateLocalCursor() { setRemoteCursorMoved(false); }

bool CanvasModel::cursorEmbedded() const { return parent_ && parent_->ffiModel().pi().cursorEmbedded(); }

void CanvasModel::clear() {
  x_ = 0;
  y_ = 0;
  scale_ = 1.0;
  yRatio_ = 1.0;
  viewStyle_ = kDefaultViewStyle;
}

}  // namespace kestrine::ui::model
