#include "common/widgets/custom_scale_base.h"
#include "common/overlay_dialogs.h"

#include <QAccessible>
#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

#include "utils/text_helpers.h"
#include "generated_bridge/kestrine_impl.h"
#include "models/model/canvas_model.h"
#include "models/model/ffi.h"
#include "utils/native_model.h"

namespace kestrine::ui {
namespace {

constexpr double kOneThird = 1.0 / 3.0;
constexpr int kThumbWidth = 52;
constexpr int kThumbHeight = 24;
constexpr auto kApplyDelay = std::chrono::milliseconds(300);

QColor primary() { return QColor(0xFF2C8CFF); }

QToolButton* nudgeButton(const QString& text, const QString& tooltip, QWidget* parent) {
  auto* b = new QToolButton(parent);
  b->setText(text);
  b->setToolTip(tooltip);
  b->setMinimumSize(28, 28);
  b->setIconSize(QSize(16, 16));
  b->setAutoRaise(true);
  QFont f = b->font();
  f.setPointSize(14);
  f.setBold(true);
  b->setFont(f);
  return b;
}

}  // namespace

double mapPercentToPos(int percent) {
  const int p = clampCustomScalePercent(percent);
  if (p > 100) return kOneThird + (p - 100) / 900.0 * (2.0 / 3.0);
  return (p - 5) / 95.0 * kOneThird;
}

int mapPosToPercent(double pos) {
  if (pos <= 0) return 5;
  if (pos >= 1) return 1000;
  const double p = pos > kOneThird ? 100 + (pos - kOneThird) / (2.0 / 3.0) * 900 : 5 + pos / kOneThird * 95;
  return clampCustomScalePercent(static_cast<int>(std::round(p)));
}

double snapNormalizedPos(double pos) {
  if (std::abs(pos - kOneThird) <= 0.006) return kOneThird;
  return std::clamp(pos, 0.0, 1.0);
}

// ---- RectValueSlider

RectValueSlider::RectValueSlider(double minimum, double maximum, int divisions, QString unit,
                                 std::function<int(double)> formatter, QWidget* parent)
    : QWidget(parent),
      minimum_(minimum),
      maximum_(maximum),
      divisions_(std::max(1, divisions)),
      unit_(std::move(unit)),
      formatter_(std::move(formatter)) {
  setFocusPolicy(Qt::StrongFocus);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void RectValueSlider::setPosition(double pos) {
  pos = std::clamp(pos, 0.0, 1.0);
  if (pos == pos_) return;
  pos_ = pos;
  setAccessibleDescription(valueText());
  update();
}

QString RectValueSlider::valueText() const {
  const long long n = formatter_ ? formatter_(pos_) : std::llround(minimum_ + pos_ * (maximum_ - minimum_));
  return QString::number(n) + unit_;
}

QSize RectValueSlider::sizeHint() const { return {220, 32}; }

double RectValueSlider::posAt(double x) const {
  const double usable = std::max(1, width() - kThumbWidth);
  const double raw = std::clamp((x - kThumbWidth / 2.0) / usable, 0.0, 1.0);
  return std::round(raw * divisions_) / divisions_;
}

void RectValueSlider::userMove(double pos) {
  if (!isEnabled()) return;
  pos = std::clamp(pos, 0.0, 1.0);
  if (pos == pos_) return;
  emit moved(pos);
}

void RectValueSlider::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
  held_ = true;
  userMove(posAt(event->position().x()));
}

void RectValueSlider::mouseMoveEvent(QMouseEvent* event) {
  if (held_ && (event->buttons() & Qt::LeftButton)) userMove(posAt(event->position().x()));
}

void RectValueSlider::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton || !held_) return QWidget::mouseReleaseEvent(event);
  held_ = false;
  emit settled();
}

namespace {
bool rectValueSliderArrow(int key) {
  return key == Qt::Key_Left || key == Qt::Key_Down || key == Qt::Key_Right || key == Qt::Key_Up;
}
}  // namespace

void RectValueSlider::keyPressEvent(QKeyEvent* event) {
  const double step = 1.0 / divisions_;
  if (event->key() == Qt::Key_Left || event->key() == Qt::Key_Down) return userMove(pos_ - step);
  if (event->key() == Qt::Key_Right || event->key() == Qt::Key_Up) return userMove(pos_ + step);
  QWidget::keyPressEvent(event);
}

