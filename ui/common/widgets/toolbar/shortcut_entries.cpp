#include "common/widgets/toolbar/shortcut_entries.h"

#include "models/model/ffi.h"
#include "models/model/shortcut_model.h"

namespace kestrine::ui::toolbar {
namespace {

template <typename Entry, typename Run>
std::vector<Entry> registerEntries(model::FFI& ffi, std::vector<Entry> entries, const QStringList& ids, Run run) {
  model::ShortcutModel& shortcuts = ffi.shortcutModel();
  for (const QString& id : ids) shortcuts.unregisterHandler(id);
  for (const Entry& e : entries) {
    if (e.shortcutActionId.isEmpty()) continue;
    if (!e.onChanged) {
      shortcuts.unregisterHandler(e.shortcutActionId);
      continue;
    }
    shortcuts.registerHandler(e.shortcutActionId, [f = e.onChanged, v = run(e)]() -> QCoro::Task<void> {
      f(v);
      co_return;
    });
  }
  return entries;
}

}  // namespace

std::vector<TToggleMenu> registerToggleMenuShortcuts(model::FFI& ffi, std::vector<TToggleMenu> entries,
                                                     const QStringList& ids) {
  return registerEntries(ffi, std::move(entries), ids, [](const TToggleMenu& e) { return !e.value; });
}

std::vector<TRadioMenu> registerRadioMenuShortcuts(model::FFI& ffi, std::vector<TRadioMenu> entries,
                                                   const QStringList& ids) {
  return registerEntries(ffi, std::move(entries), ids, [](const TRadioMenu& e) { return e.value; });
}

}  // namespace kestrine::ui::toolbar
