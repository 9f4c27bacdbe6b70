#include "desktop/widgets/remote_toolbar/resolutions_menu.h"
#include "common/overlay_dialogs.h"

#include <QHBoxLayout>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QRadioButton>
#include <QRegularExpressionValidator>
#include <QScreen>

#include <algorithm>
#include <cmath>

#include "models/shared_state.h"
#include "utils/state_global.h"
#include "generated_bridge/kestrine_impl.h"
#include "models/model/canvas_model.h"
#include "models/model/ffi.h"
#include "models/model/ffi_model.h"
#include "utils/native_model.h"

namespace kestrine::ui::desktop {
namespace {

constexpr int kMinAdjustedSide = 300;
constexpr auto kAutoAdjustDelay = std::chrono::seconds(3);
constexpr auto kLeaveFullscreenDelay = std::chrono::milliseconds(700);

// The size the canvas measures its edges (tab bar and border) from: the window's content, not the
// session page inside them, so they are counted once.
QSizeF windowContentSize(QWidget& view) { return QSizeF(view.window()->size()); }

QString resolutionsTx(model::FFI& ffi, const char* text) { return ffi.dialogManager().translate(QString::fromLatin1(text)); }
QString sizeText(int w, int h) { return QStringLiteral("%1x%2").arg(w).arg(h); }

}  // namespace

// ---- the window frame

std::optional<QRectF> adjustedWindowFrame(const AdjustInput& in) {
  const QRectF& f = in.windowFrame;
  const double ew = f.width() - in.viewSize.width();
  const double eh = f.height() - in.viewSize.height();
  const double width = in.displaySize.width() * in.scale + in.marginWidth + ew;
  const double height = in.displaySize.height() * in.scale + in.marginHeight + eh;
  double left = f.left() + (f.width() - width) / 2;
  double top = f.top() + (f.height() - height) / 2;
  const QRectF& e = in.effectiveScreen;
  if (ew < -0.1 || eh < -0.1 || width < kMinAdjustedSide || height < kMinAdjustedSide || width > e.width() ||
      height > e.height())
    return std::nullopt;
  left = std::max(left, e.left());
  top = std::max(top, e.top());
  const double right = e.left() + e.width();
  const double bottom = e.top() + e.height();
  if (left + width > right) left = right - width;
  if (top + height > bottom) top = bottom - height;
  return QRectF(left, top, width, height);
}

std::optional<QRectF> effectiveScreenFrame(QRectF visibleFrame, bool forMenu, bool fullscreen,
                                           const std::optional<QList<double>>& workArea) {
  if (!(forMenu && fullscreen)) return visibleFrame;
  if (!workArea || workArea->size() != 2) return std::nullopt;
  return QRectF(visibleFrame.topLeft(), QSizeF(std::min(workArea->at(0), visibleFrame.width()),
                                               std::min(workArea->at(1), visibleFrame.height())));
}

ScreenAdjustor::ScreenAdjustor(model::FFI& ffi, ScreenAdjustorEnv env) : ffi_(&ffi), env_(std::move(env)) {}

std::optional<bool> ScreenAdjustor::isWindowMaximized() const {
  QWidget* view = env_.view ? env_.view() : nullptr;
  if (!view) return std::nullopt;
  return view->window()->isMaximized();
}

std::optional<QRectF> ScreenAdjustor::frameFor(QSizeF viewSize, bool forMenu) const {
  QWidget* view = env_.view ? env_.view() : nullptr;
  if (!view || !ffi_) return std::nullopt;
  QScreen* screen = view->window()->screen();
  if (!screen) {
    qDebug().noquote() << "Failed to get current window screen: no screen";
    return std::nullopt;
  }
  AdjustInput in;
  in.windowFrame = view->window()->frameGeometry();
  in.viewSize = viewSize;
  const bool full = isFullscreen();
  if (forMenu && full) {
    in.marginWidth = 2;
    in.marginHeight = 30;
  } else {
    const model::WindowEdges e = ffi_->canvasModel().edges();
    in.marginWidth = e.left() + e.right();
    in.marginHeight = e.top() + e.bottom();
  }
  in.scale = ffi_->canvasModel().scale();
  in.displaySize = QSizeF(ffi_->canvasModel().getDisplayWidth(), ffi_->canvasModel().getDisplayHeight());
  const auto effective = effectiveScreenFrame(screen->availableGeometry(), forMenu, full,
                                              env_.workAreaSize ? env_.workAreaSize() : std::nullopt);
  if (!effective) return std::nullopt;
  in.effectiveScreen = *effective;
  return adjustedWindowFrame(in);
}

QCoro::Task<bool> ScreenAdjustor::isWindowCanBeAdjusted() {
  QPointer<model::FFI> b = ffi_;
  QWidget* view = env_.view ? env_.view() : nullptr;
  if (!b || !view) co_return false;
  QPointer<QWidget> guard(view);
  const QSizeF size = windowContentSize(*view);
  auto styleRead = b->platform().bind().sessionGetViewStyle(b->sessionId);
  const std::optional<QString> style = co_await std::move(styleRead);
  if (!b || !guard) co_return false;
  if (style.value_or(QString()) != QLatin1String("original")) co_return false;
  if (!env_.remoteTabs || env_.remoteTabs() != 1) co_return false;
  co_return frameFor(size, true).has_value();
}

QCoro::Task<void> ScreenAdjustor::doAdjustWindow() {
  QPointer<model::FFI> b = ffi_;
  QPointer<QWidget> view = env_.view ? env_.view() : nullptr;
  if (!b || !view) co_return;
  const bool wasFullscreen = isFullscreen();
  if (env_.exitFullscreen) env_.exitFullscreen();
  if (wasFullscreen) {
    auto pause = b->clock().sleep(kLeaveFullscreenDelay);
    co_await std::move(pause);
    if (!b || !view) co_return;
  }
  const std::optional<QRectF> frame = frameFor(windowContentSize(*view), false);
  if (!frame) co_return;
  // The frame includes the decoration; the window is placed by its inside.
  QWidget* window = view->window();
  const QRect outer = window->frameGeometry();
  const QRect inner = window->geometry();
  const QRect target = frame->toRect().adjusted(inner.left() - outer.left(), inner.top() - outer.top(),
                                                inner.right() - outer.right(), inner.bottom() - outer.bottom());
  window->setGeometry(target);
  if (env_.state) env_.state->setMaximized(false);
}

toolbar::MenuEntries ScreenAdjustor::adjustWindow(bool canBeAdjusted) {
  if (!canBeAdjusted || !ffi_) return {};
  return {toolbar::TTextMenu{resolutionsTx(*ffi_, "Adjust Window"), [this] { doAdjustWindow(); }}, toolbar::TDivider{}};
}

// ---- the resolution submenu

ResolutionFacts resolutionFacts(model::FFI& ffi, const std::optional<QSize>& local,
                                const std::optional<QString>& remembered) {
  const model::FfiModel& m = ffi.ffiModel();
  const model::PeerInfo& pi = m.pi();
  ResolutionFacts f;
  f.currentDisplay = pi.currentDisplay;
  f.keyboard = m.keyboard();
  f.supported = pi.resolutions;
  if (const auto d = pi.currentDisplay == -1 ? std::nullopt : pi.tryGetDisplayIfNotAllDisplay())
    f.original = QSize(d->originalWidth, d->originalHeight);
  f.originalSet = m.isOriginalResolutionSet();
  f.isOriginal = m.isOriginalResolution();
  f.virtualDisplay = m.isVirtualDisplayResolution();
  f.rect = m.rect;
  f.scale = pi.scaleOfDisplay(pi.currentDisplay);
  f.local = local;
  f.remembered = remembered;
  return f;
}

bool resolutionMenuShown(const ResolutionFacts& f) {
  return f.keyboard && (f.virtualDisplay || f.supported.size() > 1) && f.currentDisplay != -1;
}

std::optional<QSize> scaledSize(const ResolutionFacts& f) {
  if (!f.rect) return std::nullopt;
  const double s = f.scale > 1 ? f.scale : 1;
  return QSize(static_cast<int>(f.rect->width() / s), static_cast<int>(f.rect->height() / s));
}

QString resolutionGroupValue(const ResolutionFacts& f) {
  if (f.remembered == QLatin1String("custom")) return QStringLiteral("custom");
  const QSize s = scaledSize(f).value_or(QSize(0, 0));
  return sizeText(s.width(), s.height());
}

std::optional<QSize> bestFitResolution(const ResolutionFacts& f) {
  if (!f.local) return std::nullopt;
  if (f.virtualDisplay) return f.local;
  for (const model::Resolution& r : f.supported)
    if (r.width == f.local->width() && r.height == f.local->height()) return QSize(r.width, r.height);
  return std::nullopt;
}

bool isRemoteResolutionFitLocal(const ResolutionFacts& f) {
  const auto best = bestFitResolution(f);
  if (!f.local || !best) return true;
  return scaledSize(f) == best;
}

std::optional<QSize> parseResolution(const QString& width, const QString& height) {
  bool okW = false, okH = false;
  const int w = width.trimmed().toInt(&okW);
  const int h = height.trimmed().toInt(&okH);
  // A display of no pixels is no resolution to ask for.
  if (!okW || !okH || w <= 0 || h <= 0) return std::nullopt;
  return QSize(w, h);
}

std::optional<QSize> parseResolutionValue(const QString& value) {
  const QStringList parts = value.split(QLatin1Char('x'));
  if (parts.size() != 2) return std::nullopt;
  return parseResolution(parts[0], parts[1]);
}

ResolutionsMenu::ResolutionsMenu(QString peerId, model::FFI& ffi, ScreenAdjustor* adjustor, StateGlobal& state,
                                 QObject* parent)
    : QObject(parent), peerId_(std::move(peerId)), ffi_(&ffi), adjustor_(adjustor), state_(state) {}

ResolutionFacts ResolutionsMenu::facts() const {
  if (!ffi_) return {};
  return resolutionFacts(*ffi_, local_,
                         state_.getLastResolutionGroupValue(peerId_, ffi_->ffiModel().pi().currentDisplay));
}

void ResolutionsMenu::fetchLocalResolution(QWidget* window) {
  if (!ffi_) return;
  auto& core = ffi_->platform().bind();
  if (core.mainCurrentIsWayland()) {
    QScreen* screen = window ? window->screen() : nullptr;
    if (!screen) {
      qDebug().noquote() << "Failed to get local resolution on Wayland: no screen";
      return;
    }
    local_ = screen->geometry().size();
    return;
  }
  local_.reset();
  const QString text = core.mainGetMainDisplay();
  if (text.isEmpty()) return;
  QJsonParseError err{};
  const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8(), &err);
  if (err.error != QJsonParseError::NoError || !doc.isObject()) {
    qDebug().noquote() << "Failed to decode " + text + ", " +
                              (err.error != QJsonParseError::NoError ? err.errorString() : QStringLiteral("not an object"));
    return;
  }
  const QJsonObject o = doc.object();
  if (o.contains(QStringLiteral("w")) && o.contains(QStringLiteral("h")))
    local_ = QSize(o.value(QStringLiteral("w")).toInt(), o.value(QStringLiteral("h")).toInt());
}

