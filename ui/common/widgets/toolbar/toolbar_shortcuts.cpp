#include "common/widgets/toolbar/toolbar_shortcuts.h"

#include <QPointer>

#include "common/widgets/toolbar/display_menu.h"
#include "common/widgets/toolbar/display_toggles.h"
#include "common/widgets/toolbar/keyboard_menu.h"
#include "models/model/ffi.h"
#include "models/model/shortcut_model.h"

namespace kestrine::ui::toolbar {

namespace {
constexpr size_t kControlGroup = 0;

// A builder that asks the core may finish after its page went: what it registered goes again.
// Everything it needs is a parameter, so it lives in the coroutine's own frame.
QCoro::Task<void> runBuilderOnce(QPointer<QObject> livePage, QPointer<model::FFI> b, ShortcutBuilder build) {
  auto building = build();
  co_await std::move(building);
  if (b && (!livePage || b->closed)) b->shortcutModel().clear();
}
}  // namespace

ToolbarShortcutBuilders toolbarShortcutBuilders(model::FFI& ffi, const QString& peerId,
                                                const ControlServices& services) {
  QPointer<model::FFI> b(&ffi);
  ToolbarShortcutBuilders out;
  out.groups[kControlGroup] = [b, peerId, services]() -> QCoro::Task<void> {
    if (b) (void)toolbarControls(*b, peerId, services);
    co_return;
  };
  out.groups[1] = [b]() -> QCoro::Task<void> {
    if (b) (void)toolbarKeyboardToggles(*b);
    co_return;
  };
  out.groups[2] = [b, peerId]() -> QCoro::Task<void> {
    if (b) (void)toolbarCursor(peerId, *b);
    co_return;
  };
  out.groups[3] = [b, peerId]() -> QCoro::Task<void> {
    if (b) (void)toolbarDisplayToggle(peerId, *b);
    co_return;
  };
  out.groups[4] = [b]() -> QCoro::Task<void> {
    auto entries = toolbarViewStyle(b);
    (void)co_await std::move(entries);
  };
  out.groups[5] = [b, peerId]() -> QCoro::Task<void> {
    auto entries = toolbarImageQuality(peerId, b);
    (void)co_await std::move(entries);
  };
  out.groups[6] = [b]() -> QCoro::Task<void> {
    auto entries = toolbarCodec(b);
    (void)co_await std::move(entries);
  };
  return out;
}

void registerToolbarShortcuts(QObject* page, model::FFI& ffi, const ToolbarShortcutBuilders& builders) {
  const QList<model::ToolbarShortcutGroup>& groups = model::toolbarShortcutGroups();
  QPointer<QObject> livePage(page);
  QPointer<model::FFI> b(&ffi);
  for (size_t i = 0; i < builders.groups.size() && i < static_cast<size_t>(groups.size()); ++i) {
    const ShortcutBuilder& build = builders.groups[i];
    if (!build) continue;
    ffi.shortcutModel().registerRefresher(groups[static_cast<qsizetype>(i)].ids,
                                          [livePage, b, build]() -> QCoro::Task<void> {
                                            if (!b) co_return;
                                            if (livePage && !b->closed) {
                                              auto building = build();
                                              co_await std::move(building);
                                            } else {
                                              b->shortcutModel().clear();
                                            }
                                          });
  }
  for (size_t i = 0; i < builders.groups.size(); ++i)
    if (i != kControlGroup && builders.groups[i]) (void)runBuilderOnce(livePage, b, builders.groups[i]);
  if (builders.privacyMode) (void)runBuilderOnce(livePage, b, builders.privacyMode);
}

}  // namespace kestrine::ui::toolbar
