#include "common/widgets/toolbar/toolbar_shortcuts.h"

#include <QPointer>

#include "common/widgets/toolbar/keyboard_menu.h"
#include "models/model/ffi.h"
#include "models/model/shortcut_model.h"

namespace kestrine::ui::toolbar {

namespace {
constexpr size_t kControlGroup = 0;
}

ToolbarShortcutBuilders toolbarShortcutBuilders(model::FFI& ffi, const QString& peerId,
                                                const ControlServices& services) {
  QPointer<model::FFI> b(&ffi);
  ToolbarShortcutBuilders out;
  out.groups[kControlGroup] = [b, peerId, services] {
    if (b) (void)toolbarControls(*b, peerId, services);
  };
  out.groups[1] = [b] {
    if (b) (void)toolbarKeyboardToggles(*b);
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
                                              build();
                                            } else {
                                              b->shortcutModel().clear();
                                            }
                                            co_return;
                                          });
  }
  for (size_t i = 0; i < builders.groups.size(); ++i)
    if (i != kControlGroup && builders.groups[i]) builders.groups[i]();
  if (builders.privacyMode) builders.privacyMode();
}

}  // namespace kestrine::ui::toolbar