void ResolutionsMenu::onChanged(const std::optional<QString>& value) {
  if (!ffi_) return;
  const int display = ffi_->ffiModel().pi().currentDisplay;
  if (display == -1) return;
  state_.setLastResolutionGroupValue(peerId_, display, value);
  if (!value) return;
  const std::optional<QSize> wanted =
      *value == QLatin1String("custom") ? parseResolution(customWidth, customHeight) : parseResolutionValue(*value);
  if (!wanted) return;
  if (scaledSize(facts()) == wanted) return;
  changeResolution(wanted->width(), wanted->height(), *value == QLatin1String("custom"));
}

QCoro::Task<void> ResolutionsMenu::changeResolution(int width, int height, bool custom) {
  QPointer<model::FFI> b = ffi_;
  if (!b || width <= 0 || height <= 0) co_return;
  const int display = b->ffiModel().pi().currentDisplay;
  if (display == -1) co_return;
  // The choice shown next is the size asked for, whichever entry asked; only an explicit custom
  // choice keeps "custom".
  state_.setLastResolutionGroupValue(peerId_, display, custom ? QStringLiteral("custom") : sizeText(width, height));
  emit resolutionRequested(width, height);
  ScreenAdjustor* adjustor = adjustor_;
  auto resolutionChange = b->platform().bind().sessionChangeResolution(b->sessionId, display, width, height);
  co_await std::move(resolutionChange);
  if (!b) co_return;
  auto pause = b->clock().sleep(kAutoAdjustDelay);
  co_await std::move(pause);
  if (!b || !adjustor) co_return;
  const auto rect = b->ffiModel().rect;
  if (!rect || static_cast<int>(rect->width()) != width || static_cast<int>(rect->height()) != height) co_return;
  auto adjustableCheck = adjustor->isWindowCanBeAdjusted();
  const bool can = co_await std::move(adjustableCheck);
  if (!b || !can || adjustor->isFullscreen()) co_return;
  if (adjustor->isWindowMaximized() != std::optional<bool>(false)) co_return;
  auto adjusting = adjustor->doAdjustWindow();
  co_await std::move(adjusting);
}