void RectValueSlider::keyReleaseEvent(QKeyEvent* event) {
  // A held key repeats press and release; only its last release ends the run.
  if (!rectValueSliderArrow(event->key())) return QWidget::keyReleaseEvent(event);
  if (!event->isAutoRepeat()) emit settled();
}

void RectValueSlider::focusOutEvent(QFocusEvent* event) {
  // A key released elsewhere or a drag cut short still ends the change here.
  QWidget::focusOutEvent(event);
  if (held_) held_ = false;
  emit settled();
}

void RectValueSlider::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const double usable = std::max(1, width() - kThumbWidth);
  const double cx = kThumbWidth / 2.0 + pos_ * usable;
  const double cy = height() / 2.0;
  QColor active = primary();
  QColor inactive = active;
  inactive.setAlphaF(0.10);
  if (!isEnabled()) active = palette().color(QPalette::Disabled, QPalette::WindowText);
  p.setPen(Qt::NoPen);
  p.setBrush(inactive);
  p.drawRoundedRect(QRectF(kThumbWidth / 2.0, cy - 2, usable, 4), 2, 2);
  p.setBrush(active);
  p.drawRoundedRect(QRectF(kThumbWidth / 2.0, cy - 2, cx - kThumbWidth / 2.0, 4), 2, 2);
  const QRectF thumb(cx - kThumbWidth / 2.0, cy - kThumbHeight / 2.0, kThumbWidth, kThumbHeight);
  p.drawRoundedRect(thumb, 4, 4);
  QFont f = font();
  f.setPixelSize(12);  // 12 logical pixels, so "1000%" fits the 48 px the text may take
  f.setWeight(QFont::DemiBold);
  p.setFont(f);
  p.setPen(Qt::white);
  const QString text = QFontMetrics(f).elidedText(valueText(), Qt::ElideRight, 48);
  p.drawText(thumb, Qt::AlignCenter, text);
}

// ---- CustomScaleControls

