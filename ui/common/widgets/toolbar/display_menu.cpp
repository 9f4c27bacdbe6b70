#include "common/widgets/toolbar/display_menu.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QPropertyAnimation>

#include <cmath>

#include "models/shared_state.h"
#include "utils/text_helpers.h"
#include "common/widgets/custom_scale_base.h"
#include "common/widgets/toolbar/display_toggles.h"
#include "common/widgets/toolbar/privacy_menu.h"
#include "common/widgets/toolbar/shortcut_entries.h"
#include "common/overlay_dialogs.h"
#include "generated_bridge/kestrine_impl.h"
#include "models/model/canvas_model.h"
#include "models/model/ffi.h"
#include "utils/native_model.h"
#include "models/model/ffi_model.h"
#include "models/model/quality_monitor_model.h"

namespace kestrine::ui::toolbar {
namespace {

using Guard = QPointer<model::FFI>;

constexpr int kSlotAnimationMs = 220;

QString displayMenuTx(model::FFI& ffi, const char* text) { return ffi.dialogManager().translate(QString::fromLatin1(text)); }

const QStringList& viewStyleIds() {
  static const QStringList ids{QStringLiteral("view_mode_original"), QStringLiteral("view_mode_adaptive"),
                               QStringLiteral("view_mode_custom")};
  return ids;
}
const QStringList& imageQualityIds() {
  static const QStringList ids{QStringLiteral("image_quality_best"), QStringLiteral("image_quality_balanced"),
                               QStringLiteral("image_quality_low")};
  return ids;
}
const QStringList& codecIds() {
  static const QStringList ids{QStringLiteral("codec_auto"), QStringLiteral("codec_vp8"), QStringLiteral("codec_vp9"),
                               QStringLiteral("codec_av1"),  QStringLiteral("codec_h264"), QStringLiteral("codec_h265")};
  return ids;
}

QCoro::Task<void> setViewStyle(Guard b, QString style) {
  if (!b) co_return;
  auto viewStyleWrite = b->platform().bind().sessionSetViewStyle(b->sessionId, style);
  co_await std::move(viewStyleWrite);
  if (b) b->canvasModel().updateViewStyle();  // not awaited: the menu does not wait for the layout
}

QCoro::Task<void> setScrollStyle(Guard b, QString style, std::function<void()> rebuild) {
  if (!b) co_return;
  auto scrollStyleWrite = b->platform().bind().sessionSetScrollStyle(b->sessionId, style);
  co_await std::move(scrollStyleWrite);
  if (!b) co_return;
  auto scrollStyleUpdate = b->canvasModel().updateScrollStyle();
  co_await std::move(scrollStyleUpdate);
  if (rebuild) rebuild();
}

QCoro::Task<void> setEdgeThickness(Guard b, int thickness, std::function<void()> rebuild) {
  if (!b) co_return;
  auto thicknessWrite = b->platform().bind().sessionSetEdgeScrollEdgeThickness(b->sessionId, thickness);
  co_await std::move(thicknessWrite);
  if (!b) co_return;
  b->canvasModel().updateEdgeScrollEdgeThickness(thickness);
  if (rebuild) rebuild();
}

QCoro::Task<void> setCodec(Guard b, QString codec) {
  if (!b) co_return;
  auto codecWrite = b->platform().bind().sessionPeerOption(b->sessionId, QStringLiteral("codec-preference"), codec);
  co_await std::move(codecWrite);
  if (b) b->platform().bind().sessionChangePreferCodec(b->sessionId);
}

template <typename T>
QCoro::Task<std::optional<T>> guarded(const char* what, QCoro::Task<T> task) {
  try {
    co_return co_await std::move(task);
  } catch (const std::exception& e) {
    qDebug().noquote() << QString::fromLatin1(what) + QStringLiteral(": ") + QString::fromUtf8(e.what());
    co_return std::nullopt;
  }
}

// The custom-scale row slides in from the left when it appears in an open menu.
QWidget* customScaleSlot(model::FFI& ffi, TimerService* timers, std::optional<int> percent, bool animate,
                         std::function<void(int)> changed) {
  auto* slot = new QWidget;
  slot->setObjectName(QStringLiteral("custom_scale_slot"));
  auto* controls = new CustomScaleControls(ffi, std::move(changed), percent, timers, slot);
  slot->setMinimumSize(controls->sizeHint());
  controls->resize(controls->sizeHint());
  class Sizer : public QObject {
   public:
    Sizer(QWidget* slot, QWidget* content) : QObject(slot), content_(content) { slot->installEventFilter(this); }
    bool eventFilter(QObject* o, QEvent* e) override {
      if (e->type() == QEvent::Resize) content_->resize(static_cast<QWidget*>(o)->size());
      return false;
    }
    QWidget* content_;
  };
  new Sizer(slot, controls);
  if (animate) {
    auto* anim = new QPropertyAnimation(controls, "pos", slot);
    anim->setDuration(kSlotAnimationMs);
    anim->setEasingCurve(QEasingCurve::OutCubic);
    anim->setStartValue(QPoint(-controls->sizeHint().width(), 0));
    anim->setEndValue(QPoint(0, 0));
    controls->move(-controls->sizeHint().width(), 0);
    anim->start(QAbstractAnimation::DeleteWhenStopped);
  }
  return slot;
}

struct RadioRow {
  const char* label;  // translated
  const char* value;
  const char* shortcut;  // none: not reachable from the keyboard
};
std::vector<TRadioMenu> radioRows(model::FFI& ffi, std::initializer_list<RadioRow> rows, const QString& group,
                                  const std::function<void(const QString&)>& action) {
  std::vector<TRadioMenu> out;
  for (const RadioRow& r : rows) {
    TRadioMenu e;
    e.text = displayMenuTx(ffi, r.label);
    e.value = QString::fromLatin1(r.value);
    e.groupValue = group;
    e.onChanged = action;
    if (r.shortcut) e.shortcutActionId = QString::fromLatin1(r.shortcut);
    out.push_back(std::move(e));
  }
  return out;
}

}  // namespace

CodecAlternatives parseCodecAlternatives(const QString& json) {
  CodecAlternatives out;
  QJsonParseError err{};
  const QJsonDocument doc = QJsonDocument::fromJson(json.toUtf8(), &err);
  if (err.error != QJsonParseError::NoError || !doc.isObject()) {
    out.error = err.error != QJsonParseError::NoError ? err.errorString() : QStringLiteral("not a JSON object");
    return out;
  }
  const QJsonObject o = doc.object();
  for (const char* key : {"vp8", "av1", "h264", "h265"}) {
    const QJsonValue v = o.value(QLatin1String(key));
    if (v.isUndefined()) {
      out.flags.push_back(false);
    } else if (v.isBool()) {
      out.flags.push_back(v.toBool());
    } else {
      out.error = QStringLiteral("\"%1\" is not a boolean").arg(QLatin1String(key));
      return out;
    }
  }
  return out;
}

int roundEdgeThickness(double value) { return static_cast<int>(std::round(value)); }

std::vector<TRadioMenu> viewStyleEntries(model::FFI& ffi, const QString& viewStyle) {
  Guard b(&ffi);
  auto out = radioRows(ffi,
                       {{"Scale original", "original", "view_mode_original"},
                        {"Scale adaptive", "adaptive", "view_mode_adaptive"},
                        {"Scale custom", "custom", "view_mode_custom"},
                        {"Scale stretch", "stretch", nullptr}},
                       viewStyle, [b](const QString& v) { setViewStyle(b, v); });
  return registerRadioMenuShortcuts(ffi, std::move(out), viewStyleIds());
}

std::vector<TRadioMenu> imageQualityEntries(model::FFI& ffi, const QString& peerId, const QString& quality,
                                            std::function<void()> openCustomDialog) {
  Guard b(&ffi);
  const auto action = [b](const QString& v) {
    if (b) b->platform().bind().sessionSetImageQuality(b->sessionId, v);
  };
  auto out = radioRows(ffi,
                       {{"Good image quality", "best", "image_quality_best"},
                        {"Balanced", "balanced", "image_quality_balanced"},
                        {"Optimize reaction time", "low", "image_quality_low"},
                        {"Custom", "custom", nullptr}},
                       quality, action);
  out.back().onChanged = [action, openCustomDialog](const QString& v) {
    action(v);
    if (openCustomDialog) openCustomDialog();
  };
  Q_UNUSED(peerId);
  return registerRadioMenuShortcuts(ffi, std::move(out), imageQualityIds());
}

std::vector<TRadioMenu> codecEntries(model::FFI& ffi, const QString& alternatives, const QString& preference) {
  const CodecAlternatives alt = parseCodecAlternatives(alternatives);
  if (!alt.error.isEmpty()) qDebug().noquote() << QStringLiteral("Show Codec Preference err=") + alt.error;
  std::vector<TRadioMenu> out;
  const bool any = alt.complete() && std::find(alt.flags.begin(), alt.flags.end(), true) != alt.flags.end();
  if (any) {
    Guard b(&ffi);
    const auto action = [b](const QString& v) { setCodec(b, v); };
    QString autoLabel = displayMenuTx(ffi, "Auto");
    const std::optional<QString>& format = ffi.qualityMonitorModel().data().codecFormat;
    if (preference == QLatin1String("auto") && format && !format->isEmpty())
      autoLabel += QStringLiteral(" (") + *format + QLatin1Char(')');
    const struct {
      QString label;
      const char* value;
      bool present;
    } rows[] = {{autoLabel, "auto", true},         {QStringLiteral("VP8"), "vp8", alt.flags[0]},
                {QStringLiteral("VP9"), "vp9", true}, {QStringLiteral("AV1"), "av1", alt.flags[1]},
                {QStringLiteral("H264"), "h264", alt.flags[2]}, {QStringLiteral("H265"), "h265", alt.flags[3]}};
    for (const auto& r : rows) {
      if (!r.present) continue;
      TRadioMenu e;
      e.text = r.label;
      e.value = QString::fromLatin1(r.value);
      e.groupValue = preference;
      e.onChanged = action;
      e.shortcutActionId = QStringLiteral("codec_") + e.value;
      out.push_back(std::move(e));
    }
  }
  return registerRadioMenuShortcuts(ffi, std::move(out), codecIds());
}

QCoro::Task<std::vector<TRadioMenu>> toolbarViewStyle(QPointer<model::FFI> ffi) {
  if (!ffi) co_return {};
  auto styleRead = guarded("view style", ffi->platform().bind().sessionGetViewStyle(ffi->sessionId));
  const auto style = co_await std::move(styleRead);
  if (!ffi || !style) co_return {};
  co_return viewStyleEntries(*ffi, style->value_or(QString()));
}

QCoro::Task<std::vector<TRadioMenu>> toolbarImageQuality(QString peerId, QPointer<model::FFI> ffi) {
  if (!ffi) co_return {};
  auto qualityRead = guarded("image quality", ffi->platform().bind().sessionGetImageQuality(ffi->sessionId));
  const auto q = co_await std::move(qualityRead);
  if (!ffi || !q) co_return {};
  co_return imageQualityEntries(*ffi, peerId, q->value_or(QString()));
}

QCoro::Task<std::vector<TRadioMenu>> toolbarCodec(QPointer<model::FFI> ffi) {
  if (!ffi) co_return {};
  auto alternativesRead = guarded("codec", ffi->platform().bind().sessionAlternativeCodecs(ffi->sessionId));
  const auto alt = co_await std::move(alternativesRead);
  if (!ffi) co_return {};
  auto preferenceRead = guarded(
      "codec", ffi->platform().bind().sessionGetOption(ffi->sessionId, QStringLiteral("codec-preference")));
  const auto pref = co_await std::move(preferenceRead);
  if (!ffi) co_return {};
  co_return codecEntries(*ffi, alt.value_or(QString()), pref ? pref->value_or(QString()) : QString());
}

QCoro::Task<DisplayMenuAnswers> readDisplayMenuAnswers(QPointer<model::FFI> ffi) {
  DisplayMenuAnswers a;
  if (!ffi) co_return a;
  auto& core = ffi->platform().bind();
  const bridge::SessionId sid = ffi->sessionId;
  auto text = [](const std::optional<std::optional<QString>>& v) -> std::optional<QString> {
    if (!v) return std::nullopt;
    return v->value_or(QString());
  };
  auto viewStyleRead = guarded("view style", core.sessionGetViewStyle(sid));
  a.viewStyle = text(co_await std::move(viewStyleRead));
  if (!ffi) co_return a;
  auto scrollStyleRead = guarded("scroll style", core.sessionGetScrollStyle(sid));
  a.scrollStyle = text(co_await std::move(scrollStyleRead));
  if (!ffi) co_return a;
  auto thicknessRead = guarded("edge thickness", core.sessionGetEdgeScrollEdgeThickness(sid));
  if (auto t = co_await std::move(thicknessRead); t && *t)
    a.edgeThickness = **t;
  if (!ffi) co_return a;
  auto qualityRead = guarded("image quality", core.sessionGetImageQuality(sid));
  a.imageQuality = text(co_await std::move(qualityRead));
  if (!ffi) co_return a;
  auto alternativesRead = guarded("codec", core.sessionAlternativeCodecs(sid));
  a.codecAlternatives = co_await std::move(alternativesRead);
  if (!ffi) co_return a;
  auto preferenceRead = guarded("codec", core.sessionGetOption(sid, QStringLiteral("codec-preference")));
  a.codecPreference = text(co_await std::move(preferenceRead));
  if (!ffi) co_return a;
  if (a.viewStyle == QLatin1String("custom")) {
    auto scaleRead = guarded("custom scale", getSessionCustomScalePercent(core, sid));
    a.customScalePercent = co_await std::move(scaleRead);
  }
  co_return a;
}

MenuEntries displayMenuEntries(const DisplayMenuContext& ctx, const DisplayMenuAnswers& answers) {
  MenuEntries out;
  if (!ctx.ffi) return out;
  model::FFI& ffi = *ctx.ffi;
  const bool remote = ffi.connType == model::ConnType::defaultConn;

  if (ctx.windowAdjustment)
    for (MenuEntry& e : ctx.windowAdjustment()) out.push_back(std::move(e));

  if (answers.viewStyle) {
    const QString& style = *answers.viewStyle;
    for (TRadioMenu e : viewStyleEntries(ffi, style)) {
      if (e.value == QLatin1String("custom") && style != e.value) {
        // Stays open and comes back with the custom-scale row.
        e.closeOnActivate = false;
        e.onChanged = [f = e.onChanged, rebuild = ctx.rebuild](const QString& v) {
          f(v);
          if (rebuild) rebuild();
        };
      }
      out.push_back(std::move(e));
    }
    if (style != QLatin1String("custom")) {
      out.push_back(TDivider{});
    } else {
      out.push_back(TWidget{[b = ctx.ffi, timers = ctx.timers, percent = answers.customScalePercent,
                             animate = ctx.animateCustomScale, changed = ctx.customScaleChanged]() -> QWidget* {
        return b ? customScaleSlot(*b, timers, percent, animate, changed) : nullptr;
      }});
    }

    // Scrolling only matters where the image can be larger than the view.
    if ((style == QLatin1String("original") || style == QLatin1String("custom")) && answers.scrollStyle) {
      // An empty answer is the core's default style, which the canvas also scrolls by.
      const QString scroll = answers.scrollStyle->isEmpty() ? QStringLiteral("scrollauto") : *answers.scrollStyle;
      const bool overflow = ffi.canvasModel().imageOverflow.value();
      const struct {
        const char* label;
        const char* value;
      } rows[] = {{"ScrollAuto", "scrollauto"}, {"Scrollbar", "scrollbar"}, {"ScrollEdge", "scrolledge"}};
      for (const auto& r : rows) {
        TRadioMenu e;
        e.text = displayMenuTx(ffi, r.label);
        e.value = QString::fromLatin1(r.value);
        e.groupValue = scroll;
        e.closeOnActivate = e.value != QLatin1String("scrolledge") && scroll != QLatin1String("scrolledge");
        if (overflow)
          e.onChanged = [b = ctx.ffi, rebuild = ctx.rebuild](const QString& v) { setScrollStyle(b, v, rebuild); };
        out.push_back(std::move(e));
      }
      // Without a thickness from the core there is nothing to show on the slider.
      if (scroll == QLatin1String("scrolledge") && answers.edgeThickness) {
        out.push_back(TWidget{[b = ctx.ffi, rebuild = ctx.rebuild, t = *answers.edgeThickness]() -> QWidget* {
          return new EdgeThicknessControl(t, [b, rebuild](double v) {
            setEdgeThickness(b, roundEdgeThickness(v), rebuild);
          });
        }});
      }
      out.push_back(TDivider{});
    }
  }

  if (answers.imageQuality) {
    std::function<void()> dialog;
    if (ctx.customImageQualityDialog)
      dialog = [b = ctx.ffi, f = ctx.customImageQualityDialog, id = ctx.peerId] {
        if (b) f(*b, id);
      };
    TSubmenu sub{displayMenuTx(ffi, "Image Quality"), {}};
    // An empty answer is the core's default quality.
    const QString quality = answers.imageQuality->isEmpty() ? QStringLiteral("balanced") : *answers.imageQuality;
    for (const TRadioMenu& e : imageQualityEntries(ffi, ctx.peerId, quality, dialog))
      sub.children.push_back(e);
    out.push_back(std::move(sub));
  }
  if (answers.codecAlternatives) {
    const auto codecs = codecEntries(ffi, *answers.codecAlternatives, answers.codecPreference.value_or(QString()));
    if (!codecs.empty()) {
      TSubmenu sub{displayMenuTx(ffi, "Codec"), {}};
      for (const TRadioMenu& e : codecs) sub.children.push_back(e);
      out.push_back(std::move(sub));
    }
  }
  if (remote && ctx.resolutions)
    for (MenuEntry& e : ctx.resolutions()) out.push_back(std::move(e));
  if (remote && showVirtualDisplayMenu(ffi))
    out.push_back(TSubmenu{displayMenuTx(ffi, "Virtual display"), getVirtualDisplayMenuChildren(ffi, ctx.peerId, {})});
  if (remote) {
    const auto cursor = toolbarCursor(ctx.peerId, ffi);
    if (!cursor.empty()) {
      out.push_back(TDivider{});
      for (const TToggleMenu& e : cursor) out.push_back(e);
    }
  }
  out.push_back(TDivider{});
  for (const TToggleMenu& e : toolbarDisplayToggle(ctx.peerId, ffi)) out.push_back(e);
  if (remote)
    for (MenuEntry& e : privacyModeMenuEntries(ffi, ctx.peerId)) out.push_back(std::move(e));
  return out;
}

}  // namespace kestrine::ui::toolbar