toolbar::MenuEntries ResolutionsMenu::entries() {
  if (!ffi_) return {};
  model::FFI& ffi = *ffi_;
  const ResolutionFacts f = facts();
  if (!resolutionMenuShown(f)) return {};
  const bool showOriginal = f.originalSet && !f.isOriginal;
  const bool showFitLocal = !isRemoteResolutionFitLocal(f);
  const QString group = resolutionGroupValue(f);
  if (!customSeeded_) {
    customSeeded_ = true;
    if (const auto s = scaledSize(f)) {
      customWidth = QString::number(s->width());
      customHeight = QString::number(s->height());
    }
  }
  QPointer<ResolutionsMenu> self(this);
  toolbar::TSubmenu sub{resolutionsTx(ffi, "Resolution"), {}};
  const bool originalSupported =
      f.original && std::any_of(f.supported.begin(), f.supported.end(), [&](const model::Resolution& r) {
        return r.width == f.original->width() && r.height == f.original->height();
      });
  if (originalSupported && showOriginal) {
    const QSize o = *f.original;
    sub.children.push_back(toolbar::TTextMenu{resolutionsTx(ffi, "resolution_original_tip") + QLatin1Char(' ') +
                                                  sizeText(o.width(), o.height()),
                                              [self, o] {
                                                if (self) self->changeResolution(o.width(), o.height());
                                              }});
  }
  if (showFitLocal) {
    const QSize l = f.local.value_or(QSize(0, 0));
    sub.children.push_back(toolbar::TTextMenu{
        resolutionsTx(ffi, "resolution_fit_local_tip") + QLatin1Char(' ') + sizeText(l.width(), l.height()), [self] {
          if (!self) return;
          if (const auto best = bestFitResolution(self->facts())) self->changeResolution(best->width(), best->height());
        }});
  }
  if (f.virtualDisplay) {
    const QString label = resolutionsTx(ffi, "resolution_custom_tip") + QLatin1Char(' ');
    sub.children.push_back(toolbar::TWidget{[self, label, selected = group == QLatin1String("custom")]() -> QWidget* {
      if (!self) return nullptr;
      auto* row = new QWidget;
      row->setObjectName(QStringLiteral("resolution_custom"));
      auto* layout = new QHBoxLayout(row);
      layout->setContentsMargins(8, 2, 8, 2);
      auto* radio = new QRadioButton(label, row);
      radio->setChecked(selected);
      layout->addWidget(radio);
      auto input = [&](QString& text, const char* name) {
        auto* e = new QLineEdit(text, row);
        e->setObjectName(QString::fromLatin1(name));
        e->setFixedWidth(42);
        e->setMaxLength(4);
        e->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]{0,4}")), e));
        e->setInputMethodHints(Qt::ImhDigitsOnly);
        e->setFrame(false);
        e->setTextMargins(3, 3, 3, 3);
        QObject::connect(e, &QLineEdit::textChanged, self, [&text](const QString& t) { text = t; });
        layout->addWidget(e);
      };
      input(self->customWidth, "custom_width");
      auto* by = new QLabel(QStringLiteral(" x "), row);
      by->setTextFormat(Qt::PlainText);
      layout->addWidget(by);
      input(self->customHeight, "custom_height");
      QObject::connect(radio, &QRadioButton::clicked, row, [self, row] {
        for (QWidget* w = row->parentWidget(); w; w = w->parentWidget())
          if (auto* menu = qobject_cast<QMenu*>(w)) menu->close();
        if (self) self->onChanged(QStringLiteral("custom"));
      });
      return row;
    }});
  }
  if (showOriginal || showFitLocal || f.virtualDisplay) sub.children.push_back(toolbar::TDivider{});
  for (const model::Resolution& r : f.supported) {
    toolbar::TRadioMenu e;
    e.text = e.value = sizeText(r.width, r.height);
    e.groupValue = group;
    e.onChanged = [self](const QString& v) {
      if (self) self->onChanged(v);
    };
    sub.children.push_back(std::move(e));
  }
  return {std::move(sub)};
}

}  // namespace kestrine::ui::desktop
