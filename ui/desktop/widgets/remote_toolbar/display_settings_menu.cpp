#include "desktop/widgets/remote_toolbar/display_settings_menu.h"
#include "common/overlay_dialogs.h"

#include "models/shared_state.h"
#include "utils/state_global.h"
#include "models/model/canvas_model.h"
#include "models/model/ffi.h"

namespace kestrine::ui::desktop {

DisplaySettingsMenu::DisplaySettingsMenu(model::FFI& ffi, QString peerId, DisplayMenuEnv env, QWidget* parent)
    : IconSubmenuButton(
          ffi, [this](const std::function<void()>& rebuild) { return entries(rebuild); },
          QStringLiteral("assets/display.svg"), ffi.dialogManager().translate(QStringLiteral("Display Settings")),
          parent),
      ffi_(&ffi),
      peerId_(std::move(peerId)),
      env_(std::move(env)) {
  setObjectName(QStringLiteral("display_menu"));
  connect(&ffi.canvasModel().imageOverflow, &utils::ObservableFlag::changed, this, [this] {
    if (menu() && menu()->isVisible() && answers_) {
      fresh_ = true;  // the same answers, drawn again for the new overflow
      menu()->rebuild();
    }
  });
}

ScreenAdjustor& DisplaySettingsMenu::screenAdjustor() {
  if (!adjustor_) {
    ScreenAdjustorEnv e;
    e.view = env_.view ? env_.view : [this]() -> QWidget* { return window(); };
    e.exitFullscreen = [f = env_.setFullscreen] {
      if (f) f(false);
    };
    e.isFullscreen = env_.isFullscreen;
    e.remoteTabs = [ffi = ffi_]() -> int {
      const auto* n = ffi ? RemoteCountState::find(ffi->states()) : nullptr;
      return n ? n->value() : 0;
    };
    e.workAreaSize = env_.workAreaSize;
    e.state = env_.state;
    adjustor_ = std::make_unique<ScreenAdjustor>(*ffi_, std::move(e));
  }
  return *adjustor_;
}

ResolutionsMenu& DisplaySettingsMenu::resolutions() {
  if (!resolutions_) {
    StateGlobal* state = env_.state;
    if (!state) {
      if (!ownState_) ownState_ = std::make_unique<StateGlobal>();
      state = ownState_.get();
    }
    resolutions_ = new ResolutionsMenu(peerId_, *ffi_, &screenAdjustor(), *state, this);
    resolutions_->fetchLocalResolution(window());
  }
  return *resolutions_;
}

void DisplaySettingsMenu::fetch() {
  const int generation = ++generation_;
  [](QPointer<DisplaySettingsMenu> self, QPointer<model::FFI> ffi, int generation) -> QCoro::Task<void> {
    auto answersRead = toolbar::readDisplayMenuAnswers(ffi);
    toolbar::DisplayMenuAnswers a = co_await std::move(answersRead);
    if (!self || !ffi || generation != self->generation_) co_return;
    auto adjustableCheck = self->screenAdjustor().isWindowCanBeAdjusted();
    const bool canAdjust = co_await std::move(adjustableCheck);
    if (!self || generation != self->generation_) co_return;
    self->canAdjust_ = canAdjust;
    self->answers_ = std::move(a);
    self->fresh_ = true;
    if (self->menu() && self->menu()->isVisible()) {
      self->menu()->rebuild();
      emit self->refreshed();
    } else {
      self->fresh_ = false;
    }
  }(this, ffi_, generation);
}

toolbar::MenuEntries DisplaySettingsMenu::entries(const std::function<void()>& rebuild) {
  if (!ffi_) return {};
  rebuild_ = rebuild;
  const bool fresh = fresh_;
  fresh_ = false;
  // Every opening and every rebuild asks the session again; meanwhile the last answers are drawn.
  if (!fresh) fetch();
  toolbar::DisplayMenuContext ctx;
  ctx.peerId = peerId_;
  ctx.ffi = ffi_;
  ctx.rebuild = rebuild;
  ctx.timers = env_.timers;
  ctx.customImageQualityDialog = env_.customImageQualityDialog;
  ctx.windowAdjustment = [this] { return screenAdjustor().adjustWindow(canAdjust_); };
  ctx.resolutions = [this] { return resolutions().entries(); };
  // The row's percent stays the one the user set when the menu is drawn again (the picture starting
  // or stopping to overflow does that) before the next answers come.
  ctx.customScaleChanged = [self = QPointer<DisplaySettingsMenu>(this)](int percent) {
    if (self && self->answers_) self->answers_->customScalePercent = percent;
  };
  const toolbar::DisplayMenuAnswers a = answers_.value_or(toolbar::DisplayMenuAnswers{});
  const bool custom = a.viewStyle == QLatin1String("custom");
  ctx.animateCustomScale = custom && !customShown_ && menu() && menu()->isVisible();
  customShown_ = custom;
  return toolbar::displayMenuEntries(ctx, a);
}

}  // namespace kestrine::ui::desktop