CustomScaleControls::CustomScaleControls(model::FFI& ffi, std::function<void(int)> onChanged,
                                         std::optional<int> startPercent, toolbar::TimerService* timers,
                                         QWidget* parent)
    : QWidget(parent), ffi_(&ffi), onChanged_(std::move(onChanged)), timers_(timers ? *timers : toolbar::TimerService::qt()) {
  setObjectName(QStringLiteral("custom_scale_controls"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  auto* row = new QHBoxLayout;
  row->setContentsMargins(12, 2, 12, 2);
  const auto tr = [&](const char* t) { return ffi.dialogManager().translate(QString::fromLatin1(t)); };
  decrease_ = nudgeButton(QStringLiteral("\u2212"), tr("Decrease"), this);
  slider_ = new RectValueSlider(5, 1000, 995, QStringLiteral("%"), mapPosToPercent, this);
  slider_->setAccessibleName(tr("Custom scale slider"));
  increase_ = nudgeButton(QStringLiteral("+"), tr("Increase"), this);
  row->addWidget(decrease_);
  row->addWidget(slider_, 1);
  row->addWidget(increase_);
  column->addLayout(row);
  auto* divider = new QFrame(this);
  divider->setFrameShape(QFrame::HLine);
  divider->setFrameShadow(QFrame::Plain);
  divider->setStyleSheet(QStringLiteral("color: rgba(0,0,0,30);"));
  column->addWidget(divider);
  setMinimumWidth(260);

  connect(decrease_, &QToolButton::clicked, this, [this] { nudgeScale(-1); });
  connect(increase_, &QToolButton::clicked, this, [this] { nudgeScale(1); });
  connect(slider_, &RectValueSlider::moved, this, &CustomScaleControls::onSliderChanged);

  if (startPercent) {
    startFrom(*startPercent);
    return;
  }
  startFrom(kDefaultCustomScalePercent);
  // Until the session's percent arrives the row shows 100 %; a change made meanwhile wins.
  [](QPointer<CustomScaleControls> self, QPointer<model::FFI> b) -> QCoro::Task<void> {
    if (!b) co_return;
    try {
      auto percentRead = getSessionCustomScalePercent(b->platform().bind(), b->sessionId);
      const int percent = co_await std::move(percentRead);
      if (self && self->debouncer_->value() == self->scaleValue_ && self->scaleValue_ == kDefaultCustomScalePercent)
        self->startFrom(percent);
    } catch (const std::exception& e) {
      qDebug().noquote() << "[CustomScale] Failed to get initial value: " + QString::fromUtf8(e.what());
    }
  }(this, ffi_);
}

CustomScaleControls::~CustomScaleControls() {
  // A change not applied yet is dropped with the controls.
  if (debouncer_) debouncer_->cancel();
}

void CustomScaleControls::startFrom(int percent) {
  percent = clampCustomScalePercent(percent);
  // The debouncer starts at the applied percent: going back to it schedules nothing, anything
  // else is applied.
  debouncer_ = std::make_unique<toolbar::Debouncer<int>>(timers_, kApplyDelay, percent,
                                                         [this](const int& p) { applyScale(p); });
  show(percent, mapPercentToPos(percent));
}

void CustomScaleControls::show(int percent, double pos) {
  scaleValue_ = percent;
  slider_->setPosition(pos);
  slider_->setAccessibleDescription(QString::number(percent) + QLatin1Char('%'));
}

void CustomScaleControls::nudgeScale(int delta) {
  const int p = clampCustomScalePercent(scaleValue_ + delta);
  show(p, mapPercentToPos(p));
  if (onChanged_) onChanged_(p);
  debouncer_->setValue(p);
}

void CustomScaleControls::onSliderChanged(double pos) {
  const double s = snapNormalizedPos(pos);
  const int p = mapPosToPercent(s);
  if (p == scaleValue_ && s == slider_->position()) return;
  show(p, s);
  if (onChanged_) onChanged_(p);
  debouncer_->setValue(p);
}

void CustomScaleControls::applyScale(int percent) {
  const int p = clampCustomScalePercent(percent);
  if (p != scaleValue_) show(p, mapPercentToPos(p));
  [](QPointer<CustomScaleControls> self, QPointer<model::FFI> b, int p) -> QCoro::Task<void> {
    if (!b) co_return;
    try {
      auto percentWrite = b->platform().bind().sessionSetOvrinOption(
          b->sessionId, QStringLiteral("custom_scale_percent"), QString::number(p));
      co_await std::move(percentWrite);
      if (!b) co_return;
      auto styleRead = b->platform().bind().sessionGetViewStyle(b->sessionId);
      const std::optional<QString> style = co_await std::move(styleRead);
      if (!b) co_return;
      if (style.value_or(QString()) != QLatin1String("custom")) {
        auto styleWrite = b->platform().bind().sessionSetViewStyle(b->sessionId, QStringLiteral("custom"));
        co_await std::move(styleWrite);
        if (!b) co_return;
      }
      auto layoutUpdate = b->canvasModel().updateViewStyle();
      co_await std::move(layoutUpdate);
      if (self) {
        if (self->onChanged_) self->onChanged_(p);
        emit self->applied(p);
      }
    } catch (const std::exception& e) {
      qDebug().noquote() << "[CustomScale] Apply failed: " + QString::fromUtf8(e.what());
    }
  }(this, ffi_, p);
}

// ---- EdgeThicknessControl

EdgeThicknessControl::EdgeThicknessControl(double value, std::function<void(double)> onChanged, QWidget* parent)
    : RectValueSlider(20, 150, 130, QStringLiteral("px"), {}, parent), onChanged_(std::move(onChanged)) {
  setObjectName(QStringLiteral("edge_thickness_control"));
  setPosition((std::clamp(value, 20.0, 150.0) - 20) / 130);
  // A value read off the track reports nothing until the user really moves the thumb.
  reported_ = valueAt(position());
  setAccessibleDescription(QString::number(static_cast<int>(value)) + QStringLiteral("px"));
  connect(this, &RectValueSlider::moved, this, &EdgeThicknessControl::setPosition);
  connect(this, &RectValueSlider::settled, this, &EdgeThicknessControl::settle);
}

void EdgeThicknessControl::settle() {
  const double now = valueAt(position());
  if (now == reported_) return;
  reported_ = now;
  // The owner may rebuild and delete this control from the handler.
  if (onChanged_) {
    const auto handler = onChanged_;
    handler(now);
  }
}

}  // namespace kestrine::ui
